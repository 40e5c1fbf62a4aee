// get, put and queue through the download and upload managers: the files of
// a command become tasks of the account's persistent queues, and the command
// waits until each of its tasks has ended.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "facade/zel_facade.h"
#include "tq_client/file_task/local_name.h"
#include "tq_client/tq_errors.h"
#include "transfers/managers/transfer_session.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

namespace cli {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using transfers::TransferFile;
using transfers::TransferManager;

// A task that has not moved for this long while running is given up; the
// link's own time-outs normally end it much earlier.
constexpr auto kStallLimit = 120s;
// The longest openQueues waits for both managers to report their queues loaded before failing.
constexpr auto kLoadWait = 10s;

// The loaded flags are set by noteQueueLoaded from the managers' messages. The condition variable
// wakes waitLoaded when they change.
struct LoadState {
    std::mutex lock;
    std::condition_variable cv;
    bool downloads = false;
    bool uploads = false;
};
LoadState g_load;

// The predicate form returns at once if both flags were set before the wait started, and it
// survives spurious wake-ups. The result is false only when 10 s pass with a flag still unset.
bool waitLoaded()
{
    std::unique_lock lk(g_load.lock);
    return g_load.cv.wait_for(lk, kLoadWait, [] { return g_load.downloads && g_load.uploads; });
}

// The order matters: the box must be connected first, because its device id selects the transfer
// database, and only then are the queues opened and awaited.
int openQueues(Context& ctx)
{
    if (int s = connectBox(ctx)) return s;
    const int rc = transfers::OpenTransfersFor(ctx.opts.user, zel_currentDevice().deviceId);
    if (rc != 0) return ctx.failCode("cannot open the transfer database in the data folder", rc);
    if (!waitLoaded()) return ctx.fail("the transfer queues did not load in time");
    return kExitOk;
}

// Finished, failed and skipped always count as ended. A paused task counts only when it carries
// the TQ_CANCELLED mark in over_time; any other pause keeps waitTasks waiting.
bool terminal(const UPLOAD_TASK& t)
{
    return t.status == kTaskFinished || t.status == kTaskFailed || t.status == kTaskSkipped ||
           ((t.status == kTaskPaused || t.status == kTaskRestartPaused) && t.over_time == TQ_CANCELLED);
}

// The restart variants share the names of their plain states, so callers never need to tell them
// apart.
const char* statusName(int32_t s)
{
    switch (s) {
        case kTaskRunning:
        case kTaskRestartRunning:
            return "running";
        case kTaskPaused:
        case kTaskRestartPaused:
            return "paused";
        case kTaskWaiting:
        case kTaskRestartWaiting:
            return "waiting";
        case kTaskFinished:
            return "done";
        case kTaskFailed:
            return "failed";
        case kTaskSkipped:
            return "skipped (exists)";
        default:
            return "unknown";
    }
}

// `done` is the bytes moved so far. For a failed task, over_time holds the error code and is shown
// both raw and as text.
json_object* taskJson(const UPLOAD_TASK& t, bool upload)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "kind", json_object_new_string(upload ? "upload" : "download"));
    json_object_object_add(o, "seq", json_object_new_int(t.task_seq));
    json_object_object_add(o, "src", json_object_new_string(t.src.c_str()));
    json_object_object_add(o, "dst", json_object_new_string(t.dst.c_str()));
    json_object_object_add(o, "size", json_object_new_int64(t.fsize));
    json_object_object_add(o, "done", json_object_new_int64(t.process));
    json_object_object_add(o, "status", json_object_new_string(statusName(t.status)));
    json_object_object_add(o, "status_code", json_object_new_int(t.status));
    if (t.status == kTaskFailed) {
        json_object_object_add(o, "error", json_object_new_int(t.over_time));
        json_object_object_add(o, "error_text", json_object_new_string(codeText(t.over_time).c_str()));
    }
    return o;
}

