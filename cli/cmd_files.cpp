// File commands: info, df, ls, stat, mkdir, mv, cp, rm, find.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/cli.h"
#include "cli/commands.h"
#include "facade/zel_facade.h"
#include "platform/window_messages.h"
#include "tq_client/tq_errors.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// Takes a size counted in KiB and turns it into bytes before formatting, so 2048 becomes
// humanSize(2097152); every storage figure in this file goes through it.
std::string kib(int64_t k) { return humanSize(k * 1024); }

// Builds a fresh object with the three KiB figures. The caller owns it and gives it away by adding
// it to a parent object.
json_object* spaceJson(int64_t total, int64_t available, int64_t used)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "total_kib", json_object_new_int64(total));
    json_object_object_add(o, "available_kib", json_object_new_int64(available));
    json_object_object_add(o, "used_kib", json_object_new_int64(used));
    return o;
}

// The model comes only with a discovery answer; a short look is enough for a
// box that answers at all.
std::string modelOf(const std::string& host)
{
    // Asks the LAN device list every 50 ms for at most 1.5 s, about 30 looks. The first entry
    // whose host matches gives the device type. A box that never shows up yields an empty string,
    // which cmdInfo prints as "unknown".
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        for (const ZelDevicePtr& d : zel_lanDevices()) {
            if (d && d->host == host) return d->deviceType;
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// Prints a page of entries as text lines, or as members of the open JSON
// array "entries" (`first` says no comma is due yet).
void printEntries(const Context& ctx, const ZelFileList& list, bool& first)
{
    // Builds the whole page into one string and writes it with a single fwrite. Null entries are
    // skipped and leave `first` untouched, so a page of only nulls adds no stray comma. Because
    // `first` is passed by reference, the commas stay right across successive pages of the same
    // array.
    std::string text;
    for (const ZelFilePtr& f : list) {
        if (!f) continue;
        if (ctx.opts.json) {
            json_object* o = fileJson(*f);
            if (!first) text += ',';
            text += json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
            json_object_put(o);
        } else {
            text += terminalSafe(fileLine(*f)) + "\n";
        }
        first = false;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A whole folder in pages of 1,000, each printed as it arrives so memory
// holds one page: each page is one request, and a box that answers whole
// listings (mask 0x40) sends everything with the first.
int listWhole(Context& ctx, const std::string& path, int sort, int& total)
{
    // `seen` counts every entry printed across all pages and is compared with the total the box
    // reports. The JSON head is written only after the first request succeeds, so a failure on the
    // first page prints nothing to stdout.
    constexpr int kPage = 1000;
    bool first = true;
    long long seen = 0;
    for (int offset = 0;; offset += kPage) {
        ZelFileList list;
        if (int rc = zel_getFiles(path, offset, kPage, sort, list, total)) return rc;
        if (offset == 0 && ctx.opts.json) {
            // The document's head; finish() closes the array and adds the rest.
            json_object* p = json_object_new_string(path.c_str());
            std::printf("{\"path\":%s,\"entries\":[",
                        json_object_to_json_string_ext(p, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
            json_object_put(p);
            ctx.entriesOpen = true;
        }
        printEntries(ctx, list, first);
        seen += static_cast<long long>(list.size());
        // Stops on an empty page, once the reported total is reached, or on a short page. With a
        // total of 2500, the pages hold 1000, 1000 and 500, and the third one ends the loop.
        if (list.empty() || seen >= total || static_cast<int>(list.size()) < kPage) return 0;
        // A box whose pages never run dry is stopped at the listing bound.
        if (seen >= static_cast<long long>(kMaxListingEntries)) return TQ_ERR_NO_MEMORY;
    }
}

// Turns a failed storage read into the command's error exit, so callers only test for a non-zero
// status.
int readSpace(Context& ctx, ZelDeviceList& storages)
{
    if (!getDeviceSpace(storages)) return ctx.fail("cannot read the storage figures");
    return kExitOk;
}

// Reports the usage error through ctx.fail for its message alone and returns false, so the caller
// can return kExitUsage itself.
bool onePath(Context& ctx, const char* command, const ParsedArgs& p)
{
    if (p.positional.size() != 1) {
        ctx.fail(std::string(command) + ": needs exactly one PATH", kExitUsage);
        return false;
    }
    return true;
}

}  // namespace

// Each box query runs in order after connectBox, and any failure returns before the slow model
// look. The results go both into the JSON root and into text lines.
int cmdInfo(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "info", args, {}, p)) return kExitUsage;
    if (!p.positional.empty()) return ctx.fail("info: takes no arguments", kExitUsage);
    if (int s = connectBox(ctx)) return s;
    std::string version;
    if (!zel_GetVersion(version)) return ctx.fail("cannot read the firmware version");
    uint32_t mask = 0;
    if (int rc = tqRGetFuncList(mask)) return ctx.failCode("cannot read the function mask", rc);
    ZelDeviceList storages;
    if (int s = readSpace(ctx, storages)) return s;
    const ZelSpaceTotals t = zel_sumSpace(storages);
    const ZelFeatureFlags flags = zel_featureFlagsOf(mask);
    // Runs last, so the wait of up to 1.5 s is only spent once the box has already answered the
    // other queries.
    const std::string model = modelOf(ctx.opts.host);

    json_object* r = ctx.doc.root;
    json_object_object_add(r, "firmware", json_object_new_string(version.c_str()));
    json_object_object_add(r, "model", json_object_new_string(model.c_str()));
    // "0x" plus eight hex digits plus the terminator needs 11 bytes, for example 255 becomes
    // "0x000000ff". The text line shows this form, while JSON carries the mask as a plain number.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", mask);
    json_object_object_add(r, "function_mask", json_object_new_int64(mask));
    json_object_object_add(r, "vault", json_object_new_boolean(flags.vault));
    json_object_object_add(r, "bt_download", json_object_new_boolean(flags.btDownload));
    json_object_object_add(r, "verysync", json_object_new_boolean(flags.verySync));
    json_object_object_add(r, "storage", spaceJson(t.total, t.available, t.used));

    ctx.line("firmware:      " + version);
    ctx.line("model:         " + (model.empty() ? std::string("unknown") : model));
    ctx.line(std::string("function mask: ") + hex + (flags.vault ? " vault" : "") +
             (flags.btDownload ? " bt-download" : "") + (flags.verySync ? " verysync" : ""));
    ctx.line("storage:       " + kib(t.total) + " total, " + kib(t.available) + " free, " + kib(t.used) + " used");
    return kExitOk;
}

// Gives one row per storage and a summed "total" object. Note that the text columns run total,
// used, free, while spaceJson orders them total, available, used.
int cmdDf(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "df", args, {}, p)) return kExitUsage;
    if (!p.positional.empty()) return ctx.fail("df: takes no arguments", kExitUsage);
    if (int s = connectBox(ctx)) return s;
    ZelDeviceList storages;
    if (int s = readSpace(ctx, storages)) return s;
    json_object* arr = json_object_new_array();
    json_object_object_add(ctx.doc.root, "storages", arr);
    char head[128];
    std::snprintf(head, sizeof head, "%-20s %12s %12s %12s", "storage", "total", "used", "free");
    ctx.line(head);
    for (const ZelDevicePtr& d : storages) {
        json_object* o = spaceJson(d->totalSpace, d->availableSpace, d->usedSpace);
        json_object_object_add(o, "name", json_object_new_string(d->name.c_str()));
        json_object_array_add(arr, o);
        char row[256];
        std::snprintf(row, sizeof row, "%-20s %12s %12s %12s", d->name.c_str(), kib(d->totalSpace).c_str(),
                      kib(d->usedSpace).c_str(), kib(d->availableSpace).c_str());
        ctx.line(row);
    }
    const ZelSpaceTotals t = zel_sumSpace(storages);
    json_object_object_add(ctx.doc.root, "total", spaceJson(t.total, t.available, t.used));
    return kExitOk;
}

// Lists in three ways: "/" lists the storages, a folder without --page or --size streams every
// page through listWhole, and --page or --size fetches a single page. The parsed bounds keep page
// and size positive, and sort within 0..5.
int cmdLs(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "ls", args, {{"--page", true}, {"--size", true}, {"--sort", true}, {"--all", false}}, p))
        return kExitUsage;
    if (p.positional.size() > 1) return ctx.fail("ls: takes one PATH", kExitUsage);
    long long page = 1, size = 100, sort = 0;
    if (p.has("--page") && !parseInt(p.value("--page"), 1, 1000000000, page))
        return ctx.fail("ls: --page needs a number from 1 (the first page is 1)", kExitUsage);
    if (p.has("--size") && !parseInt(p.value("--size"), 1, 100000, size))
        return ctx.fail("ls: --size needs a number from 1 to 100000", kExitUsage);
    if (p.has("--sort") && !parseInt(p.value("--sort"), 0, 5, sort))
        return ctx.fail("ls: --sort needs 0 to 5 (name, name desc, time, time desc, size, size desc)", kExitUsage);
    // --all overrides --page and --size, so `ls --size 10 --all /X` still lists the whole folder.
    const bool paged = (p.has("--page") || p.has("--size")) && !p.has("--all");
    // The box takes the entry offset of the page's first entry.
    const long long offset = (page - 1) * size;
    // The offset must fit the int the box call takes. For example, page 1000000000 with size
    // 100000 gives about 1e14 and is refused. In unpaged mode the offset is ignored.
    if (paged && offset > INT32_MAX) return ctx.fail("ls: --page times --size is too large", kExitUsage);
    const std::string path = normalBoxPath(p.positional.empty() ? "/" : p.positional[0]);
    if (int s = connectBox(ctx)) return s;

    int total = 0;
    // The streaming path writes its own JSON head to stdout. It adds "total" to the document only
    // if that head was opened, so the closing step can append it after the array.
    if (path != "/" && !paged) {
        const int rc = listWhole(ctx, path, static_cast<int>(sort), total);
        if (ctx.entriesOpen) json_object_object_add(ctx.doc.root, "total", json_object_new_int(total));
        return rc != 0 ? ctx.failCode("ls " + path, rc) : kExitOk;
    }
    ZelFileList list;
    // The root holds the storages, which come from a separate call with no paging. The root's
    // total is therefore simply the number returned, even when --page or --size is given.
    const int rc = path == "/" ? zel_getDeviceFolderN(list)
                               : zel_getFiles(path, static_cast<int>(offset), static_cast<int>(size),
                                              static_cast<int>(sort), list, total);
    if (path == "/") total = static_cast<int>(list.size());
    if (rc != 0) return ctx.failCode("ls " + path, rc);
    json_object_object_add(ctx.doc.root, "path", json_object_new_string(path.c_str()));
    json_object_object_add(ctx.doc.root, "total", json_object_new_int(total));
    if (paged) {
        json_object_object_add(ctx.doc.root, "page", json_object_new_int(static_cast<int>(page)));
        json_object_object_add(ctx.doc.root, "size", json_object_new_int(static_cast<int>(size)));
    }
    // In JSON mode the entries go into the document array. In text mode they are printed straight
    // away, and the array stays empty.
    json_object* arr = json_object_new_array_ext(static_cast<int>(list.size()));
    json_object_object_add(ctx.doc.root, "entries", arr);
    if (ctx.opts.json) {
        for (const ZelFilePtr& f : list)
            if (f) json_object_array_add(arr, fileJson(*f));
    } else {
        bool first = true;
        printEntries(ctx, list, first);
    }
    if (paged)
        ctx.line("(page " + std::to_string(page) + ", " + std::to_string(list.size()) + " of " + std::to_string(total) +
                 " entries)");
    return kExitOk;
}

