// File type codes of the file views and the icon of each.
#pragma once

#include <QPixmap>
#include <QString>
#include <string>

#include "facade/zel_records.h"

enum FileTypeCode : int32_t {
    kFileDoc = 1,
    kFileApk = 2,
    kFilePdf = 3,
    kFileTxt = 4,
    kFileMusic = 5,
    kFileVideo = 6,
    kFilePicture = 7,
    kFileSheet = 8,
    kFileFolder = 9,
    kFilePublic = 10,
    kFileUnknown = 11,
    kFileDisk = 12,
    kFileArchive = 13,
    kFileOtherImage = 14,
    kFileSlides = 15,
};

// The code of a name by its extension (the text after the last ".").
int32_t FileTypeOfName(const std::string& name);
// Classifies the record by its category (and name) and stores the code in it.
int32_t ClassifyFile(ZelFile& file);
// Skin-relative icon of a code.
QString FileTypeIcon(int32_t code);
// The icon of a code at `size` pixels, made once per code and size (UI
// thread only).
QPixmap FileTypePixmap(int32_t code, int size);
inline bool IsFolderType(int32_t code)
{
    return code == kFileFolder || code == kFileDisk;
}
