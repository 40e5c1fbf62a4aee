/*
 * Orders one listing page. Entries are split into files and folders; each group is sorted with
 * CompareEntries and copied in reverse, and the folders are placed before the files. Hidden
 * entries are dropped unless the hide type is 1. The page totals are copied unchanged.
 */
#include "tq_client/file_task/sort_page.h"

#include <algorithm>
#include <vector>

#include "base/easy_log.h"

namespace filetask {

namespace {

int sign(int64_t v)
{
    return (v > 0) - (v < 0);
}

int byteCompare(const std::string& a, const std::string& b)
{
    return sign(a.compare(b));
}

// Sorts `group` and appends its entries to `out` in the reverse of the sorted
// order, as adding each to the front of a list would.
void addGroup(std::vector<const file_entry*>& group, const SortPrefs& prefs, int hideType,
              std::vector<file_entry>& out)
{
    std::stable_sort(group.begin(), group.end(), [&](const file_entry* l, const file_entry* r) {
        return CompareEntries(*l, *r, prefs) < 0;
    });
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        if ((*it)->hidden && hideType != 1)
            continue;
        out.push_back(**it);
    }
}

}  // namespace

int CompareEntries(const file_entry& l, const file_entry& r, const SortPrefs& prefs)
{
    int v = 0;
    switch (prefs.sortType) {
    case 0:
        // The cast keeps the difference in 64 bits, and sign reduces it to -1, 0 or 1.
        v = sign(static_cast<int64_t>(r.time) - l.time);
        break;
    case 1:
        v = sign(r.size - l.size);
        break;
    case 2:
        // The operands are r then l, so with sortReverse 1 the sort runs largest first and the
        // reversed copy in addGroup comes out ascending. Times 5 and 9 sort as 9, 5 and are output
        // as 5, 9.
        v = byteCompare(r.sortKey, l.sortKey);
        break;
    default:
        break;
    }
    // Equal keys, and the default type, fall back to the name bytes, so only identical names keep
    // their input order.
    if (v == 0)
        v = byteCompare(r.name, l.name);
    return prefs.sortReverse == 1 ? v : -v;
}

file_list SortPage(const file_list& page, const SortPrefs& prefs, int hideType)
{
    file_list out;
    out.count = page.count;
    out.totalCount = page.totalCount;
    out.totalPage = page.totalPage;
    out.pageSize = page.pageSize;
    out.totalSize = page.totalSize;
    out.needSort = page.needSort;
    if (page.count == 0 || page.entries.empty()) {
        TQ_LOG_M("no files");
        out.count = 0;
        return out;
    }
    // The groups hold pointers into page, which outlives them within this call.
    std::vector<const file_entry*> files;
    std::vector<const file_entry*> folders;
    for (const file_entry& e : page.entries)
        (e.isFolder ? folders : files).push_back(&e);
    // Folders end up first: they are added to the front after the files.
    std::vector<file_entry> foldersOut;
    std::vector<file_entry> filesOut;
    addGroup(files, prefs, hideType, filesOut);
    addGroup(folders, prefs, hideType, foldersOut);
    out.entries.reserve(foldersOut.size() + filesOut.size());
    for (auto& e : foldersOut)
        out.entries.push_back(std::move(e));
    for (auto& e : filesOut)
        out.entries.push_back(std::move(e));
    // The count covers only the folders kept after hiding.
    out.folderCount = static_cast<int32_t>(foldersOut.size());
    return out;
}

}  // namespace filetask
