// Listing preferences: the process-wide sort preferences ("sort.json") and
// hide preference ("hide.json") kept in the device link's configuration
// folder. Plain values; nothing is handed out that needs freeing.
#pragma once

#include <string>

namespace filetask {

// sort_type: 0 by time, 1 by size, 2 by name, other values leave the order to
// the tie rule. sort_reverse: 1 gives ascending final lists, 0 descending.
struct SortPrefs {
    int sortType = 0;
    int sortReverse = 0;
};

// Reads both files from `configDir` (logged "sort_path = %s" and
// "hide_path = %s"); a missing file is written with its default. Returns 0,
// or -1 when a file does not parse (the preferences are then left as they
// were) or cannot be written. Remembers the folder for later saves; an empty
// folder means the application data folder.
int LoadListPrefs(const std::string& configDir);

SortPrefs CurrentSortPrefs();
void SetSortPrefs(const SortPrefs& prefs);
// Sets and writes "sort.json"; -1 (logged "open error :%d") when the file
// cannot be created, the preferences stay in memory.
int SaveSortPrefs(const SortPrefs& prefs);

int HideType();
void SetHideType(int hideType);

// The preferences a listing's sort order asks for: 0/1 by name, 2/3 by time,
// 4/5 by size (others keep the type), even ascending, odd descending.
SortPrefs PrefsFromSortOrder(int sortOrder, const SortPrefs& current);

}  // namespace filetask
