// ombrix-cli entry: global options, the data folder and logs, the message
// sink that takes the managers' posted records, and the command dispatch.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/easy_log.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "facade/zel_facade.h"
#include "platform/app_folder.h"
#include "platform/window_messages.h"
#include "transfers/upload_task.h"

namespace {

using cli::Context;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

const char* kGlobalHelp =
    "usage: ombrix-cli [global options] COMMAND [ARGS]\n"
    "\n"
    "Global options:\n"
    "  --host ADDR          reach the box at this LAN address (no discovery)\n"
    "  --port N             the box's command port (13111)\n"
    "  --bind-code CODE     reach the box through the cloud lookup and the tunnel\n"
    "  --user NAME          account on the box (admin)\n"
    "  --password PW        the box password\n"
    "  --password-file F    read the box password from the first line of F\n"
    "                       (without either, the password is asked for on the terminal)\n"
    "  --data-dir DIR       application data root (the data goes to DIR/Ombrix)\n"
    "  --json               one JSON document per command on stdout\n"
    "  --help               this text; COMMAND --help for a command\n"
    "\n"
    "Commands:\n";

// Pads "  NAME" to 12 characters, or adds one space when longer: "  ls" gets 8 spaces, "
// discover" 2, so help texts line up for names of up to 9 characters.
std::string globalHelp()
{
    std::string text = kGlobalHelp;
    for (const cli::Command& c : cli::commandTable()) {
        std::string head = std::string("  ") + c.name;
        head.resize(std::max<size_t>(head.size() + 1, 12), ' ');
        text += head + c.help + "\n";
    }
    return text;
}

// Only the first line is kept, without a trailing CR; an empty file gives an empty password and
// still succeeds. A file that group or others can read only draws a warning, and a failed stat
// skips that check.
bool readPasswordFile(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        std::fprintf(stderr, "ombrix-cli: warning: the password file %s is readable by other users (chmod 600 it)\n",
                     cli::terminalSafe(path).c_str());
    std::getline(in, out);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// Returns the index of the command word, or -1 with ctx.error set (or -2 for
// --help).
int parseGlobal(Context& ctx, int argc, char** argv)
{
    // Global options must come before the command word: the first argument not starting with "--"
    // is taken as the command. Values come from the next argument whatever it looks like, a
    // repeated option overwrites the earlier one, and --password-file is read at once, so the
    // later of it and --password wins.
    auto& o = ctx.opts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0) return i;
        if (a == "--help" || a == "-h") return -2;
        if (a == "--json") {
            o.json = true;
            continue;
        }
        static const std::vector<std::string> valued = {"--host",     "--port",          "--bind-code", "--user",
                                                        "--password", "--password-file", "--data-dir"};
        if (std::find(valued.begin(), valued.end(), a) == valued.end()) {
            ctx.fail("unknown option " + a, kExitUsage);
            return -1;
        }
        if (i + 1 >= argc) {
            ctx.fail(a + " needs a value", kExitUsage);
            return -1;
        }
        const std::string v = argv[++i];
        if (a == "--host") {
            o.host = v;
        } else if (a == "--port") {
            long long p = 0;
            if (!cli::parseInt(v, 1, 65535, p)) {
                ctx.fail("--port needs a number from 1 to 65535", kExitUsage);
                return -1;
            }
            o.port = static_cast<int>(p);
        } else if (a == "--bind-code") {
            o.bindCode = v;
        } else if (a == "--user") {
            o.user = v;
        } else if (a == "--password") {
            o.password = v;
            o.havePassword = true;
        } else if (a == "--password-file") {
            if (!readPasswordFile(v, o.password)) {
                ctx.fail("cannot read the password file " + v, kExitUsage);
                return -1;
            }
            o.havePassword = true;
        } else if (a == "--data-dir") {
            o.dataDir = v;
        }
    }
    ctx.fail("no command given (try --help)", kExitUsage);
    return -1;
}

// The data folder must exist before the facade first asks for it, or the
// fallback folder would be used instead.
bool prepareDataFolder(Context& ctx)
{
    // --data-dir reaches the rest of the program by overwriting APPDATA before the root is
    // computed.
    if (!ctx.opts.dataDir.empty()) ::setenv("APPDATA", ctx.opts.dataDir.c_str(), 1);
    const std::string root = platform::AppDataRoot();
    if (root.empty() || !platform::MakeFolders(root + "/" + platform::kAppFolderName)) {
        ctx.fail("cannot create the data folder below " + root);
        return false;
    }
    const std::string folder = settings::AppDataFolder();
    CEasyLog::Init(folder + "/lib_log.txt", folder + "/app_log.txt");
    // Several invocations may run at once: the status listener takes any
    // free port unless the user fixed one.
    ::setenv("OMBRIX_STATUS_LISTENER_PORT", "0", 0);
    return true;
}

