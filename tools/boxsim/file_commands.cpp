// File side of the emulator: storage from statvfs of --root (in KiB), paged
// listings, create, rename, exists, delete, copy with progress pushes and the
// keep-alive, streamed search answers and the two service switches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tools/boxsim/box_core.h"
#include "tools/boxsim/file_common.h"
#include "tools/boxsim/server.h"

namespace boxsim {
namespace {

using namespace files;
namespace fs = std::filesystem;

// The BT download and sync services' switches (0 off, 1 on); the start state
// is an option.
std::atomic<int> g_btSwitch{0};
std::atomic<int> g_syncSwitch{0};

// Wraps {"status": n} in the data array; the answer to 104 and the switch reads use it.
json_object* statusData(int status)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "status", json_object_new_int(status));
    return dataArray(o);
}

// Resolves `key` of the request to a real path, refusing the vault folder to
// sessions that have not opened it. 0 or the box error.
int resolve(Box& box, const Request& req, const SessionContext& ctx, const char* key, std::string& boxPath,
            std::string& real)
{
    // An absent or empty key is a bad request. The vault test runs before the path is resolved, so
    // a session without the vault open gets kErrVaultLocked even for a vault path that does not
    // exist; otherwise the result is box.resolvePath's.
    boxPath = getString(req.data0, key);
    if (boxPath.empty())
        return kErrBadRequest;
    if (inVault(boxPath) && !vaultOpenFor(ctx.token))
        return kErrVaultLocked;
    return box.resolvePath(boxPath, real);
}

bool exists(const std::string& real)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing and create,
    // rename and copy refuse to replace it.
    struct stat st {};
    return ::lstat(real.c_str(), &st) == 0;
}

// Sizes are written as given, in KiB from storage; lean answers stop after the four basic keys.
json_object* diskJson(const std::string& name, const std::string& path, long long size, long long avail)
{
    json_object* d = json_object_new_object();
    json_object_object_add(d, "displayName", json_object_new_string(name.c_str()));
    json_object_object_add(d, "path", json_object_new_string(path.c_str()));
    json_object_object_add(d, "size", json_object_new_int64(size));
    json_object_object_add(d, "avSize", json_object_new_int64(avail));
    if (leanAnswers())
        return d;
    json_object_object_add(d, "diskType", json_object_new_int(1));
    json_object_object_add(d, "rw", json_object_new_int(1));
    json_object_object_add(d, "auth", json_object_new_int(1));
    json_object_object_add(d, "fsType", json_object_new_string("ext4"));
    return d;
}

