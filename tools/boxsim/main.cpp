// zelvik-boxsim: command line, signals and the run of the emulator.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "tools/boxsim/box_core.h"
#include "tools/boxsim/server.h"

namespace {

using boxsim::Option;
using boxsim::parseIntOption;

// Makes an option whose value is stored as given, empty included; the lambda keeps a reference to
// target, so target must outlive every call of apply.
Option text(const char* name, const char* help, std::string& target)
{
    return {name, help, true, [&target](const std::string& v) {
                target = v;
                return true;
            }};
}

// Makes an option that parses its value with parseIntOption inside [lo, hi] and calls set only on
// success. A false return makes main exit with "bad value": --port 70000 is outside 0..65535 and
// is refused before c.port changes.
Option number(const char* name, const char* help, long long lo, long long hi, std::function<void(long long)> set)
{
    return {name, help, true, [lo, hi, set](const std::string& v) {
                long long n = 0;
                if (!parseIntOption(v, lo, hi, n)) return false;
                set(n);
                return true;
            }};
}

// Makes a valueless option, so main never takes the next argument for it. An inline value is
// ignored: --lean-answers=0 still sets the flag to true.
Option flag(const char* name, const char* help, bool& target)
{
    return {name, help, false, [&target](const std::string&) {
                target = true;
                return true;
            }};
}

// Every setter captures c, o or f by reference, so the returned options write straight into the
// objects passed in and must not be applied after those are gone.
std::vector<Option> coreOptions(boxsim::Config& c, boxsim::CoreOptions& o)
{
    boxsim::Faults& f = c.faults;
    return {
        text("--root", "folder served as the box's storage", c.root),
        text("--address", "IPv4 address to listen on (127.0.0.2)", c.address),
        number("--port", "TCP command port (13111; 0: any free port)", 0, 65535, [&c](long long v) { c.port = static_cast<int>(v); }),
        text("--username", "login user name (admin)", c.username),
        text("--password", "login password (admin)", c.password),
        {"--password-env", "take the login password from this environment variable", true,
         [&c](const std::string& v) {
             // getenv gives null for an unset variable, which makes main report a bad value. A
             // variable that is set but empty gives an empty password.
             const char* p = getenv(v.c_str());
             if (!p) return false;
             c.password = p;
             return true;
         }},
        number("--func-mask", "function mask answered to command 15", 0, 0xffffffffLL,
               [&c](long long v) { c.funcMask = static_cast<uint32_t>(v); }),
        text("--model", "box model", c.model),
        text("--device-id", "deviceId of the login answer", c.deviceId),
        text("--ver", "ver of the login answer", c.version),
        text("--tqc-ver", "tqc_ver of the login answer (empty: left out)", c.tqcVersion),
        text("--fw-version", "firmware version (command 52)", c.fwVersion),
        text("--custom-code", "customCode (command 54)", c.customCode),
        text("--version-code", "versionCode (command 54)", c.versionCode),
        text("--mac", "mac (command 54)", c.mac),
        number("--version-flag", "version_flag (command 54)", INT32_MIN, INT32_MAX,
               [&c](long long v) { c.versionFlag = static_cast<int>(v); }),
        number("--admin-password-status", "status answered to command 68", INT32_MIN, INT32_MAX,
               [&c](long long v) { c.adminPasswordStatus = static_cast<int>(v); }),
        number("--vault-state", "status answered to command 207 (1: a vault is set up)", INT32_MIN, INT32_MAX,
               [&c](long long v) { c.vaultState = static_cast<int>(v); }),
        flag("--lean-answers", "answers carry only the members the client must read", c.leanAnswers),
        flag("--push-seq-counter", "push headers carry the box's running number, not the task's", c.pushSeqCounter),
        number("--wrong-password-error", "error answered to a login with a wrong password", 1, INT32_MAX,
               [&o](long long v) { o.wrongPasswordError = static_cast<int>(v); }),
        flag("--control", "accept the private push command 9900 (tests)", o.control),
        number("--push-on-register", "status kind pushed (cmd 18) after a listener registers", 0, 64,
               [&o](long long v) { o.pushOnRegister = static_cast<int>(v); }),
        number("--push-delay-ms", "delay before that push (200)", 0, 60000, [&o](long long v) { o.pushDelayMs = static_cast<int>(v); }),
        number("--delay-ms", "fault: delay every answer (or --delay-cmd's)", 0, 3600000, [&f](long long v) { f.delayMs = static_cast<int>(v); }),
        text("--delay-file",
             "fault: file whose number (ms) delays every answer (or --delay-cmd's), read before each one; "
             "a test turns a late box on and off with it",
             f.delayFile),
        number("--delay-cmd", "fault: the command --delay-ms applies to", -1, 65535, [&f](long long v) { f.delayCmd = static_cast<int>(v); }),
        flag("--close-before-prefix", "fault: close without answering", f.closeBeforePrefix),
        flag("--close-after-prefix", "fault: send the answer's prefix only, then close", f.closeAfterPrefix),
        number("--oversized-prefix", "fault: send this length prefix before the answer", 0, 0xffffffffLL,
               [&f](long long v) { f.oversizedPrefix = static_cast<uint32_t>(v); }),
        number("--fault-cmd", "fault: the command the close and prefix faults apply to", -1, 65535,
               [&f](long long v) { f.faultCmd = static_cast<int>(v); }),
        number("--error-code", "fault: answer with this header error", 0, INT32_MAX, [&f](long long v) { f.errorCode = static_cast<int>(v); }),
        number("--error-cmd", "fault: the command --error-code applies to", -1, 65535, [&f](long long v) { f.errorCmd = static_cast<int>(v); }),
        flag("--no-push-reply-check", "accept any reply to a status push", f.noPushReplyCheck),
    };
}

// Prints each option's name, " VALUE" when it takes one, and its help, all to stderr.
void usage(const std::vector<Option>& opts)
{
    std::fprintf(stderr, "usage: zelvik-boxsim [options]\n");
    for (const Option& o : opts)
        std::fprintf(stderr, "  %s%s\n      %s\n", o.name.c_str(), o.hasValue ? " VALUE" : "", o.help.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Module setups run first because they add the module options that registry.options() returns
    // below.
    boxsim::Registry& registry = boxsim::serverRegistry();
    for (auto& setup : boxsim::Registrar::setups()) setup(registry);

    boxsim::Config& config = boxsim::serverBox().mutableConfig();
    std::vector<Option> opts = coreOptions(config, boxsim::core().options());
    for (const Option& o : registry.options()) opts.push_back(o);
    // The map holds pointers into opts, so opts must not grow after this point. On a duplicate
    // name the later option wins, so a registry option replaces a core option of the same name.
    std::map<std::string, const Option*> byName;
    for (const Option& o : opts) byName[o.name] = &o;

    // Options are applied one by one as they are read. --help exits at once with 0, so earlier
    // arguments are applied and later ones are never read.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(opts);
            return 0;
        }
        std::string value;
        size_t eq = arg.find('=');
        // Only arguments that start with "--" are split at their first '='. "--port=0" gives the
        // name "--port" and the value "0". "-h=x" is not split and is looked up whole, so it is
        // unknown.
        bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        auto it = byName.find(arg);
        if (it == byName.end()) {
            std::fprintf(stderr, "zelvik-boxsim: unknown option %s\n", arg.c_str());
            usage(opts);
            return 2;
        }
        // A separate value is the next argument, whatever it looks like. "--root --port" sets the
        // root to the text "--port".
        if (it->second->hasValue && !inlineValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zelvik-boxsim: %s needs a value\n", arg.c_str());
                return 2;
            }
            value = argv[++i];
        }
        // Unknown names, missing values and rejected values all end the run with status 2 before
        // any server is started.
        if (!it->second->apply(value)) {
            std::fprintf(stderr, "zelvik-boxsim: bad value for %s\n", arg.c_str());
            return 2;
        }
    }

    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The mask must be set before serverStart creates threads. A thread made earlier would keep
    // SIGINT and SIGTERM unblocked and could receive them with their default action, which ends
    // the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, a write to a peer that has closed fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    // A start failure gives a nonzero result and fills error. That text is printed and the run
    // ends with status 1.
    if (boxsim::serverStart(error) != 0) {
        std::fprintf(stderr, "zelvik-boxsim: %s\n", error.c_str());
        return 1;
    }
    int sig = 0;
    // The main thread sleeps here until SIGINT or SIGTERM arrives. sig receives the signal's
    // number for the log line.
    sigwait(&set, &sig);
    boxsim::serverBox().log("signal %d: stopping", sig);
    // The server is stopped before main returns 0.
    boxsim::serverStop();
    return 0;
}
