// Session commands of the emulated box: protocol text, login, logout,
// service ports, function mask, status and the status-listener registration.
#include <algorithm>
#include <thread>

#include "tools/boxsim/box_core.h"

namespace {

using namespace boxsim;

// The new object takes over value; the caller owns the returned object until it is added
// elsewhere.
json_object* object1(const char* key, json_object* value)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, key, value);
    return o;
}

// Compares without an early exit, so the time taken says nothing about the password.
bool sameSecret(const std::string& a, const std::string& b)
{
    // The loop runs over the longer length with the shorter side padded by zeros, and a length
    // mismatch alone sets diff: "ab" against "abc" runs three rounds and returns false.
    size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

void onVersion(const Request& req, SessionContext&, Connection& conn)
{
    // The answer is a one-element array holding the configured version under "ver".
    conn.answer(req, 0, dataArray(object1("ver", json_object_new_string(core().config().version.c_str()))));
}

void onLogin(const Request& req, SessionContext&, Connection& conn)
{
    const Config& cfg = core().config();
    std::string user = getString(req.data0, "username");
    // The box has one account: a login without a user name (the vault's
    // account check) is checked by the password alone.
    if (user.empty()) user = cfg.username;
    std::string pass = getString(req.data0, "password");
    // A request without data is refused even though user fell back to the configured name; the
    // refusal code comes from the module options.
    if (!req.data0 || user != cfg.username || !sameSecret(pass, cfg.password)) {
        core().log("login: user %s refused from %s", user.c_str(), req.peerAddress.c_str());
        conn.answer(req, core().options().wrongPasswordError);
        return;
    }
    SessionContext ctx;
    ctx.username = user;
    ctx.deviceUuid = getString(req.data0, "deviceUuid");
    ctx.deviceName = getString(req.data0, "deviceName");
    // The session stores the user and the device fields sent, for handlers later served with this
    // token.
    std::string token = core().createSession(ctx);
    core().log("login: user %s from %s (client %s) ok", user.c_str(), req.peerAddress.c_str(), ctx.deviceName.c_str());
    // Each answer element is a one-key object and clients read them by position, so the order
    // matters.
    json_object* data = json_object_new_array();
    json_object_array_add(data, object1("session", json_object_new_string(token.c_str())));
    json_object_array_add(data, object1("ver", json_object_new_string(cfg.version.c_str())));
    json_object_array_add(data, object1("statusFlag", json_object_new_int(1)));
    json_object_array_add(data, object1("funcListFlag", json_object_new_int(1)));
    json_object_array_add(data, object1("databaseSign", json_object_new_int(1)));
    // Elements 5 and 6 may be left out by a box.
    if (!cfg.leanAnswers)
        json_object_array_add(data, object1("deviceId", json_object_new_string(cfg.deviceId.c_str())));
    if (!cfg.tqcVersion.empty() && !cfg.leanAnswers)
        json_object_array_add(data, object1("tqc_ver", json_object_new_string(cfg.tqcVersion.c_str())));
    // The answer goes out on a copy carrying the new token, so its header holds the session the
    // client must use next.
    Request answered = req;
    answered.session = token;
    conn.answer(answered, 0, data);
}

// The logout request carries its token in "data", not in the header.
void onLogout(const Request& req, SessionContext&, Connection& conn)
{
    // Falls back to the header token when data has none; being registered without needsSession,
    // this check takes the place of serve's own.
    std::string token = getString(req.data0, "session", req.session);
    SessionContext ctx;
    if (!core().findSession(token, ctx)) {
        core().log("cmd 3: unknown session");
        conn.answer(req, kErrSessionExpired);
        return;
    }
    core().dropSession(token);
    core().log("logout: user %s", ctx.username.c_str());
    conn.answer(req, 0);
}

void onServices(const Request& req, SessionContext&, Connection& conn)
{
    const Config& cfg = core().config();
    json_object* data = json_object_new_array();
    json_object* cmdPort = json_object_new_object();
    json_object_object_add(cmdPort, "name", json_object_new_string("cmd"));
    // cfg.port holds the bound port because start() overwrites it, so a configured port 0 still
    // reports the real one.
    json_object_object_add(cmdPort, "port", json_object_new_int(cfg.port));
    json_object_array_add(data, cmdPort);
    conn.answer(req, 0, data);
}

// Answers success with no data; used for commands 8 and 14.
void onEmpty(const Request& req, SessionContext&, Connection& conn) { conn.answer(req, 0); }

void onFuncMask(const Request& req, SessionContext&, Connection& conn)
{
    // The function mask goes out under the key statusFlag as a 64-bit integer.
    conn.answer(req, 0, dataArray(object1("statusFlag", json_object_new_int64(core().config().funcMask))));
}

void onStatus(const Request& req, SessionContext&, Connection& conn)
{
    // Always reports status 0 with statusCode 0.
    json_object* o = object1("status", json_object_new_int(0));
    json_object_object_add(o, "statusCode", json_object_new_int(0));
    conn.answer(req, 0, dataArray(o));
}

void onRegisterListener(const Request& req, SessionContext&, Connection& conn)
{
    // The listener address comes from the TCP peer rather than from the request, so the client
    // registers the host it connected from.
    int port = static_cast<int>(getInt(req.data0, "port", 0));
    int flag = static_cast<int>(getInt(req.data0, "statusFlag", 0));
    // A missing port reads as 0 and is refused, as is anything above 65535.
    if (port <= 0 || port > 65535) {
        conn.answer(req, kErrBadRequest);
        return;
    }
    core().setListener(req.peerAddress, port, flag);
    core().log("listener: %s:%d statusFlag %d", req.peerAddress.c_str(), port, flag);
    conn.answer(req, 0);
    int kind = core().options().pushOnRegister;
    if (kind != 0) {
        // The registration is over for the client; push only after it has gone.
        conn.shutdownWrite();
        // This worker waits pushDelayMs before the push.
        std::this_thread::sleep_for(std::chrono::milliseconds(core().options().pushDelayMs));
        json_object* o = object1("status", json_object_new_int(kind));
        json_object_object_add(o, "statusCode", json_object_new_int(0));
        if (kind == 8) json_object_object_add(o, "statusInfo", object1("dataBaseSeq", json_object_new_int(7)));
        if (kind == 32) json_object_object_add(o, "statusInfo", object1("scanStatus", json_object_new_int(1)));
        // The push result goes nowhere; the registration was already answered.
        core().pushStatus(18, 0, o, 2000);
    }
}

// Test hook: {"cmd": n, "seq": s, "error": e, "data": {...}} pushes data to
// the listener with header seq s and header error e (0 when left out).
void onControlPush(const Request& req, SessionContext&, Connection& conn)
{
    // With control off the hook looks like any unknown command.
    if (!core().options().control) {
        conn.answer(req, kErrUnknownCommand);
        return;
    }
    json_object* payload = nullptr;
    if (!req.data0 || !json_object_object_get_ex(req.data0, "data", &payload) ||
        !json_object_is_type(payload, json_type_object)) {
        conn.answer(req, kErrBadRequest);
        return;
    }
    int cmd = static_cast<int>(getInt(req.data0, "cmd", 18));
    int seq = static_cast<int>(getInt(req.data0, "seq", 0));
    int error = static_cast<int>(getInt(req.data0, "error", 0));
    // pushStatus takes over the object it is given while payload still belongs to req.root, which
    // serve releases, so an extra reference is taken first.
    int rc = core().pushStatus(cmd, seq, json_object_get(payload), 2000, error);
    // The push's return code goes back to the test: 0, or one of pushStatus's negative codes.
    conn.answer(req, 0, dataArray(object1("result", json_object_new_int(rc))));
}

// Runs at static initialisation; commands passed false can be used without a session, the rest use
// addHandler's default.
Registrar reg([](Registry& r) {
    r.addHandler(1, onVersion, false);
    r.addHandler(2, onLogin, false);
    r.addHandler(3, onLogout, false);
    r.addHandler(4, onServices, false);
    r.addHandler(8, onEmpty);
    r.addHandler(14, onEmpty);
    r.addHandler(15, onFuncMask);
    r.addHandler(16, onStatus);
    r.addHandler(17, onRegisterListener);
    r.addHandler(kCmdControlPush, onControlPush, false);
});

}  // namespace