// One disk per top-level "disk*" folder of the root, else one for "/".
void storage(Box& box, const Request& req, Connection& conn)
{
    const std::string& root = box.config().root;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) != 0) {
        conn.answer(req, kErrPathNotExist);
        return;
    }
    // Both sizes are block counts times the fragment size, cut to KiB: 1000 blocks of 4096 bytes
    // give 4000.
    long long size = static_cast<long long>(vfs.f_blocks) * static_cast<long long>(vfs.f_frsize) / 1024;
    long long avail = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize) / 1024;
    // --disk-kib replaces both figures, and every disk then reports the same pair.
    if (options().diskTotalKib >= 0) {
        size = options().diskTotalKib;
        avail = options().diskFreeKib;
    }
    std::vector<std::string> disks;
    std::vector<Entry> top;
    // The return value is not checked; a root that cannot be read leaves top empty and the single
    // "/" disk follows.
    readFolder(root, "/", top);
    // Any top-level folder whose name starts with "disk" counts, such as "disk1" or "disks";
    // sorting makes the order independent of readdir.
    for (const Entry& e : top)
        if (e.folder && e.name.rfind("disk", 0) == 0)
            disks.push_back(e.name);
    std::sort(disks.begin(), disks.end());
    std::vector<json_object*> list;
    // While no offered disk is bound the answer is this fixed status entry with an empty disk
    // list, whatever the flat, lean and size options say.
    if (!disksReady()) {
        // A new box: no disk is usable until one is bound.
        json_object* e0 = json_object_new_object();
        json_object_object_add(e0, "diskStatus", json_object_new_int(kDiskStatusNotBound));
        json_object_object_add(e0, "diskRepairStatus", json_object_new_int(0));
        json_object_object_add(e0, "diskDir", json_object_new_int(2));
        json_object_object_add(e0, "diskInfoList", json_object_new_array());
        conn.answer(req, 0, dataArray(e0));
        return;
    }
    if (disks.empty())
        list.push_back(diskJson("disk", "/", size, avail));
    for (const std::string& d : disks)
        list.push_back(diskJson(d, "/" + d, size, avail));
    // list is never empty here, since a root without disk folders still gets the "/" disk; adding
    // "size" again replaces the value already set.
    if (options().zeroDiskSize)
        json_object_object_add(list.back(), "size", json_object_new_int64(0));
    json_object* data = json_object_new_array();
    // Flat or lean answers put the disks straight into the data array; otherwise they sit in the
    // diskInfoList of one status entry.
    if (options().storageFlat || leanAnswers()) {
        for (json_object* d : list)
            json_object_array_add(data, d);
    } else {
        json_object* e0 = json_object_new_object();
        json_object_object_add(e0, "diskStatus", json_object_new_int(0));
        json_object_object_add(e0, "diskRepairStatus", json_object_new_int(0));
        json_object_object_add(e0, "diskDir", json_object_new_int(2));
        json_object* info = json_object_new_array();
        for (json_object* d : list)
            json_object_array_add(info, d);
        json_object_object_add(e0, "diskInfoList", info);
        json_object_array_add(data, e0);
    }
    conn.answer(req, 0, data);
}

void listing(Box& box, const Request& req, const SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = resolve(box, req, ctx, "path", boxPath, real);
    // answerFolder answers resolve failures too, so no check is needed here.
    answerFolder(req, conn, rc, real, boxPath);
}

void simpleFileCommand(Box& box, const Request& req, const SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    // Rename (103) names its source srcPath; create (102) and exists (104) use path.
    int rc = resolve(box, req, ctx, req.cmd == 103 ? "srcPath" : "path", boxPath, real);
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    switch (req.cmd) {
    case 102:
        // mkdir is not recursive: a missing parent is reported as kErrPathNotExist, and an
        // existing target of any kind as kErrPathExists.
        if (exists(real))
            rc = kErrPathExists;
        else if (::mkdir(real.c_str(), 0755) != 0)
            rc = kErrPathNotExist;
        break;
    case 103: {
        std::string desBox;
        std::string desReal;
        // The destination passes the same vault and resolve checks; a missing source is reported
        // before an occupied destination.
        rc = resolve(box, req, ctx, "desPath", desBox, desReal);
        if (rc == 0 && !exists(real))
            rc = kErrPathNotExist;
        else if (rc == 0 && exists(desReal))
            rc = kErrPathExists;
        else if (rc == 0 && ::rename(real.c_str(), desReal.c_str()) != 0)
            rc = kErrPathNotExist;
        break;
    }
    case 104:
        if (!exists(real))
            rc = kErrPathNotExist;
        break;
    default:
        rc = kErrBadRequest;
    }
    // A successful 104 carries {"status": 1} unless answers are lean; every other result is the
    // bare error code.
    if (req.cmd == 104 && rc == 0 && !leanAnswers())
        conn.answer(req, 0, statusData(1));
    else
        conn.answer(req, rc);
}

// Callers pass status 1 for a copy in progress and 2 for a finished copy or delete.
json_object* progressData(int seq, int status, const std::string& name, int cur, int count)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "seq", json_object_new_int(seq));
    json_object_object_add(o, "status", json_object_new_int(status));
    json_object_object_add(o, "curName", json_object_new_string(name.c_str()));
    json_object_object_add(o, "curCount", json_object_new_int(cur));
    json_object_object_add(o, "fileCount", json_object_new_int(count));
    return o;
}

