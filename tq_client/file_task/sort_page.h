// Sorting of a listed page on the client: folders before files, hidden
// entries left out unless the hide preference is 1. Returns a new list the
// caller owns.
#pragma once

#include "tq_client/file_task/list_prefs.h"
#include "tq_client/file_types.h"

namespace filetask {

// Negative when `l` goes before `r` in the sorted order (before the final
// reversal of SortPage).
int CompareEntries(const file_entry& l, const file_entry& r, const SortPrefs& prefs);

// The page's entries sorted with `prefs`: folders first, each group in the
// reverse of the comparison order. count, totalCount, totalPage and pageSize
// are the page's; folderCount counts the folders kept.
file_list SortPage(const file_list& page, const SortPrefs& prefs, int hideType);

}  // namespace filetask