// Adds the files as new tasks, starts them, and returns their keys.
std::vector<std::string> addAndStart(TransferManager& m, const std::vector<TransferFile>& files)
{
    // The seqs present in both snapshot views before the add are recorded. A new task is one in
    // snapshot(false) whose seq was not seen before, and only those keys are started and returned
    // for waitTasks to follow.
    std::set<int32_t> before;
    for (const TaskPtr& t : m.snapshot(false)) before.insert(t->task_seq);
    for (const TaskPtr& t : m.snapshot(true)) before.insert(t->task_seq);
    std::vector<std::string> failed;
    m.addTasks(files, 0, failed);
    std::vector<std::string> keys;
    for (const TaskPtr& t : m.snapshot(false)) {
        if (!before.count(t->task_seq)) keys.push_back(TaskKey(*t));
    }
    m.startTasks(keys, false);
    return keys;
}

// Waits for every task to end, drawing a bar on a terminal. Finished and
// skipped tasks leave the queue; failed ones stay for `queue resume`.
int waitTasks(Context& ctx, TransferManager& m, const std::vector<std::string>& keys, bool upload)
{
    // `ended` always comes from the last full look. The loop breaks only after a full look has
    // found every task ended, so the summary reads a complete set.
    const bool bar = !ctx.opts.json && ::isatty(STDERR_FILENO);
    ProgressLine line;
    int64_t lastDone = -1;
    auto lastMove = std::chrono::steady_clock::now();
    std::vector<UPLOAD_TASK> ended;
    size_t next = 0;  // the keys before it have ended
    int tick = 0;
    for (;;) {
        // Between full looks (every fourth tick) only the first task not yet
        // ended is read: tasks mostly end in queue order, so the command ends
        // soon after its last task without copying every task each time.
        while (next < keys.size()) {
            TaskPtr t = m.find(keys[next]);
            if (t && !terminal(*t)) break;
            ++next;
        }
        if (next < keys.size() && tick++ % 4 != 0) {
            std::this_thread::sleep_for(25ms);
            continue;
        }
        int64_t done = 0, total = 0;
        bool all = true;
        bool anyRunning = false;
        ended.clear();
        for (const std::string& k : keys) {
            TaskPtr t = m.find(k);
            // A key no longer found in the queue is left out of the sums and never clears `all`,
            // so it does not hold up the end.
            if (!t) continue;
            // A finished task counts its full size, whatever its progress field last held.
            done += t->status == kTaskFinished ? t->fsize : t->process;
            total += t->fsize;
            if (terminal(*t))
                ended.push_back(*t);
            else
                all = false;
            anyRunning |= t->status == kTaskRunning || t->status == kTaskRestartRunning;
        }
        if (bar && total > 0) {
            line.sample(std::chrono::steady_clock::now(), done);
            line.draw(done, total, ended.size(), keys.size());
        }
        if (all) break;
        const auto now = std::chrono::steady_clock::now();
        // The stall clock restarts whenever the byte count moves or no task is running. Waiting or
        // paused tasks therefore never trip it; only a running task stuck at the same count for
        // over 120 s does, which pauses every key and fails.
        if (done != lastDone || !anyRunning) {
            lastDone = done;
            lastMove = now;
        } else if (now - lastMove > kStallLimit) {
            m.pauseTasks(keys);
            if (bar) std::fprintf(stderr, "\n");
            return ctx.fail("the transfer stalled; partial files stay and resume on the next run");
        }
        std::this_thread::sleep_for(25ms);
    }
    if (bar) std::fprintf(stderr, "\n");

    json_object* arr = json_object_new_array();
    json_object_object_add(ctx.doc.root, "files", arr);
    int failed = 0, skipped = 0, firstError = 0;
    int64_t bytes = 0;
    for (const UPLOAD_TASK& t : ended) {
        json_object_array_add(arr, taskJson(t, upload));
        const std::string& name = t.src;
        if (t.status == kTaskFinished) {
            bytes += t.fsize;
            ctx.line((upload ? "put " : "got ") + name);
        } else if (t.status == kTaskSkipped) {
            ++skipped;
            ctx.line("skipped " + name + ": the target exists");
        } else {
            ++failed;
            // The exit code follows the first failed task in key order, and it is set on ctx
            // before ctx.fail builds the message.
            if (!firstError) firstError = t.over_time;
            ctx.line("failed " + name + ": " + codeText(t.over_time));
        }
    }
    // Ended tasks leave the queue; failed ones are kept for a retry.
    std::vector<std::string> done;
    for (const UPLOAD_TASK& t : ended) {
        if (t.status == kTaskFinished || t.status == kTaskSkipped) done.push_back(TaskKey(t));
    }
    m.deleteTasks(done);
    json_object_object_add(ctx.doc.root, "transferred_bytes", json_object_new_int64(bytes));
    json_object_object_add(ctx.doc.root, "skipped", json_object_new_int(skipped));
    json_object_object_add(ctx.doc.root, "failed", json_object_new_int(failed));
    if (failed) {
        ctx.code = firstError;
        return ctx.fail(std::to_string(failed) + " of " + std::to_string(ended.size()) +
                        " files failed, first: " + codeText(firstError));
    }
    return kExitOk;
}

