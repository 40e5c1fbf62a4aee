// discover: starts the client service with discovery towards one broadcast
// address and lists the boxes that answered within the given time.
#include <chrono>
#include <thread>

#include "base/settings.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "facade/zel_facade.h"

namespace cli {

int cmdDiscover(Context& ctx, const std::vector<std::string>& args)
{
    ParsedArgs p;
    // The seconds option and the broadcast option each take a value; any positional argument is a
    // usage error.
    if (!parseArgs(ctx, "discover", args, {{"--seconds", true}, {"--broadcast", true}}, p)) return kExitUsage;
    if (!p.positional.empty()) return ctx.fail("discover: takes no arguments", kExitUsage);
    // The wait defaults to 3 seconds; parseInt rejects anything outside 1 to 600 or not a whole
    // decimal number.
    long long seconds = 3;
    if (p.has("--seconds") && !parseInt(p.value("--seconds"), 1, 600, seconds))
        return ctx.fail("discover: --seconds needs a number from 1 to 600", kExitUsage);
    // An explicit --broadcast gives exactly one target; otherwise every address
    // zel_getBroadcastAddresses returns is used.
    std::vector<std::string> targets;
    if (p.has("--broadcast"))
        targets = {p.value("--broadcast")};
    else
        targets = zel_getBroadcastAddresses();
    if (targets.empty()) return ctx.fail("discover: no broadcast address (give --broadcast ADDR)");
    if (!zel_startTQServiceOn(targets)) return ctx.fail("discover: cannot start discovery towards " + targets.front());
    // The whole wait is slept out, then the answers gathered so far are taken once and the service
    // is shut down straight after.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ZelDeviceList boxes = zel_lanDevices();
    zel_shutdownTQService();

    json_object* arr = json_object_new_array();
    // Only the first target is recorded, even when several broadcast addresses were used.
    json_object_object_add(ctx.doc.root, "broadcast", json_object_new_string(targets.front().c_str()));
    json_object_object_add(ctx.doc.root, "boxes", arr);
    for (const ZelDevicePtr& d : boxes) {
        json_object* o = json_object_new_object();
        json_object_object_add(o, "name", json_object_new_string(d->name.c_str()));
        json_object_object_add(o, "host", json_object_new_string(d->host.c_str()));
        json_object_object_add(o, "mac", json_object_new_string(d->mac.c_str()));
        json_object_object_add(o, "model", json_object_new_string(d->deviceType.c_str()));
        json_object_object_add(o, "device_id", json_object_new_string(d->deviceId.c_str()));
        // A box reporting port 0 is listed with 13111, the same default as GlobalOptions::port.
        json_object_object_add(o, "port", json_object_new_int(d->servicePort ? d->servicePort : 13111));
        json_object_array_add(arr, o);
        ctx.line(d->host + "  " + d->name + "  " + d->deviceType + "  " + d->mac);
    }
    // No answer is still a success and gives kExitOk, with an empty "boxes" array in JSON.
    if (boxes.empty()) ctx.line("no box answered within " + std::to_string(seconds) + " s");
    return kExitOk;
}

}  // namespace cli
