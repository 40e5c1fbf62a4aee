// Context, code texts, argument parsing, box paths and the box connection.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>

#include "base/machine_info.h"
#include "cli/cli.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_facade.h"
#include "tq_client/tq_errors.h"
#include "transfers/managers/transfer_session.h"

namespace cli {

// Keeps the raw code for the JSON "code" field and prefixes codeText's wording with what failed;
// it returns kExitFailed even when rc is 0, so callers can return it directly.
int Context::failCode(const std::string& what, int rc)
{
    code = rc;
    error = what + ": " + codeText(rc);
    return kExitFailed;
}

int Context::fail(const std::string& text, int status)
{
    error = text;
    return status;
}

// With --json, human lines are dropped so stdout holds only the JSON document; otherwise every
// line first passes through terminalSafe.
void Context::line(const std::string& text) const
{
    if (!opts.json) std::printf("%s\n", terminalSafe(text).c_str());
}

std::string terminalSafe(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char esc[16];
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                out += esc;
            } else if (c == '\\') {
                out += "\\\\";
            } else {
                out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        // One UTF-8 sequence: its length, code point, and whether it is well formed.
        size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        // The lead byte fixes the length (0xc2 to 0xdf two bytes, 0xe0 to 0xef three, 0xf0 and up
        // four; 0x80 to 0xc1 none, so stray continuation bytes and the overlong leads 0xc0 and
        // 0xc1 fail) and supplies the top 3, 4 or 5 bits.
        uint32_t cp = len == 4 ? (c & 0x07u) : len == 3 ? (c & 0x0fu) : (c & 0x1fu);
        // Leads from 0xf5 up could only encode values above U+10FFFF, and a sequence cut off by
        // the end of the text fails before any byte past n is read.
        bool ok = len != 0 && c < 0xf5 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xc0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3fu);
        }
        // Rejects overlong three- and four-byte forms, UTF-16 surrogates and values above
        // U+10FFFF; for example e0 80 80 builds code point 0, below 0x800, so it fails.
        ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff));
        // Only the lead byte is escaped and the scan moves on by one, so each following byte is
        // judged afresh on its own turn.
        if (!ok) {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
            ++i;
            continue;
        }
        // C1 controls; bidi marks, overrides and isolates; zero-width space,
        // joiners, word joiner and invisible operators; line and paragraph
        // separators; the byte-order mark.
        const bool hidden = (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x180e ||
                            (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
                            (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xfeff;
        if (hidden) {
            std::snprintf(esc, sizeof esc, "\\u{%04x}", static_cast<unsigned>(cp));
            out += esc;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::string codeText(int rc)
{
    static const std::map<int, const char*> kTexts = {
        {TQ_CANCELLED, "cancelled"},
        {TQ_SESSION_EXPIRED, "session expired"},
        {TQ_PATH_NOT_EXIST, "path does not exist"},
        {TQ_VAULT_LOCKED, "vault locked"},
        {TQ_DISK_SIZE_INVALID, "a disk reports size 0"},
        {TQ_PAUSE_ALL_DOWNLOADS, "the box asks to pause all downloads"},
        {MSGRET_NO_MEMORY, "answer too large (above 10 MiB) or out of memory"},
        {MSGRET_IO_FAILED, "send or receive failed"},
        {MSGRET_PEER_CLOSED, "the box closed the connection"},
        {MSGRET_TIMED_OUT, "the box did not answer in time"},
        {MSGRET_NO_BUFFER, "no buffer"},
        {TQ_ERR_ARGUMENT, "bad or missing argument"},
        {TQ_ERR_JSON, "the box sent an answer that cannot be read"},
        {TQ_ERR_UNKNOWN_CMD, "command unknown to the client"},
        {TQ_ERR_SEND, "cannot reach the box"},
        {TQ_ERR_TIMEOUT, "the box did not answer in time"},
        {TQ_ERR_CLOSED, "cannot reach the box (connection closed or refused)"},
        {TQ_ERR_LOCAL_FILE, "lack local storage"},
        {TQ_ERR_THREAD, "cannot start a worker thread"},
        {TQ_ERR_MSG_NOT_INIT, "cloud messaging not started"},
        {TQ_ERR_CLOUD_10000, "the cloud service reported an error"},
        {TQ_ERR_VERSION, "the box speaks a newer protocol than this client"},
    };
    // Kept out of the table because its wording quotes the listing limits kMaxListingEntries and
    // kMaxListingPages.
    if (rc == TQ_ERR_NO_MEMORY)
        return "answer too large (a listing above " + std::to_string(kMaxListingEntries) + " entries or " +
               std::to_string(kMaxListingPages) + " pages) or out of memory";
    auto it = kTexts.find(rc);
    if (it != kTexts.end()) return it->second;
    return "box error " + std::to_string(rc);
}

bool ParsedArgs::has(const std::string& name) const
{
    for (const auto& o : options) {
        if (o.first == name) return true;
    }
    return false;
}

// The loop does not stop at a match, so the last occurrence wins: "--x a --x b" gives "b"; def
// comes back when the option is absent, and a flag gives an empty string.
std::string ParsedArgs::value(const std::string& name, const std::string& def) const
{
    std::string v = def;
    for (const auto& o : options) {
        if (o.first == name) v = o.second;
    }
    return v;
}

// Arguments not starting with '-', and a lone "-", are positional, so options and positionals may
// mix in any order; after "--" everything is positional. A valued option always takes the next
// argument, so "--vault-password -x" stores "-x". Unknown options and a valued option at the end
// fail with kExitUsage.
bool parseArgs(Context& ctx, const std::string& command, const std::vector<std::string>& args,
               const std::vector<ArgSpec>& specs, ParsedArgs& out)
{
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        const ArgSpec* known = nullptr;
        for (const ArgSpec& s : specs) {
            if (a == s.name) known = &s;
        }
        if (!known) {
            ctx.fail(command + ": unknown option " + a, kExitUsage);
            return false;
        }
        if (!known->takesValue) {
            out.options.emplace_back(a, "");
            continue;
        }
        if (i + 1 >= args.size()) {
            ctx.fail(command + ": " + a + " needs a value", kExitUsage);
            return false;
        }
        out.options.emplace_back(a, args[++i]);
    }
    return true;
}

// Accepts only decimal digits, with no sign or spaces; at most 18 digits keeps v below 10^18,
// inside long long, so the loop cannot overflow. "007" gives 7, both bounds are inclusive, and out
// is left untouched on failure.
bool parseInt(const std::string& text, long long lo, long long hi, long long& out)
{
    if (text.empty() || text.size() > 18) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Splits on '/', drops empty and "." parts and rejoins with one leading slash and none at the end:
// "a//b/./c/" gives "/a/b/c", "" or "///" gives "/", and ".." is kept as it stands. Running while
// i <= size still reads the part after the last slash.
std::string normalBoxPath(const std::string& path)
{
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

std::string joinBoxPath(const std::string& folder, const std::string& name)
{
    return folder == "/" || folder.empty() ? "/" + name : folder + "/" + name;
}

// "/a/b" gives "/a", while "/a" and a path with no slash give "/".
std::string boxParent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// Everything after the last slash is taken, so "/a/b" gives "b" and "/a/" gives "".
std::string boxBaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const ZelFile& f) { return f.kind == kZelKindFolder || f.kind == kZelKindStorage; }

// The root is made up locally as a storage record, never asked of the box. Entries directly below
// the root are sought in the device-folder list, deeper ones in a listing of the parent, and the
// first record whose name or normalized path matches wins; listing errors pass through, no match
// gives TQ_PATH_NOT_EXIST.
int lookupEntry(const std::string& rawPath, ZelFile& out)
{
    const std::string path = normalBoxPath(rawPath);
    if (path == "/") {
        out = ZelFile{};
        out.name = "/";
        out.path = "/";
        out.kind = kZelKindStorage;
        return 0;
    }
    const std::string parent = boxParent(path);
    const std::string name = boxBaseName(path);
    ZelFileList list;
    int rc = 0;
    if (parent == "/") {
        rc = zel_getDeviceFolderN(list);
    } else {
        int total = 0;
        rc = zel_getFiles(parent, -1, 0, 0, list, total);
    }
    if (rc != 0) return rc;
    for (const ZelFilePtr& f : list) {
        // Null records are skipped, and normalizing the record's path lets storage records, kept
        // without the leading slash, still match.
        if (f && (f->name == name || normalBoxPath(f->path) == path)) {
            out = *f;
            if (out.path.empty()) out.path = path;
            return 0;
        }
    }
    return TQ_PATH_NOT_EXIST;
}

// "available" is added only for storage records; an empty path stays empty, since normalBoxPath
// would turn it into "/".
json_object* fileJson(const ZelFile& f)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "name", json_object_new_string(f.name.c_str()));
    // Storage records carry their path without the leading "/".
    const std::string path = f.path.empty() ? f.path : normalBoxPath(f.path);
    json_object_object_add(o, "path", json_object_new_string(path.c_str()));
    json_object_object_add(o, "folder", json_object_new_boolean(isFolder(f)));
    json_object_object_add(o, "kind", json_object_new_int(f.kind));
    json_object_object_add(o, "size", json_object_new_int64(f.size));
    json_object_object_add(o, "date", json_object_new_int64(f.date));
    if (f.kind == kZelKindStorage) json_object_object_add(o, "available", json_object_new_int64(f.available));
    return o;
}

// Divides by 1024 until below 1024 or at TiB: 1536 gives "1.5 KiB", 1023 gives "1023 B" with no
// decimal, and 2 PiB prints as "2048.0 TiB".
std::string humanSize(int64_t bytes)
{
    static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, kUnits[u]);
    return buf;
}

// Folders show "d", a size of "-" and a trailing slash; the date is in UTC, and a date of 0 or
// less shows "-". The name is appended after the fixed-width columns, so the 64-byte buffer never
// cuts it.
std::string fileLine(const ZelFile& f)
{
    char date[32] = "-";
    if (f.date > 0) {
        const time_t t = f.date;
        tm tmv{};
        gmtime_r(&t, &tmv);
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tmv);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %12s  %s  ", isFolder(f) ? "d" : "-",
                  isFolder(f) ? "-" : humanSize(f.size).c_str(), date);
    return buf + f.name + (isFolder(f) ? "/" : "");
}

