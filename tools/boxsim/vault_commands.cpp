// The emulator's vault: a hidden folder under --root with its own password
// (--vault-password). A session opens it with 210; listing (203), moving out
// (205, with progress answers) and deleting (206) need an opened vault.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tools/boxsim/file_common.h"
#include "tools/boxsim/server.h"

namespace boxsim {
namespace {

using namespace files;
namespace fs = std::filesystem;

// Puts one key and value into a new object and passes it through dataArray, the same wrapper the
// progress answers below use; the state, tips and path answers each carry just this one field.
json_object* object1(const char* key, json_object* value)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, key, value);
    return dataArray(o);
}

// The vault path argument `key` resolved for an opened vault. 0 or the error.
int vaultTarget(const Request& req, const SessionContext& ctx, const char* key, std::string& boxPath,
                std::string& real)
{
    // The lock is checked before the path is even read, so a session without an opened vault gets
    // kErrVaultLocked for any path; only an opened session can get kErrPathRefused for a path
    // outside the vault.
    if (!vaultOpenFor(ctx.token))
        return kErrVaultLocked;
    boxPath = getString(req.data0, key);
    if (!inVault(boxPath))
        return kErrPathRefused;
    // The code from resolvePath is passed on as it is, so callers can tell a locked vault, a
    // refused path and an unresolvable path apart by the code alone.
    return serverBox().resolvePath(boxPath, real);
}

// Creates the vault folder when it is missing; an existing folder only makes mkdir fail, and the
// result is not checked, so this can run before each answer that names the vault.
void ensureVaultFolder()
{
    std::string real;
    if (serverBox().resolvePath(vaultPath(), real) == 0)
        ::mkdir(real.c_str(), 0700);
}

void vaultState(const Request& req, Connection& conn)
{
    ensureVaultFolder();
    // The status is the configured vaultState, not the result of vaultOpenFor, so every session
    // gets the same value whether or not it opened the vault.
    conn.answer(req, 0, object1("status", json_object_new_int(serverBox().config().vaultState)));
}

void vaultLogin(const Request& req, SessionContext& ctx, Connection& conn)
{
    // The log line carries the peer's address, never the password that was tried.
    if (getString(req.data0, "password") != options().vaultPassword) {
        serverBox().log("vault: wrong password from %s", req.peerAddress.c_str());
        conn.answer(req, kErrWrongPassword);
        return;
    }
    ensureVaultFolder();
    // Opening is tied to this session's token; vaultTarget here and the web server's vault check
    // both test that same token with vaultOpenFor.
    openVault(ctx.token);
    serverBox().log("vault: opened for %s", req.peerAddress.c_str());
    conn.answer(req, 0);
}

void vaultListing(const Request& req, SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = vaultTarget(req, ctx, "path", boxPath, real);
    // The error code goes to answerFolder as well, so this handler sends no answer of its own.
    answerFolder(req, conn, rc, real, boxPath);
    // The fault: once the count runs out the vault closes; the next listing
    // finds it locked.
    if (rc == 0 && options().vaultCloseAfter.load() > 0 && --options().vaultCloseAfter == 0) {
        // Only successful listings count down: with the counter at 2, a locked or refused listing
        // leaves it at 2, and the second good listing closes the vault.
        closeVault();
        serverBox().log("vault: closed after its listings");
    }
}

// moveOut sends status 1 after each file it counts and status 2 once at the end, each answer
// carrying byte counts and file counts side by side.
json_object* moveProgress(int seq, int status, int64_t done, int64_t total, int num, int doneNum)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "seq", json_object_new_int(seq));
    json_object_object_add(o, "status", json_object_new_int(status));
    json_object_object_add(o, "finished_size", json_object_new_int64(done));
    json_object_object_add(o, "total_size", json_object_new_int64(total));
    json_object_object_add(o, "total_num", json_object_new_int(num));
    json_object_object_add(o, "finished_num", json_object_new_int(doneNum));
    return dataArray(o);
}

