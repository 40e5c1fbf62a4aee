// Administration commands of the emulated box that the client issues:
// firmware version (52), update identity (54), administrator password state (68).
#include "tools/boxsim/box_core.h"

namespace {

using namespace boxsim;

// Answers the configured fwVersion as the only element of "data", with header error 0; dataArray
// takes the object and answer takes the array, so nothing is freed here.
void onFwVersion(const Request& req, SessionContext&, Connection& conn)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "fw_version", json_object_new_string(core().config().fwVersion.c_str()));
    conn.answer(req, 0, dataArray(o));
}

void onOtaInfo(const Request& req, SessionContext&, Connection& conn)
{
    // Every member comes from the configuration, which is only changed before the server starts;
    // "time" is always 0.
    const Config& c = core().config();
    json_object* o = json_object_new_object();
    json_object_object_add(o, "customCode", json_object_new_string(c.customCode.c_str()));
    json_object_object_add(o, "versionCode", json_object_new_string(c.versionCode.c_str()));
    json_object_object_add(o, "mac", json_object_new_string(c.mac.c_str()));
    json_object_object_add(o, "version_flag", json_object_new_int(c.versionFlag));
    json_object_object_add(o, "time", json_object_new_int(0));
    conn.answer(req, 0, dataArray(o));
}

void onPasswordStatus(const Request& req, SessionContext&, Connection& conn)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "status", json_object_new_int(core().config().adminPasswordStatus));
    conn.answer(req, 0, dataArray(o));
}

// The default needsSession is kept, so the core checks the session token before any of these three
// handlers runs; this setup runs in main before the command line is parsed.
Registrar reg([](Registry& r) {
    r.addHandler(52, onFwVersion);
    r.addHandler(54, onOtaInfo);
    r.addHandler(68, onPasswordStatus);
});

}  // namespace