// Fails with the lookup's code when the path does not exist. The size line is shown only for
// entries that are not folders.
int cmdStat(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "stat", args, {}, p) || !onePath(ctx, "stat", p)) return kExitUsage;
    if (int s = connectBox(ctx)) return s;
    const std::string path = normalBoxPath(p.positional[0]);
    ZelFile f;
    if (int rc = lookupEntry(path, f)) return ctx.failCode(path, rc);
    json_object_object_add(ctx.doc.root, "entry", fileJson(f));
    ctx.line("path: " + path);
    ctx.line(std::string("type: ") + (f.kind == kZelKindStorage ? "storage" : isFolder(f) ? "folder" : "file"));
    if (!isFolder(f)) ctx.line("size: " + std::to_string(f.size) + " (" + humanSize(f.size) + ")");
    // The date is cut from fixed columns 16 to 31 of the fileLine text, so any change to that
    // line's layout changes this output as well.
    ctx.line("date: " + fileLine(f).substr(16, 16));
    return kExitOk;
}

int cmdMkdir(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "mkdir", args, {}, p) || !onePath(ctx, "mkdir", p)) return kExitUsage;
    if (int s = connectBox(ctx)) return s;
    const std::string path = normalBoxPath(p.positional[0]);
    // Paths directly under "/" are storages, for example "/USB" whose parent is "/". They cannot
    // be created, so only deeper paths reach the box.
    if (path == "/" || boxParent(path) == "/")
        return ctx.fail("mkdir " + path + ": folders go inside a storage (see ls /)", kExitUsage);
    if (!zel_createDir(path)) return ctx.fail("mkdir " + path + ": the box refused to create it");
    json_object_object_add(ctx.doc.root, "created", json_object_new_string(path.c_str()));
    ctx.line("created " + path);
    return kExitOk;
}

