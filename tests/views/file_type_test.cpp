// File type codes of the file views: the extension table and the category
// rules, including the cases that are easy to get wrong.
#include <gtest/gtest.h>

#include "UIView/file_type.h"

namespace {

TEST(FileTypeCode, ExtensionsIgnoreCaseAndTakeTheTextAfterTheLastDot)
{
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {
        {"report.DOCX", kFileDoc}, {"a.apk", kFileApk},        {"x.Pdf", kFilePdf},       {"setup.ini", kFileTxt},
        {"song.M4A", kFileMusic},  {"clip.m2ts", kFileVideo},  {"photo.JPG", kFilePicture}, {"b.xlsx", kFileSheet},
        {"pack.zip", kFileArchive}, {"scan.heic", kFileOtherImage}, {"deck.pptx", kFileSlides},
        {"data.tar.gz", kFileUnknown}, {"README", kFileUnknown}, {"trailing.", kFileUnknown},
        {"archive.rar.txt", kFileTxt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTypeOfName(c.name), c.code) << c.name;
}

TEST(FileTypeCode, CategoryDecidesBeforeTheExtension)
{
    const struct {
        int32_t category;
        int32_t kind;
        const char* name;
        int32_t code;
    } cases[] = {
        {1, kFileUnknown, "film.txt", kFileVideo},     // category 1 is video whatever the name
        {2, kFileUnknown, "tune.pdf", kFileMusic},     // category 2 is audio
        {3, kFileUnknown, "a.png", kFilePicture},      // 3, 4, 5 go by the extension
        {5, kFileFolder, "b.doc", kFileDoc},
        {0, kFileFolder, "dir.mp4", kFileFolder},      // 0 keeps what the listing set
        {0, kFileDisk, "disk1", kFileDisk},
        {0, kFileUnknown, "c.pptx", kFileSlides},      // ... unless it is 11
    };
    for (const auto& c : cases) {
        ZelFile f;
        f.category = c.category;
        f.kind = c.kind;
        f.name = c.name;
        EXPECT_EQ(ClassifyFile(f), c.code) << c.name;
        EXPECT_EQ(f.kind, c.code) << c.name;
    }
    EXPECT_EQ(FileTypeIcon(0), QStringLiteral("drawable/icon_doc.png"));
    EXPECT_EQ(FileTypeIcon(kFileOtherImage), FileTypeIcon(kFilePicture));
}

}  // namespace
