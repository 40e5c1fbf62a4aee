/*
 * Maps file names and records to the type codes of the file views, and maps codes to icons.
 * FileTypeOfName looks up the lower-cased last extension in a table built once. ClassifyFile sets
 * a record's kind from its category and falls back to the name. FileTypeIcon gives a skin path per
 * code, and FileTypePixmap loads and scales that icon, caching it by code and size.
 */
#include "UIView/file_type.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

#include "platform/ui/ui_kit.h"

namespace {

// Built on the first call; C++ initialises the function-local static once, even when two threads
// reach it first. emplace keeps the first code if an extension were listed twice.
const std::unordered_map<std::string, int32_t>& extensionTable()
{
    static const std::unordered_map<std::string, int32_t> table = [] {
        std::unordered_map<std::string, int32_t> t;
        auto add = [&t](int32_t code, std::initializer_list<const char*> exts) {
            for (const char* e : exts) t.emplace(e, code);
        };
        add(kFileDoc, {"doc", "docx"});
        add(kFileApk, {"apk"});
        add(kFilePdf, {"pdf"});
        add(kFileTxt, {"txt", "ini"});
        add(kFileMusic, {"mp3", "m4a"});
        add(kFileVideo, {"mp4", "avi", "wm",  "wmv",  "rmvb", "mkv", "mov", "flv", "rm",  "mpg", "mpeg", "asf",
                         "ts",  "mpa", "mp2", "vob",  "ifo",  "tp",  "mid", "ogm", "ogg", "cda", "rpm",  "ra",
                         "dat", "m2ts", "swf", "qt",  "amr",  "mpc", "evo", "tta", "m4b", "xv",  "xvx",  "xlmv"});
        add(kFilePicture, {"png", "jpg", "jpeg"});
        add(kFileSheet, {"xls", "xlsx"});
        add(kFileArchive, {"rar", "zip"});
        add(kFileOtherImage, {"bmp", "ico", "heic", "tif"});
        add(kFileSlides, {"ppt", "pptx"});
        return t;
    }();
    return table;
}

}  // namespace

int32_t FileTypeOfName(const std::string& name)
{
    // Only the text after the last dot counts: "movie.part1.MKV" gives "mkv" and so kFileVideo,
    // while "README" (no dot) and "notes." (empty extension) both give kFileUnknown.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return kFileUnknown;
    std::string ext = name.substr(dot + 1);
    // Goes through unsigned char so bytes above 127 never reach tolower as negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto& table = extensionTable();
    const auto it = table.find(ext);
    return it == table.end() ? kFileUnknown : it->second;
}

int32_t ClassifyFile(ZelFile& file)
{
    // Categories 1 and 2 fix the kind whatever the name says. 3 to 5 always recompute it from the
    // name and overwrite a stored kind. Any other category keeps a kind already set and only names
    // a kind still at kFileUnknown.
    switch (file.category) {
        case 1:
            file.kind = kFileVideo;
            break;
        case 2:
            file.kind = kFileMusic;
            break;
        case 3:
        case 4:
        case 5:
            file.kind = FileTypeOfName(file.name);
            break;
        default:
            if (file.kind == kFileUnknown) file.kind = FileTypeOfName(file.name);
            break;
    }
    return file.kind;
}

QString FileTypeIcon(int32_t code)
{
    switch (code) {
        case kFileApk: return QStringLiteral("drawable/icon_apk.png");
        case kFilePdf: return QStringLiteral("drawable/icon_pdf.png");
        case kFileTxt: return QStringLiteral("drawable/icon_txt.png");
        case kFileMusic: return QStringLiteral("drawable/icon_music.png");
        case kFileVideo: return QStringLiteral("drawable/icon_vd.png");
        case kFilePicture:
        case kFileOtherImage: return QStringLiteral("drawable/icon_pic.png");
        case kFileSheet: return QStringLiteral("drawable/icon_xls.png");
        case kFileFolder: return QStringLiteral("drawable/icon_dir.png");
        case kFilePublic: return QStringLiteral("drawable/icon_pub.png");
        case kFileUnknown: return QStringLiteral("drawable/icon_un.png");
        case kFileDisk: return QStringLiteral("drawable/icon_disk.png");
        case kFileArchive: return QStringLiteral("drawable/icon_rar.png");
        case kFileSlides: return QStringLiteral("drawable/icon_ppt.png");
        // kFileDoc and every code not listed, out-of-range ones included, share the document icon.
        default: return QStringLiteral("drawable/icon_doc.png");
    }
}

QPixmap FileTypePixmap(int32_t code, int size)
{
    static std::map<std::pair<int32_t, int>, QPixmap> cache;
    // operator[] inserts a null pixmap for a new pair, so both a first call and an earlier failed
    // load take the load branch; a load that keeps failing is tried again on each call.
    QPixmap& slot = cache[{code, size}];
    if (slot.isNull())
        slot = ui::SkinPixmap(FileTypeIcon(code)).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return slot;
}