// The source must exist. The destination is then either a new name, or an existing folder that
// receives the source under its own name.
int cmdMv(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "mv", args, {}, p)) return kExitUsage;
    if (p.positional.size() != 2) return ctx.fail("mv: needs SRC and DST", kExitUsage);
    if (int s = connectBox(ctx)) return s;
    const std::string src = normalBoxPath(p.positional[0]);
    std::string dst = normalBoxPath(p.positional[1]);
    ZelFile f;
    if (int rc = lookupEntry(src, f)) return ctx.failCode(src, rc);
    // Into an existing folder keeps the name, as mv does.
    ZelFile target;
    // Only a successful lookup counts as "exists"; any failure treats dst as a new name. For
    // example, `mv /A/x.txt /A/docs`, where docs is a folder, becomes /A/docs/x.txt. If dst is an
    // existing file, the command is refused rather than overwritten.
    if (lookupEntry(dst, target) == 0) {
        if (!isFolder(target)) return ctx.fail("mv: " + dst + " exists");
        dst = joinBoxPath(dst, boxBaseName(src));
    }
    if (!zel_renameFile(src, dst)) return ctx.fail("mv " + src + " " + dst + ": the box refused the move");
    json_object_object_add(ctx.doc.root, "from", json_object_new_string(src.c_str()));
    json_object_object_add(ctx.doc.root, "to", json_object_new_string(dst.c_str()));
    ctx.line(src + " -> " + dst);
    return kExitOk;
}