void deleteEntry(Box& box, const Request& req, const SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = resolve(box, req, ctx, "path", boxPath, real);
    if (rc == 0 && !exists(real))
        rc = kErrPathNotExist;
    std::error_code ec;
    uintmax_t removed = 0;
    if (rc == 0) {
        // remove_all does not follow links and counts each file, folder and link it removed: a
        // folder holding two files gives 3, reported as both curCount and fileCount.
        removed = fs::remove_all(real, ec);
        if (ec)
            rc = kErrBadRequest;
    }
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    int seq = static_cast<int>(getInt(req.data0, "seq", 0));
    int n = static_cast<int>(removed);
    // Lean answers carry no data; the deletion has happened either way.
    conn.answer(req, 0, leanAnswers() ? nullptr : dataArray(progressData(seq, 2, boxPath, n, n)));
}

struct CopyPlan {
    // Folders are listed in pre-order, so each parent is created before its children.
    std::vector<std::pair<fs::path, fs::path>> files;  // source, target
    std::vector<fs::path> folders;                      // created first
    std::vector<std::pair<fs::path, fs::path>> links;   // copied as links, after the folders
    int64_t totalSize = 0;
};

// Symbolic links are copied as links, never followed: one may lead out of
// the root, and a copy must not bring what lies there inside.
void planCopy(const fs::path& src, const fs::path& dst, CopyPlan& plan)
{
    std::error_code ec;
    // symlink_status inspects the link itself; a path it cannot inspect matches none of the three
    // kinds below and is left out of the plan.
    const fs::file_status st = fs::symlink_status(src, ec);
    if (fs::is_symlink(st)) {
        plan.links.emplace_back(src, dst);
        return;
    }
    if (fs::is_directory(st)) {
        plan.folders.push_back(dst);
        std::vector<fs::path> children;
        // An error while listing ends the loop with the children read so far; sorting fixes the
        // copy and progress order.
        for (const auto& de : fs::directory_iterator(src, ec))
            children.push_back(de.path());
        std::sort(children.begin(), children.end());
        for (const fs::path& c : children)
            planCopy(c, dst / c.filename(), plan);
        return;
    }
    if (!fs::is_regular_file(st)) return;  // a pipe or device: reading it could block the copy for ever
    // Only regular files add to totalSize, which every progress push repeats.
    plan.totalSize += static_cast<int64_t>(fs::file_size(src, ec));
    plan.files.emplace_back(src, dst);
}