std::string usageOf(const Command& c)
{
    return std::string("usage: ombrix-cli [global options] ") + c.name + " " + c.usage + "\n  " + c.help + "\n";
}

namespace {

// The cloud names the box; the connection strategy looks for it on the LAN
// (loopback only, see connectBox) and otherwise opens the tunnel.
int connectByBindCode(Context& ctx)
{
    // The service is started first; each later failure shuts it down again and leaves
    // ctx.connected false, so disconnectBox has nothing to undo.
    const GlobalOptions& o = ctx.opts;
    if (!zel_startTQServiceOn({"127.255.255.255"}))
        return ctx.fail("cannot start the client service (see the log in the data folder)");
    ZelDevice dev;
    // Its result is not checked: only an empty tunnelUid in the returned device decides that no
    // box is bound.
    webapi::lookupByBindCode(o.bindCode, dev);
    if (dev.tunnelUid.empty()) {
        zel_shutdownTQService();
        return ctx.fail("bind code " + o.bindCode + ": no box is bound to it in the cloud");
    }
    dev.password = o.password;
    dev.account = o.user;
    zel_setCurrentDevice(dev);
    zel_setCurrentUserName(o.user);
    ZelConnectOutcome out;
    if (!zel_connectStrategy(&out)) {
        zel_shutdownTQService();
        if (out.remote && out.tunnelResult != 0)
            return ctx.failCode("cannot open the tunnel to the box (reason " + std::to_string(out.rejectReason) + ")",
                                out.tunnelResult);
        return ctx.failCode("cannot log in to the box of bind code " + o.bindCode, out.connectResult);
    }
    ctx.connected = true;
    return kExitOk;
}

}  // namespace