// Done records posted to the main window belong to the receiver; a command
// line has no window, so they are freed here.
void installSink()
{
    // Download and upload done records are both freed as UPLOAD_TASK. Every posted message then
    // reaches both hooks, and sent messages are answered with 0 and otherwise ignored.
    platform::MessageSink sink;
    sink.post = [](platform::HWND, uint32_t msg, platform::WPARAM w, platform::LPARAM l) {
        if ((msg == UM_DOWNLOAD_DONE || msg == UM_UPLOAD_DONE) && w != 0) delete reinterpret_cast<UPLOAD_TASK*>(w);
        cli::noteCopyProgress(msg, w, l);
        cli::noteQueueLoaded(msg);
        return true;
    };
    sink.send = [](platform::HWND, uint32_t, platform::WPARAM, platform::LPARAM) -> platform::LRESULT { return 0; };
    platform::SetMessageSink(std::move(sink));
}

// A failing status always prints a message on stderr, "failed" if none was set, in JSON mode too;
// JSON output then adds ok, error and code to the root.
int finish(Context& ctx, int status)
{
    if (status != kExitOk) {
        if (ctx.error.empty()) ctx.error = "failed";
        std::fprintf(stderr, "ombrix-cli: %s\n", cli::terminalSafe(ctx.error).c_str());
    }
    if (ctx.opts.json) {
        json_object_object_add(ctx.doc.root, "ok", json_object_new_boolean(status == kExitOk));
        if (status != kExitOk) {
            json_object_object_add(ctx.doc.root, "error", json_object_new_string(ctx.error.c_str()));
            json_object_object_add(ctx.doc.root, "code", json_object_new_int(ctx.code));
        }
        const char* text =
            json_object_to_json_string_ext(ctx.doc.root, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
        // When a command has already streamed the opening of the document and its entries array,
        // the array is closed and the root's text follows without its leading "{"; as "ok" was
        // just added, the rest starts with a key, so a root of {"ok":true} prints ],"ok":true}.
        if (ctx.entriesOpen)
            std::printf("],%s\n", text + 1);  // the root always holds "ok"
        else
            std::printf("%s\n", text);
    }
    // Flushed so buffered output is written before main returns.
    std::fflush(stdout);
    return status;
}

}  // namespace

// Steps run in a fixed order: global options, help, command lookup, per-command help, data folder
// and sink, handler, disconnect, final output. Help paths return before the data folder is made,
// so they need no writable folder and print no JSON.
int main(int argc, char** argv)
{
    // A closed pipe (ombrix-cli ls | head) ends writes with an error, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    Context ctx;
    const int at = parseGlobal(ctx, argc, argv);
    if (at == -2) {
        std::printf("%s", globalHelp().c_str());
        return kExitOk;
    }
    if (at < 0) return finish(ctx, kExitUsage);

    const std::string name = argv[at];
    const cli::Command* cmd = nullptr;
    for (const cli::Command& c : cli::commandTable()) {
        if (name == c.name) cmd = &c;
    }
    if (!cmd) {
        ctx.fail("unknown command " + name + " (try --help)", kExitUsage);
        return finish(ctx, kExitUsage);
    }
    // Everything after the command word goes to the handler, options included.
    std::vector<std::string> args(argv + at + 1, argv + argc);
    for (const std::string& a : args) {
        // Any argument equal to --help or -h prints the usage instead of running, even one after
        // "--" or meant as an option's value, as in "vault unlock --vault-password -h".
        if (a == "--help" || a == "-h") {
            std::printf("%s", cli::usageOf(*cmd).c_str());
            return kExitOk;
        }
    }
    if (!prepareDataFolder(ctx)) return finish(ctx, kExitFailed);
    installSink();

    const int status = cmd->handler(ctx, args);
    // Runs whatever the handler returned, so a failed command still stops transfers and leaves the
    // box before the output is finished.
    cli::disconnectBox(ctx);
    return finish(ctx, status);
}