// Copies with progress pushes (112) while the client's keep-alive texts are
// drained from the connection; the final answer comes as cmd 139.
void copyEntry(Box& box, const Request& req, const SessionContext& ctx, Connection& conn)
{
    std::string srcBox;
    std::string srcReal;
    std::string desBox;
    std::string desReal;
    int rc = resolve(box, req, ctx, "path", srcBox, srcReal);
    if (rc == 0)
        rc = resolve(box, req, ctx, "desPath", desBox, desReal);
    if (rc == 0 && !exists(srcReal))
        rc = kErrPathNotExist;
    // Copying into an existing folder puts the source inside it: path /a/x with desPath /b, a
    // folder, gives the target /b/x; otherwise desPath itself is the target.
    fs::path target = desReal;
    std::error_code ec;
    if (rc == 0 && fs::is_directory(target, ec))
        target /= fs::path(srcReal).filename();
    // A target that already exists, even as a dangling link, refuses the copy before anything is
    // written.
    if (rc == 0 && exists(target.string()))
        rc = kErrPathExists;
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    int seq = static_cast<int>(getInt(req.data0, "seq", 0));
    CopyPlan plan;
    planCopy(srcReal, target, plan);
    // Folder and link errors are ignored; a file whose folder is missing then fails to open and is
    // skipped. Links come after folders so their parent exists.
    for (const fs::path& f : plan.folders)
        fs::create_directories(f, ec);
    for (const auto& [src, dst] : plan.links) fs::copy_symlink(src, dst, ec);

    std::atomic<bool> done{false};
    std::atomic<long> keepAlives{0};
    // While the copy runs, a second thread reads the client's keep-alive texts so they do not pile
    // up unread. readRaw returning -2 keeps the loop waiting; 0 or another negative value ends it.
    // keepAlives only feeds the log line after the copy.
    std::jthread drain([&](std::stop_token st) {
        char buf[256];
        long bytes = 0;
        while (!st.stop_requested() && !done) {
            ssize_t n = conn.readRaw(buf, sizeof buf, 100);
            if (n == -2)
                continue;
            if (n <= 0)
                break;
            bytes += n;
            keepAlives = bytes / 25;
        }
    });

    // cur counts files from 1. Each chunk of up to 64 KiB sends one 112 push, and curProgress runs
    // over all files: two 100 KiB files give pushes at 64, 100, 164 and 200 KiB.
    int count = static_cast<int>(plan.files.size());
    int64_t progress = 0;
    int cur = 0;
    std::vector<char> buf(1 << 16);
    for (const auto& [src, dst] : plan.files) {
        ++cur;
        // O_NOFOLLOW makes either open fail when the path's last component is a symbolic link; a
        // failed open ends the inner loop at once, so that file gets no bytes and no push.
        int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        for (;;) {
            ssize_t n = in < 0 ? -1 : ::read(in, buf.data(), buf.size());
            if (n <= 0)
                break;
            if (out < 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n)
                break;
            progress += n;
            // --copy-delay-ms slows each chunk so a test can watch pushes and keep-alives arrive
            // during the copy.
            if (options().copyDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options().copyDelayMs));
            json_object* p = progressData(seq, 1, src.filename().string(), cur, count);
            json_object_object_add(p, "totalSize", json_object_new_int64(plan.totalSize));
            json_object_object_add(p, "curProgress", json_object_new_int64(progress));
            box.pushStatus(112, seq, p, 0);
        }
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
    }
    // The final push names the source itself, not its last file, with status 2 and curCount equal
    // to fileCount.
    box.pushStatus(112, seq, progressData(seq, 2, fs::path(srcReal).filename().string(), count, count), 0);
    // The push travels by UDP and the answer by TCP; without a pause the
    // answer can overtake it and the client drops the push as late. Nothing
    // tells the box that the push was taken: 112 is never answered, and on
    // loopback the sender's UDP queue is empty (SIOCOUTQ 0) as soon as the
    // datagram is handed over, read or not. So a pause it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // done is set and the stop requested before the join; the drain checks both after every read,
    // and joining first leaves the connection to this thread alone when the answer goes out.
    done = true;
    drain.request_stop();
    drain.join();
    box.log("copy: %d files, keep-alive texts received: %ld", count, keepAlives.load());
    // The final answer carries command 139 instead of the request's 110, with the same record as
    // the last push.
    conn.answerAs(139, req, 0, dataArray(progressData(seq, 2, fs::path(srcReal).filename().string(), count, count)));
}

// fileData is the modification time cut to 32 bits; attr is left out of lean answers.
json_object* searchEntry(const Entry& e)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "isFolder", json_object_new_int(e.folder ? 1 : 0));
    json_object_object_add(o, "filePath", json_object_new_string(answeredPath(e).c_str()));
    json_object_object_add(o, "fileName", json_object_new_string(e.name.c_str()));
    json_object_object_add(o, "fileSize", json_object_new_int64(e.size));
    json_object_object_add(o, "fileData", json_object_new_int(static_cast<int32_t>(e.mtime)));
    if (!leanAnswers())
        json_object_object_add(o, "attr", json_object_new_boolean(e.hidden));
    return o;
}