namespace {

// Asks for the box password on the terminal without echoing it.
bool askPassword(std::string& out)
{
    std::fprintf(stderr, "Box password: ");
    std::fflush(stderr);
    termios saved{};
    // Echo is turned off only when stdin is a terminal, and the saved settings come back after the
    // read even at end of input; TCSAFLUSH also drops input typed before the prompt.
    const bool tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, out));
    if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return ok;
}

}  // namespace

// A second call after success does nothing. The password is asked for only when none was given and
// stdin is a terminal; with piped stdin the connect goes on with the password as set. A bind code
// takes precedence over --host.
int connectBox(Context& ctx)
{
    if (ctx.connected) return kExitOk;
    if (!ctx.opts.havePassword && ::isatty(STDIN_FILENO)) {
        if (!askPassword(ctx.opts.password)) return ctx.fail("no password read from the terminal", kExitUsage);
        ctx.opts.havePassword = true;
    }
    const GlobalOptions& o = ctx.opts;
    if (!o.bindCode.empty()) return connectByBindCode(ctx);
    if (o.host.empty())
        return ctx.fail("no box given: use --host ADDR (ombrix-cli discover lists the boxes in sight)", kExitUsage);
    // The user named the box: discovery stays on loopback instead of
    // broadcasting on every adapter.
    if (!zel_startTQServiceOn({"127.255.255.255"}))
        return ctx.fail("cannot start the client service (see the log in the data folder)");
    ZelDevice dev;
    dev.host = o.host;
    dev.servicePort = o.port;
    dev.password = o.password;
    dev.name = "ombrix-cli";
    dev.clientHostName = base::ComputerName();
    if (dev.clientHostName.empty()) dev.clientHostName = "ombrix-cli";
    dev.clientProcessorId = base::ProcessorId();
    dev.deviceId = o.host + "_" + std::to_string(o.port);
    dev.account = o.user;
    zel_setCurrentDevice(dev);
    zel_setCurrentUserName(o.user);
    int rc = zel_ConnectDevice(dev, o.user);
    const bool unreachable = rc == TQ_ERR_SEND || rc == TQ_ERR_TIMEOUT || rc == TQ_ERR_CLOSED;
    if (rc != 0 && !unreachable) {
        // The connect hides a failed login behind the next command's code
        // (often "session expired" for a token kept from an earlier run), so
        // the login is asked again for its own answer. A box that cannot be
        // reached is not asked again: that would only double the wait.
        int loginError = 0;
        // If the separate login succeeds the connect is tried once more; if it fails with a code,
        // that code replaces rc; a failure reporting 0 keeps the first rc.
        if (loginDevice(loginError, o.user, dev))
            rc = zel_ConnectDevice(dev, o.user);
        else if (loginError != 0)
            rc = loginError;
    }
    if (rc != 0) {
        zel_shutdownTQService();
        return ctx.failCode("cannot log in to " + o.host + ":" + std::to_string(o.port), rc);
    }
    ctx.connected = true;
    return kExitOk;
}

// Transfers stop before the device disconnects, and the service goes last; it does nothing when no
// connection was made, so main can call it after every command.
void disconnectBox(Context& ctx)
{
    if (!ctx.connected) return;
    transfers::ShutdownTransfers();
    zel_DisConnectDevice();
    zel_shutdownTQService();
    ctx.connected = false;
}

}  // namespace cli
