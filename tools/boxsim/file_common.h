// Shared parts of the emulator's file side: folder entries read from the
// real folder under --root, their JSON form, the box-side listing order,
// the file-side options and the vault's access check. Used by the file,
// vault and stream modules only. json objects returned are new (the caller
// takes them).
#pragma once

#include <json-c/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/boxsim/boxsim.h"

namespace boxsim::files {

constexpr int kErrVaultLocked = 13016;
constexpr int kErrDiskSizeInvalid = 10305;
// "diskStatus" of a box whose disks are not bound yet (ready boxes answer 0).
constexpr int kDiskStatusNotBound = 1;

struct Options {
    bool needSort = false;         // answer listings unsorted with "needSort" 1
    bool storageFlat = false;      // storage answer without "diskDir"
    bool zeroDiskSize = false;     // report the last disk with size 0
    long long diskTotalKib = -1;   // fixed disk figures instead of the root's file system
    long long diskFreeKib = -1;
    long long cutStreamAfter = -1; // cut a download or upload stream after N bytes
    std::atomic<int> cutStreams{1};  // how many streams the cut applies to
    bool discardCutUploads = false;  // a cut upload reads the rest unstored and closes normally
    bool uploadsUnknown = false;     // 108 answers status 0 (no record) for every upload
    long long uploadKibPerS = 0;     // when set, uploads are read no faster than this
    std::atomic<int> shortRanges{0};  // download ranges answered with half their length
    int copyDelayMs = 0;           // pause per copied chunk (keeps a copy running)
    int searchBatch = 2;           // entries per search answer
    int searchDelayMs = 0;         // pause between search answers
    int searchRepeat = 1;          // hostile: the matches are sent this many times
    int claimPages = 0;            // hostile: listings claim this many pages and never run dry
    std::string claimPagesPath;    // the folder claimPages applies to (empty: every folder)
    std::string vaultPassword = "123456";  // never logged
    std::string vaultTips = "my hint";
    // Fault: the box closes the vault (for every session) once it has
    // answered this many vault listings; 0: never.
    std::atomic<int> vaultCloseAfter{0};
    // Fault: entries with this name are listed and found with this path
    // instead of their own (a box whose path and name disagree).
    std::map<std::string, std::string> listingPaths;
};

Options& options();
// False while the box offers disks of which none is bound yet (--disk-not-ready).
bool disksReady();
// True with --lean-answers: members the client's readers treat as optional
// are left out, as a box is free to do.
bool leanAnswers();

// The vault folder's box path ("/.vault"); hidden as a dot folder.
const std::string& vaultPath();
bool inVault(const std::string& boxPath);
// True when the session opened the vault (command 210).
bool vaultOpenFor(const std::string& token);
void openVault(const std::string& token);
// Forgets every session that opened the vault: it must be opened again.
void closeVault();

struct Entry {
    std::string name;
    std::string boxPath;
    bool folder = false;
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t inode = 0;
    bool hidden = false;  // dot names
};

// Entries of the real folder `real` (directory order), paths below `boxPath`.
// 0, or kErrPathNotExist.
int readFolder(const std::string& real, const std::string& boxPath, std::vector<Entry>& out);
Entry statEntry(const std::string& real, const std::string& boxPath);
// Joins a box folder path and a name.
std::string childPath(const std::string& boxPath, const std::string& name);

// The path an entry is answered with (its own, or the --listing-path fault's).
const std::string& answeredPath(const Entry& e);
// Listing entry {"size","data","isFolder","name","path","file_uuid","attr"}.
json_object* listingEntry(const Entry& e);
// Box-side order: folders first; 0/1 name, 2/3 time, 4/5 size; odd descending.
void sortEntries(std::vector<Entry>& entries, int sortType);

// Writes a bare listing answer (object "data") holding entries [first, last)
// and closes the write side. totalCount -1: the number of entries.
void answerListing(const Request& req, Connection& conn, const std::vector<Entry>& entries, int64_t first, int64_t last,
                   int64_t totalPage, int64_t totalCount = -1);

// Answers a listing of the real folder `real` (box path `boxPath`), or the
// error `rc` when it is not 0.
void answerFolder(const Request& req, Connection& conn, int rc, const std::string& real, const std::string& boxPath);

// Writes a bare listing answer carrying only the header error.
void answerListingError(const Request& req, Connection& conn, int error);

// Bare envelope text with `data` (taken).
std::string envelopeText(const Request& req, int error, json_object* data);

// Takes one use of the stream cut switch; the byte count, or -1 for none.
long long takeStreamCut();
// True for each of the first --short-ranges download ranges.
bool takeShortRange();

// The file an upload to `real` is written into until it is complete, beside
// the target; listings leave such files out.
std::string uploadPartPath(const std::string& real);
bool isUploadPart(const std::string& name);

}  // namespace boxsim::files