// Case folding covers ASCII letters only; "Rep" matches "report.TXT", and an empty needle matches
// every name.
bool matches(const std::string& name, const std::string& needle)
{
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    return lower(name).find(lower(needle)) != std::string::npos;
}

// Depth first in name order: a folder's own match comes before its contents, which come before its
// next sibling. A folder that cannot be read is skipped, and vault entries are neither reported
// nor entered.
void collect(const std::string& real, const std::string& boxPath, const std::string& needle, bool recurse,
             std::vector<Entry>& out)
{
    std::vector<Entry> entries;
    if (readFolder(real, boxPath, entries) != 0)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
        if (inVault(e.boxPath))
            continue;
        if (matches(e.name, needle))
            out.push_back(e);
        if (recurse && e.folder)
            collect(real + "/" + e.name, e.boxPath, needle, recurse, out);
    }
}

// Only status 1 carries counts and a file list; status 2 holds seq and status alone.
json_object* searchBatch(int seq, int status, int curCount, const std::vector<Entry>& batch)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "seq", json_object_new_int(seq));
    json_object_object_add(o, "status", json_object_new_int(status));
    if (status == 1) {
        json_object_object_add(o, "statusCode", json_object_new_int(0));
        json_object_object_add(o, "curCount", json_object_new_int(curCount));
        json_object_object_add(o, "listCount", json_object_new_int(static_cast<int>(batch.size())));
        json_object* list = json_object_new_array();
        for (const Entry& e : batch)
            json_object_array_add(list, searchEntry(e));
        json_object_object_add(o, "fileList", list);
    }
    return dataArray(o);
}

// Answers in batches: first an empty batch (still searching), then the
// matches, then status 2. Stops when the client has gone.
void search(Box& box, const Request& req, const SessionContext& ctx, Connection& conn)
{
    // Search refuses the vault for every session, with no token check; searchPath defaults to the
    // root.
    std::string boxPath = getString(req.data0, "searchPath", "/");
    std::string needle = getString(req.data0, "searchString");
    std::string real;
    int rc = inVault(boxPath) ? kErrVaultLocked : box.resolvePath(boxPath, real);
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    int seq = static_cast<int>(getInt(req.data0, "seq", 0));
    std::vector<Entry> found;
    // Without currentOnly, or with 0, the whole subtree is searched; any other value searches only
    // the folder itself.
    collect(real, boxPath, needle, getInt(req.data0, "currentOnly", 0) == 0, found);
    auto pause = [] {
        if (options().searchDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options().searchDelayMs));
    };
    // The opening empty batch tells the client the search has started; if it cannot be sent the
    // search ends without a log line.
    if (conn.answer(req, 0, searchBatch(seq, 1, 0, {})) != 0)
        return;
    // Batches hold searchBatch entries, with curCount the running total: 25 matches in steps of 10
    // go as 10, 10 and 5 with counts 10, 20 and 25. With --search-repeat 2 the same batches go
    // again and the count reaches 50.
    size_t step = static_cast<size_t>(options().searchBatch);
    int sent = 0;
    // --search-repeat: a hostile box sends the matches again and again.
    for (int round = 0; round < options().searchRepeat; ++round) {
        for (size_t i = 0; i < found.size(); i += step) {
            pause();
            std::vector<Entry> batch(found.begin() + static_cast<long>(i),
                                     found.begin() + static_cast<long>(std::min(found.size(), i + step)));
            sent += static_cast<int>(batch.size());
            if (conn.answer(req, 0, searchBatch(seq, 1, sent, batch)) != 0) {
                box.log("search: client gone after %d entries", sent);
                return;
            }
        }
    }
    // The closing status 2 batch is sent even when no entry matched.
    pause();
    conn.answer(req, 0, searchBatch(seq, 2, sent, {}));
    box.log("search: %d entries sent", sent);
}

