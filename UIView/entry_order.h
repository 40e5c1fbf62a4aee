// The order of a folder's entries as the box's listing gives it (folders
// first, then the person's sort), for an entry whose name changed here.
#pragma once

#include <cstddef>

#include "facade/zel_records.h"

// Where `files[at]` belongs among the others once taken out (an index into
// the list without it), under the folder browser's sort mode (0/1 name,
// 2/3 time, 4/5 size; even ascending).
size_t SortedPlace(const ZelFileList& files, size_t at, int sortMode);