// Bounds on a folder tree from the box: a loop or a hostile box must not
// send the expansion on for ever.
constexpr int kMaxTreeDepth = 64;
// The folder and entry budgets are shared by the whole recursion of one get argument through
// TreeCount.
constexpr size_t kMaxTreeFolders = 20000;
constexpr size_t kMaxTreeEntries = 1000000;

// A fresh counter is made for each folder argument of cmdGet, so the limits apply per argument
// rather than per command.
struct TreeCount {
    size_t folders = 0;
    size_t entries = 0;
};

// A local folder to fill: made when missing; an existing symbolic link is
// never followed (it could lead anywhere on this machine).
bool makeLocalFolder(const std::string& path)
{
    // symlink_status does not follow the final link. A plain file at the path makes
    // create_directory fail, and the function returns false. Only one level is created, which
    // works because the recursion makes each parent before its children.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_symlink(st)) return false;
    if (fs::is_directory(st)) return true;
    return fs::create_directory(path, ec) && !ec;
}

// Expands a box folder into its files (local folders mirror the box's).
int expandBoxFolder(Context& ctx, const std::string& boxFolder, const std::string& localFolder, int depth,
                    TreeCount& count, std::vector<TransferFile>& out)
{
    // Checks run before any listing. Depth starts at 0 for the named folder, so the deepest folder
    // allowed is 64 levels below it.
    if (depth > kMaxTreeDepth)
        return ctx.fail("get: " + boxFolder + " lies more than " + std::to_string(kMaxTreeDepth) +
                        " folders deep; not downloaded");
    if (++count.folders > kMaxTreeFolders)
        return ctx.fail("get: the folder tree holds more than " + std::to_string(kMaxTreeFolders) +
                        " folders; not downloaded");
    ZelFileList list;
    int total = 0;
    // The entry bound applies while the folder is listed, so a box claiming
    // endless pages is stopped there.
    const int rc = zel_getFiles(boxFolder, -1, 0, 0, list, total, kMaxTreeEntries - count.entries);
    if (rc == TQ_ERR_NO_MEMORY)
        return ctx.fail("get: the box lists more than " + std::to_string(kMaxTreeEntries) +
                        " entries in the folder tree or more than " + std::to_string(kMaxListingPages) + " pages in " +
                        boxFolder + "; not downloaded");
    if (rc != 0) return ctx.failCode("get " + boxFolder, rc);
    count.entries += list.size();
    // The local folder is made only after the box listing succeeds, so a folder that cannot be
    // listed leaves nothing behind locally.
    if (!makeLocalFolder(localFolder))
        return ctx.fail("get: cannot make the folder " + localFolder + " (a symbolic link is not followed)");
    for (const ZelFilePtr& f : list) {
        if (!f || !filetask::IsLocalName(f->name)) continue;  // a name that would leave the local folder
        const std::string path = joinBoxPath(boxFolder, f->name);
        if (isFolder(*f)) {
            if (int s = expandBoxFolder(ctx, path, localFolder + "/" + f->name, depth + 1, count, out)) return s;
        } else {
            out.push_back({path, localFolder, f->size, f->date});
        }
    }
    return 0;
}

