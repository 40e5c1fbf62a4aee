// vault status|unlock|ls|get|rm. Each run of the program has its own session
// on the box, so the commands that need an open vault unlock it first when a
// vault password is given.
#include <unistd.h>

#include <fstream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "facade/zel_facade.h"
#include "tq_client/tq_errors.h"

namespace cli {

namespace {

int vaultPassword(Context& ctx, const ParsedArgs& p, std::string& out)
{
    if (p.has("--vault-password")) {
        out = p.value("--vault-password");
        return kExitOk;
    }
    if (p.has("--vault-password-file")) {
        std::ifstream in(p.value("--vault-password-file"));
        if (!in) return ctx.fail("vault: cannot read " + p.value("--vault-password-file"), kExitUsage);
        std::getline(in, out);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return kExitOk;
    }
    return kExitUsage;
}

// Opens the vault when a password was given; else it must be open already.
int ensureOpen(Context& ctx, const ParsedArgs& p)
{
    std::string pw;
    const int have = vaultPassword(ctx, p, pw);
    if (have == kExitOk) {
        // This run already holds a session of its own, so the vault login is
        // all that is needed (the account check would log in a second time).
        std::string token;  // secret: dropped, never shown
        const int rc = zel_tqVaultLogin(pw, token);
        std::fill(pw.begin(), pw.end(), '\0');
        std::fill(token.begin(), token.end(), '\0');
        if (rc != 0) return ctx.failCode("vault unlock", rc);
        return kExitOk;
    }
    // Without a password the box says whether the vault is locked.
    return ctx.error.empty() ? kExitOk : have;
}

}  // namespace

int cmdVault(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    if (!parseArgs(ctx, "vault", args, {{"--vault-password", true}, {"--vault-password-file", true}}, p))
        return kExitUsage;
    if (p.positional.empty()) return ctx.fail("vault: status, unlock, ls, get or rm", kExitUsage);
    const std::string action = p.positional[0];
    const size_t wanted = action == "get" ? 3 : action == "rm" ? 2 : action == "ls" ? 0 : 1;
    if (action != "status" && action != "unlock" && action != "ls" && action != "get" && action != "rm")
        return ctx.fail("vault: status, unlock, ls, get or rm", kExitUsage);
    if ((wanted && p.positional.size() != wanted) || (!wanted && p.positional.size() > 2))
        return ctx.fail("vault " + action + ": wrong number of arguments (see vault --help)", kExitUsage);
    if (action == "unlock" && !p.has("--vault-password") && !p.has("--vault-password-file"))
        return ctx.fail("vault unlock: needs --vault-password or --vault-password-file", kExitUsage);
    if (int s = connectBox(ctx)) return s;

    if (action == "status") {
        // The box answers whether a vault exists; whether it is unlocked is
        // a matter of each session, and every run of this program has its own.
        const bool exists = zel_tqVaultIsOpen();
        std::string tips, path;
        zel_tqVaultGetTipsN(tips);
        zel_tqVaultGetPathN(path);
        json_object_object_add(ctx.doc.root, "exists", json_object_new_boolean(exists));
        json_object_object_add(ctx.doc.root, "hint", json_object_new_string(tips.c_str()));
        json_object_object_add(ctx.doc.root, "path", json_object_new_string(path.c_str()));
        ctx.line(std::string("vault: ") + (exists ? "set up (unlock with --vault-password)" : "not set up"));
        if (!tips.empty()) ctx.line("hint:  " + tips);
        if (!path.empty()) ctx.line("path:  " + path);
        return kExitOk;
    }
    if (int s = ensureOpen(ctx, p)) return s;
    if (action == "unlock") {
        json_object_object_add(ctx.doc.root, "open", json_object_new_boolean(true));
        ctx.line("vault unlocked");
        return kExitOk;
    }
    if (action == "ls") {
        std::string path;
        if (p.positional.size() == 2)
            path = normalBoxPath(p.positional[1]);
        else if (!zel_tqVaultGetPathN(path))
            return ctx.fail("vault ls: cannot read the vault path");
        constexpr int kPage = 500;
        ZelFileList all;
        for (int offset = 0;; offset += kPage) {
            ZelFileList list;
            int total = 0;
            if (int rc = zel_tqEGetFileListByPage(path, offset, kPage, 0, list, total))
                return ctx.failCode("vault ls " + path, rc);
            all.insert(all.end(), list.begin(), list.end());
            if (list.empty() || static_cast<int>(all.size()) >= total) break;
            if (all.size() >= kMaxListingEntries) return ctx.failCode("vault ls " + path, TQ_ERR_NO_MEMORY);
        }
        json_object* arr = json_object_new_array();
        json_object_object_add(ctx.doc.root, "path", json_object_new_string(path.c_str()));
        json_object_object_add(ctx.doc.root, "entries", arr);
        for (const ZelFilePtr& f : all) {
            json_object_array_add(arr, fileJson(*f));
            ctx.line(fileLine(*f));
        }
        return kExitOk;
    }
    if (action == "get") {
        const std::string src = normalBoxPath(p.positional[1]);
        // DST is the folder that receives the entry under its own name.
        const std::string folder = normalBoxPath(p.positional[2]);
        const std::string name = src.substr(src.find_last_of('/') + 1);
        if (name.empty()) return ctx.fail("vault get: SRC names no entry", kExitUsage);
        const std::string dst = (folder == "/" ? std::string() : folder) + "/" + name;
        if (int rc = zel_tqFDecryptN(static_cast<uint32_t>(::getpid()), src, dst))
            return ctx.failCode("vault get " + src, rc);
        json_object_object_add(ctx.doc.root, "from", json_object_new_string(src.c_str()));
        json_object_object_add(ctx.doc.root, "to", json_object_new_string(dst.c_str()));
        ctx.line("moved " + src + " out of the vault to " + dst);
        return kExitOk;
    }
    const std::string path = normalBoxPath(p.positional[1]);
    if (int rc = zel_vaultDelete(path)) return ctx.failCode("vault rm " + path, rc);
    json_object_object_add(ctx.doc.root, "removed", json_object_new_string(path.c_str()));
    ctx.line("removed " + path);
    return kExitOk;
}

}  // namespace cli