namespace {

// Copy progress comes to the copy window as posted messages.
struct CopyWatch {
    // The lock guards both figures together, so a reader never pairs the done count of one message
    // with the total of another.
    std::mutex lock;
    int64_t done = 0;
    int64_t total = 0;
};
CopyWatch g_copy;
// This fixed handle is what cmdCp registers with zel_setCopyWindow and what copyWindow() returns;
// the number is only compared, never used as a real window.
platform::HWND const kCopyWindow = reinterpret_cast<platform::HWND>(0xC0B1);

}  // namespace

// Ignores every other message. For progress messages, wparam is stored as bytes done and lparam as
// the total.
void noteCopyProgress(uint32_t msg, platform::WPARAM w, platform::LPARAM l)
{
    if (msg != kZelMsgCopyProgress) return;
    std::lock_guard g(g_copy.lock);
    g_copy.done = static_cast<int64_t>(w);
    g_copy.total = static_cast<int64_t>(l);
}

platform::HWND copyWindow() { return kCopyWindow; }

// zel_copyFile blocks this thread while a second thread reads the progress figures and draws a
// percentage line.
int cmdCp(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "cp", args, {}, p)) return kExitUsage;
    if (p.positional.size() != 2) return ctx.fail("cp: needs SRC and DST (DST: the target folder)", kExitUsage);
    if (int s = connectBox(ctx)) return s;
    const std::string src = normalBoxPath(p.positional[0]);
    const std::string dst = normalBoxPath(p.positional[1]);
    ZelFile f;
    if (int rc = lookupEntry(src, f)) return ctx.failCode(src, rc);
    zel_setCopyWindow(kCopyWindow);
    std::atomic<bool> running{true};
    // The bar is drawn only for text output when stderr is a terminal, so JSON output and
    // redirected runs stay free of carriage-return noise.
    const bool bar = !ctx.opts.json && ::isatty(STDERR_FILENO);
    // The lambda captures `running` by reference. That is sound only because the thread is joined
    // before this function returns.
    std::jthread progress([&](std::stop_token st) {
        while (!st.stop_requested() && running) {
            std::this_thread::sleep_for(200ms);
            int64_t done = 0, total = 0;
            {
                std::lock_guard g(g_copy.lock);
                done = g_copy.done;
                total = g_copy.total;
            }
            // The percentage is integer math on the last posted pair: done 50 of total 200 prints
            // 25%. No line appears until a message with a positive total has arrived.
            if (bar && total > 0)
                std::fprintf(stderr, "\rcopying %s: %3d%%", terminalSafe(src).c_str(), static_cast<int>(done * 100 / total));
        }
    });
    const int rc = zel_copyFile(src, dst);
    // Both the flag and the stop request end the loop. The join comes before the line is cleared,
    // so no redraw can land after the clear.
    running = false;
    progress.request_stop();
    progress.join();
    // "\r\033[K" returns to the start of the line and erases the bar, so the result line starts
    // clean.
    if (bar) std::fprintf(stderr, "\r\033[K");
    if (rc != 0) return ctx.failCode("cp " + src + " " + dst, rc);
    json_object_object_add(ctx.doc.root, "from", json_object_new_string(src.c_str()));
    json_object_object_add(ctx.doc.root, "to", json_object_new_string(dst.c_str()));
    ctx.line("copied " + src + " to " + dst);
    return kExitOk;
}