int expandLocalFolder(Context& ctx, const fs::path& local, const std::string& boxFolder, std::vector<TransferFile>& out)
{
    // The local folder is mirrored under its own name: putting ~/pics into /USB fills /USB/pics.
    // The box folder is created only when a lookup of it fails.
    const std::string target = joinBoxPath(boxFolder, local.filename().string());
    ZelFile existing;
    if (lookupEntry(target, existing) != 0 && !zel_createDir(target))
        return ctx.fail("put: the box refused to create " + target);
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // Entries are gathered first so that an iteration error is reported before any recursion
    // starts.
    for (const auto& e : fs::directory_iterator(local, ec)) entries.push_back(e);
    if (ec) return ctx.fail("put: cannot read " + local.string() + ": " + ec.message());
    for (const auto& e : entries) {
        // A symbolic link to a folder is not recursed into and is not a regular file, so it is
        // skipped. Sockets, devices and other non-regular entries are skipped as well.
        if (e.is_directory(ec) && !e.is_symlink(ec)) {
            if (int s = expandLocalFolder(ctx, e.path(), target, out)) return s;
        } else if (e.is_regular_file(ec)) {
            out.push_back({e.path().string(), target, static_cast<int64_t>(e.file_size(ec))});
        }
    }
    return kExitOk;
}

}  // namespace

int openTransferQueues(Context& ctx) { return openQueues(ctx); }

// The flag is set under the lock and notified after the lock is released. Any other message is
// ignored.
void noteQueueLoaded(uint32_t msg)
{
    if (msg != UM_DOWNLOAD_LOADED && msg != UM_UPLOAD_LOADED) return;
    {
        std::lock_guard g(g_load.lock);
        (msg == UM_DOWNLOAD_LOADED ? g_load.downloads : g_load.uploads) = true;
    }
    g_load.cv.notify_all();
}

int cmdGet(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "get", args, {{"-o", true}, {"--output", true}}, p)) return kExitUsage;
    if (p.positional.empty()) return ctx.fail("get: needs at least one REMOTE path", kExitUsage);
    // -o wins over --output, and the default is the current folder. The folder is created with its
    // parents before the check.
    std::string local = p.value("-o", p.value("--output", "."));
    std::error_code ec;
    fs::create_directories(local, ec);
    if (!fs::is_directory(local, ec)) return ctx.fail("get: " + local + " is not a folder", kExitUsage);
    // The path is made absolute and normalised, and its trailing slash is dropped, so joining with
    // "/" + name never produces a double slash.
    local = fs::absolute(local, ec).lexically_normal().string();
    if (local.size() > 1 && local.back() == '/') local.pop_back();
    if (int s = connectBox(ctx)) return s;

    std::vector<TransferFile> files;
    for (const std::string& raw : p.positional) {
        const std::string path = normalBoxPath(raw);
        ZelFile f;
        if (int rc = lookupEntry(path, f)) return ctx.failCode(path, rc);
        if (isFolder(f)) {
            // Downloading "/" itself lands in a local folder named "box", since the root has no
            // base name.
            const std::string name = path == "/" ? std::string("box") : boxBaseName(path);
            TreeCount count;
            if (int s = expandBoxFolder(ctx, path, local + "/" + name, 0, count, files)) return s;
        } else {
            files.push_back({path, local, f.size, f.date});
        }
    }
    // The queues open only after every argument has been looked up and expanded, so a failing
    // argument adds no tasks at all.
    if (int s = openQueues(ctx)) return s;
    auto& m = transfers::UpDownManager::Instance();
    const std::vector<std::string> keys = addAndStart(m, files);
    return waitTasks(ctx, m, keys, false);
}

int cmdPut(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "put", args, {}, p)) return kExitUsage;
    if (p.positional.size() < 2) return ctx.fail("put: needs LOCAL... and REMOTEDIR", kExitUsage);
    const std::string remote = normalBoxPath(p.positional.back());
    std::vector<fs::path> locals;
    for (size_t i = 0; i + 1 < p.positional.size(); ++i) {
        std::error_code ec;
        fs::path l = fs::absolute(p.positional[i], ec).lexically_normal();
        // A trailing slash leaves an empty filename, so "pics/" falls back to "pics" and the
        // folder's own name still names the box target.
        if (l.has_filename() == false) l = l.parent_path();
        if (!fs::exists(l, ec)) return ctx.fail("put: " + p.positional[i] + ": no such file or folder");
        locals.push_back(l);
    }
    if (int s = connectBox(ctx)) return s;
    ZelFile dir;
    if (int rc = lookupEntry(remote, dir)) return ctx.failCode(remote, rc);
    // The target must be an existing folder below a storage. "/" is refused because only storages
    // live there.
    if (!isFolder(dir) || remote == "/")
        return ctx.fail("put: " + remote + " is not a folder inside a storage", kExitUsage);

    std::vector<TransferFile> files;
    for (const fs::path& l : locals) {
        std::error_code ec;
        if (fs::is_directory(l, ec)) {
            if (int s = expandLocalFolder(ctx, l, remote, files)) return s;
        } else {
            files.push_back({l.string(), remote, static_cast<int64_t>(fs::file_size(l, ec))});
        }
    }
    if (int s = openQueues(ctx)) return s;
    auto& m = transfers::UploadManager::Instance();
    const std::vector<std::string> keys = addAndStart(m, files);
    return waitTasks(ctx, m, keys, true);
}