// Moves one vault entry into the target folder, answering per file moved.
void moveOut(const Request& req, SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = vaultTarget(req, ctx, "encrypt_file_path", boxPath, real);
    std::string desBox = getString(req.data0, "des_path");
    std::string desReal;
    if (rc == 0)
        rc = inVault(desBox) ? kErrPathRefused : serverBox().resolvePath(desBox, desReal);
    std::error_code ec;
    if (rc == 0 && !fs::exists(real, ec))
        rc = kErrPathNotExist;
    // des_path is the entry's full new path: an entry already there is never
    // replaced, and the folder it goes into must exist.
    fs::path target = fs::path(desReal);
    // symlink_status is used so that a dangling symlink at the destination still counts as an
    // entry already there.
    if (rc == 0 && fs::exists(fs::symlink_status(target, ec)))
        rc = kErrPathExists;
    else if (rc == 0 && !fs::is_directory(target.parent_path(), ec))
        rc = kErrPathNotExist;
    if (rc != 0) {
        conn.answer(req, rc);
        return;
    }
    // seq is echoed in every progress answer, so the client can match them to its request.
    int seq = static_cast<int>(getInt(req.data0, "seq", 0));
    std::vector<fs::path> files;
    int64_t total = 0;
    // Only regular files are counted and reported; subfolders and other entries add nothing to the
    // counts but still move with the single rename.
    if (fs::is_directory(real, ec)) {
        for (const auto& de : fs::recursive_directory_iterator(real, ec))
            if (de.is_regular_file(ec))
                files.push_back(de.path());
    } else {
        files.push_back(real);
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
        total += static_cast<int64_t>(fs::file_size(f, ec));
    int64_t done = 0;
    int num = static_cast<int>(files.size());
    // Progress is reported before anything moves. For example, files of 10, 20 and 30 bytes give
    // answers of 10/60, 30/60 and 60/60 with finished_num 1, 2 and 3, and then the rename and a
    // final status 2 of 60/60.
    for (int i = 0; i < num; ++i) {
        done += static_cast<int64_t>(fs::file_size(files[static_cast<size_t>(i)], ec));
        if (options().copyDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options().copyDelayMs));
        // A failed answer ends the handler before the rename, so the entry stays in the vault.
        if (conn.answer(req, 0, moveProgress(seq, 1, done, total, num, i + 1)) != 0)
            return;
    }
    // The whole entry moves in one rename, which cannot cross filesystems; any error is answered
    // with kErrBadRequest.
    fs::rename(real, target, ec);
    if (ec) {
        conn.answer(req, kErrBadRequest);
        return;
    }
    serverBox().log("vault: moved %s out (%d files)", boxPath.c_str(), num);
    conn.answer(req, 0, moveProgress(seq, 2, total, total, num, num));
}

void vaultDelete(const Request& req, SessionContext& ctx, Connection& conn)
{
    std::string boxPath;
    std::string real;
    int rc = vaultTarget(req, ctx, "path", boxPath, real);
    std::error_code ec;
    // Only entries inside the vault can be deleted, never the vault folder itself.
    if (rc == 0 && boxPath == vaultPath())
        rc = kErrPathRefused;
    if (rc == 0 && !fs::exists(real, ec))
        rc = kErrPathNotExist;
    // remove_all returns how many entries it removed; a count of 0 after the existence check means
    // nothing was removed.
    if (rc == 0 && fs::remove_all(real, ec) == 0)
        rc = kErrBadRequest;
    conn.answer(req, rc);
}

Registrar reg([](Registry& r) {
    // The state, tips and path handlers ignore the session, so they answer even while the vault is
    // locked.
    r.addHandler(207, [](const Request& req, SessionContext&, Connection& c) { vaultState(req, c); });
    r.addHandler(210, vaultLogin);
    r.addHandler(214, [](const Request& req, SessionContext&, Connection& c) {
        c.answer(req, 0, object1("tips", json_object_new_string(options().vaultTips.c_str())));
    });
    r.addHandler(215, [](const Request& req, SessionContext&, Connection& c) {
        // The folder is created before its path is sent, so the path in the answer exists.
        ensureVaultFolder();
        c.answer(req, 0, object1("path", json_object_new_string(vaultPath().c_str())));
    });
    r.addHandler(203, vaultListing);
    r.addHandler(205, moveOut);
    r.addHandler(206, vaultDelete);
});

}  // namespace
}  // namespace boxsim