// 105: one entry's size, folder flag and time, as a listing row gives them.
void attributes(Box& box, const Request& req, const SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    // stat follows links, so a link reports its target; a folder's size is answered as 0 and its
    // flag as 16, as in listings, while the log shows the raw size.
    int rc = resolve(box, req, ctx, "path", boxPath, real);
    struct stat st {};
    if (rc == 0 && ::stat(real.c_str(), &st) != 0) rc = kErrPathNotExist;
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    const bool folder = S_ISDIR(st.st_mode);
    json_object* o = json_object_new_object();
    json_object_object_add(o, "fileSize", json_object_new_int64(folder ? 0 : st.st_size));
    json_object_object_add(o, "isFolder", json_object_new_int(folder ? 16 : 0));
    json_object_object_add(o, "data", json_object_new_int(static_cast<int32_t>(st.st_mtim.tv_sec)));
    box.log("attributes 105 %s: size %lld", boxPath.c_str(), static_cast<long long>(st.st_size));
    conn.answer(req, 0, dataArray(o));
}

void switchCommand(const Request& req, Connection& conn)
{
    // 220 and 221 address the BT switch, 224 and 225 the sync switch; 220 and 224 read it, the
    // other two set it.
    std::atomic<int>& sw = (req.cmd == 220 || req.cmd == 221) ? g_btSwitch : g_syncSwitch;
    if (req.cmd == 220 || req.cmd == 224) {
        conn.answer(req, 0, statusData(sw.load()));
        return;
    }
    // The request's status is stored as given, 0 when absent.
    sw = static_cast<int>(getInt(req.data0, "status", 0));
    serverBox().log("switch %d: status %d", req.cmd, sw.load());
    conn.answer(req, 0);
}

// The option keeps a reference to the global switch, so the value parsed at start-up is the state
// 220 or 224 reads first; only values parseIntOption accepts between 0 and 1 pass.
Option switchOption(const char* name, const char* help, std::atomic<int>& sw)
{
    return {name, help, true, [&sw](const std::string& v) {
                long long n = 0;
                if (!parseIntOption(v, 0, 1, n)) return false;
                sw = static_cast<int>(n);
                return true;
            }};
}

Registrar reg([](Registry& r) {
    // serverBox() is looked up at each request rather than captured at registration.
    r.addHandler(100, [](const Request& req, SessionContext&, Connection& c) { storage(serverBox(), req, c); });
    r.addHandler(101, [](const Request& req, SessionContext& ctx, Connection& c) { listing(serverBox(), req, ctx, c); });
    // Create, rename and exists share one handler that switches on the command.
    for (int cmd : {102, 103, 104})
        r.addHandler(cmd, [](const Request& req, SessionContext& ctx, Connection& c) {
            simpleFileCommand(serverBox(), req, ctx, c);
        });
    r.addHandler(105,
                 [](const Request& req, SessionContext& ctx, Connection& c) { attributes(serverBox(), req, ctx, c); });
    r.addHandler(109, [](const Request& req, SessionContext& ctx, Connection& c) { deleteEntry(serverBox(), req, ctx, c); });
    r.addHandler(110, [](const Request& req, SessionContext& ctx, Connection& c) { copyEntry(serverBox(), req, ctx, c); });
    r.addHandler(113, [](const Request& req, SessionContext& ctx, Connection& c) { search(serverBox(), req, ctx, c); });
    for (int cmd : {220, 221, 224, 225})
        r.addHandler(cmd, [](const Request& req, SessionContext&, Connection& c) { switchCommand(req, c); });
    r.addOption(switchOption("--bt-state", "BT download service at start, answered to command 220 (0 off, 1 on)",
                             g_btSwitch));
    r.addOption(switchOption("--sync-state", "sync service at start, answered to command 224 (0 off, 1 on)",
                             g_syncSwitch));
});

}  // namespace
}  // namespace boxsim