namespace {

// Reads the rows without starting the managers, so listing changes nothing.
int listQueues(Context& ctx)
{
    if (int s = connectBox(ctx)) return s;
    // Reading goes straight through the database, without openQueues, so no manager starts or
    // resumes anything.
    TransferDb& db = TransferDb::Current();
    if (int rc = db.open(ctx.opts.user, zel_currentDevice().deviceId))
        return ctx.failCode("cannot open the transfer database in the data folder", rc);
    json_object* arr = json_object_new_array();
    json_object_object_add(ctx.doc.root, "tasks", arr);
    for (auto [table, upload] : {std::pair{TaskTable::Upload, true}, std::pair{TaskTable::Download, false}}) {
        TaskList rows;
        if (!db.readAllTasks(table, rows)) return ctx.fail("cannot read the transfer database");
        for (const TaskPtr& t : rows) {
            json_object_array_add(arr, taskJson(*t, upload));
            char row[64];
            // Progress is shown as a whole percentage, with 0 for a size of 0. The row buffer
            // truncates an overlong status rather than overflowing.
            std::snprintf(row, sizeof row, "%-8s %5d %-16s %5d%% ", upload ? "upload" : "download", t->task_seq,
                          statusName(t->status), t->fsize > 0 ? static_cast<int>(t->process * 100 / t->fsize) : 0);
            ctx.line(row + t->src + " -> " + t->dst);
        }
    }
    db.close();
    return kExitOk;
}

}  // namespace

int cmdQueue(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "queue", args, {}, p)) return kExitUsage;
    // With no argument the action is list. Any other word, or more than one argument, is a usage
    // error.
    const std::string action = p.positional.empty() ? "list" : p.positional[0];
    if (p.positional.size() > 1 || (action != "list" && action != "pause" && action != "resume" && action != "clear"))
        return ctx.fail("queue: list, pause, resume or clear", kExitUsage);
    if (action == "list") return listQueues(ctx);
    // Started managers resume their restored tasks at once; pause and clear
    // stop them before anything moves far.
    if (int s = openQueues(ctx)) return s;
    auto& down = transfers::UpDownManager::Instance();
    auto& up = transfers::UploadManager::Instance();
    if (action == "pause") {
        up.pauseAll();
        down.pauseAll();
    }
    if (action == "clear") {
        up.pauseAll();
        down.pauseAll();
        // Both queues are paused before clearing, and each manager is cleared with both arguments,
        // 0 and 1.
        for (TransferManager* m : std::initializer_list<TransferManager*>{&up, &down}) {
            m->clear(0);
            m->clear(1);
        }
        ctx.line("queues cleared");
    }
    if (action == "resume") {
        std::vector<std::string> upKeys, downKeys;
        // Every task in snapshot(false) of each queue is restarted and then awaited.
        for (const TaskPtr& t : up.snapshot(false)) upKeys.push_back(TaskKey(*t));
        for (const TaskPtr& t : down.snapshot(false)) downKeys.push_back(TaskKey(*t));
        up.startTasks(upKeys, true);
        down.startTasks(downKeys, true);
        // Uploads are awaited first. A failed or stalled upload wait returns straight away, before
        // the downloads are awaited.
        if (int s = waitTasks(ctx, up, upKeys, true)) return s;
        // The second waitTasks call replaces "files", and json-c frees a replaced value. Taking an
        // extra reference keeps the upload array alive, so it ends up as "uploads" while "files"
        // holds the downloads.
        json_object* upFiles = json_object_get(json_object_object_get(ctx.doc.root, "files"));
        const int s = waitTasks(ctx, down, downKeys, false);
        json_object_object_add(ctx.doc.root, "uploads", upFiles);
        return s;
    }
    if (action == "pause") ctx.line("queues paused");
    return kExitOk;
}

}  // namespace cli
