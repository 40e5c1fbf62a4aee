// Shared pieces of ombrix-cli: the global options, the output document (text
// or one JSON document per command), the command table and the helpers that
// every command handler uses. Handlers return an exit status and leave a
// one-line error in the context when they fail.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facade/zel_records.h"

namespace cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the box or a file refused
inline constexpr int kExitUsage = 2;   // bad command line

struct GlobalOptions {
    std::string host;
    int port = 13111;
    std::string bindCode;
    std::string user = "admin";
    std::string password;  // secret: never printed or logged
    bool havePassword = false;
    std::string dataDir;
    bool json = false;
};

// Owns the JSON document of one command; released at exit.
struct JsonDoc {
    JsonDoc() : root(json_object_new_object()) {}
    ~JsonDoc() { json_object_put(root); }
    JsonDoc(const JsonDoc&) = delete;
    JsonDoc& operator=(const JsonDoc&) = delete;
    json_object* root;
};

class Context {
public:
    GlobalOptions opts;
    JsonDoc doc;
    std::string error;  // one line for stderr
    int code = 0;       // box or link code behind `error`, 0 when none

    // Fails with the text of a box code; returns kExitFailed.
    int failCode(const std::string& what, int rc);
    // Fails with a plain text; returns `status`.
    int fail(const std::string& text, int status = kExitFailed);
    // Text lines go to stdout in text mode only.
    void line(const std::string& text) const;
    bool connected = false;
    // The JSON head and an "entries" array were already written to stdout;
    // the document's other members follow the array.
    bool entriesOpen = false;
};

// Text safe to print on a terminal: control characters (C0, C1, DEL),
// bytes that are not UTF-8, bidirectional marks, overrides and isolates,
// zero-width characters, the byte-order mark and the line and paragraph
// separators become visible escapes (\xNN, \u{NNNN}), so a name from the box
// cannot move the cursor, clear the screen, fake lines or hide a character.
// A backslash becomes \\, so every output reads back to one text only.
// JSON output is never escaped so.
std::string terminalSafe(const std::string& text);

// Text for a box or device-link code: the common ones by name, else
// "box error N".
std::string codeText(int rc);

// One row per command.
struct Command {
    const char* name;
    const char* usage;  // arguments after the name
    const char* help;   // one line
    // Parses its arguments, connects when it needs the box, runs.
    int (*handler)(Context& ctx, const std::vector<std::string>& args);
};
const std::vector<Command>& commandTable();

// Connects and logs in to the box named by the global options (once).
int connectBox(Context& ctx);
void disconnectBox(Context& ctx);

// Sub-option parsing shared by the handlers. Options take their value from
// the next argument; the rest are positional. False on an unknown option or
// a missing value (the context holds the error).
struct ArgSpec {
    const char* name;  // "--page"
    bool takesValue;
};
struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool has(const std::string& name) const;
    std::string value(const std::string& name, const std::string& def = {}) const;
};
bool parseArgs(Context& ctx, const std::string& command, const std::vector<std::string>& args,
               const std::vector<ArgSpec>& specs, ParsedArgs& out);
// Parses a whole decimal number within [lo, hi].
bool parseInt(const std::string& text, long long lo, long long hi, long long& out);

// Box path helpers.
std::string joinBoxPath(const std::string& folder, const std::string& name);
std::string boxParent(const std::string& path);
std::string boxBaseName(const std::string& path);
// Normalises a user's box path: leading "/", no trailing "/", no empty parts.
std::string normalBoxPath(const std::string& path);
// Finds the entry of `path` in its parent's listing. 0, 10309 when absent,
// else the listing's code.
int lookupEntry(const std::string& path, ZelFile& out);
bool isFolder(const ZelFile& f);

// JSON record of a file entry.
json_object* fileJson(const ZelFile& f);
// One text line for a file entry.
std::string fileLine(const ZelFile& f);
std::string humanSize(int64_t bytes);

// Usage text of one command.
std::string usageOf(const Command& c);

}  // namespace cli
