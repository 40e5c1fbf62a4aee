/*
 * Finds where a renamed entry goes in the box's listing. It counts the other entries that sort
 * before it, using the shared comparison on file_entry values that asEntry builds from the
 * records.
 */
#include "UIView/entry_order.h"

#include "UIView/file_type.h"
#include "tq_client/file_task/list_prefs.h"
#include "tq_client/file_task/sort_key.h"
#include "tq_client/file_task/sort_page.h"

namespace {

file_entry asEntry(const ZelFile& f)
{
    file_entry e;
    e.name = f.name;
    e.sortKey = filetask::SortKey(f.name);
    e.time = f.date;
    e.size = f.size;
    e.isFolder = IsFolderType(f.kind) ? 1 : 0;
    return e;
}

}  // namespace

size_t SortedPlace(const ZelFileList& files, size_t at, int sortMode)
{
    const filetask::SortPrefs prefs = filetask::PrefsFromSortOrder(sortMode, filetask::CurrentSortPrefs());
    const file_entry moved = asEntry(*files[at]);
    size_t place = 0;
    // The count stops at the first entry the moved one ranks before, so the others must already be
    // in listing order. With A and C in order and the moved B ranked between them, the loop counts
    // A, stops at C and gives 1.
    for (size_t i = 0; i < files.size(); ++i) {
        if (i == at) continue;
        const file_entry other = asEntry(*files[i]);
        // The listing puts folders first and, within each group, an entry
        // before another when the comparison ranks it higher.
        const bool before = moved.isFolder != other.isFolder ? moved.isFolder > other.isFolder
                                                             : filetask::CompareEntries(moved, other, prefs) > 0;
        if (before) break;
        ++place;
    }
    return place;
}