// Every path is normalised, checked against the storage rule and looked up before anything is
// deleted. One bad path therefore aborts the whole command with nothing removed.
int cmdRm(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "rm", args, {}, p)) return kExitUsage;
    if (p.positional.empty()) return ctx.fail("rm: needs at least one PATH", kExitUsage);
    if (int s = connectBox(ctx)) return s;
    std::vector<std::string> paths;
    for (const std::string& raw : p.positional) {
        const std::string path = normalBoxPath(raw);
        if (path == "/" || boxParent(path) == "/")
            return ctx.fail("rm " + path + ": a storage cannot be removed", kExitUsage);
        // The box counts a missing path as deleted; the user asked for this
        // one by name, so say it was not there.
        ZelFile f;
        if (int rc = lookupEntry(path, f)) return ctx.failCode(path, rc);
        paths.push_back(path);
    }
    // All checked paths go to the box in one call, and the removed list is reported only when that
    // call succeeds.
    const int rc = zel_delFileN(paths, nullptr);
    if (rc != 0) return ctx.failCode("rm", rc);
    json_object* arr = json_object_new_array();
    for (const std::string& path : paths) {
        json_object_array_add(arr, json_object_new_string(path.c_str()));
        ctx.line("removed " + path);
    }
    json_object_object_add(ctx.doc.root, "removed", arr);
    return kExitOk;
}

// Collects matches from the search callback under a mutex and prints them after the search
// returns.
int cmdFind(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "find", args, {{"--in", true}, {"--here", false}}, p)) return kExitUsage;
    if (p.positional.size() != 1 || p.positional[0].empty()) return ctx.fail("find: needs one TEXT", kExitUsage);
    // --in defaults to the whole box. The root is passed to the search as an empty string.
    const std::string folder = normalBoxPath(p.value("--in", "/"));
    const bool here = p.has("--here");
    if (int s = connectBox(ctx)) return s;
    std::mutex lock;
    ZelFileList found;
    // Batches may arrive on another thread, so every append to `found` takes the lock.
    const int rc = zel_searchFilesN(p.positional[0], folder == "/" ? "" : folder, [&](ZelFileList batch) {
        std::lock_guard g(lock);
        for (auto& f : batch) {
            // With --here, only direct children of the folder are kept. Under --in /A, "/A/x" is
            // kept, but "/A/b/x" is dropped because its parent is "/A/b".
            if (f && (!here || normalBoxPath(boxParent(f->path)) == folder)) found.push_back(f);
        }
    });
    if (rc != 0) return ctx.failCode("find", rc);
    // The lock is held while reading `found`, so any batch that is still delivering finishes
    // before the list is read.
    std::lock_guard g(lock);
    json_object* arr = json_object_new_array();
    json_object_object_add(ctx.doc.root, "matches", arr);
    for (const ZelFilePtr& f : found) {
        json_object_array_add(arr, fileJson(*f));
        ctx.line(f->path + (isFolder(*f) ? "/" : ""));
    }
    return kExitOk;
}

}  // namespace cli
