// A box fresh from the factory: --disk-not-ready N makes the box offer N
// disks that are not bound yet. Until one is bound (131) the disk binding
// (130) answers "BindStatus" 0 with the offered disks and the storage
// description (100) lists no disk. Setting the administrator password (66)
// is answered here too.
#include <mutex>
#include <set>

#include "tools/boxsim/file_common.h"
#include "tools/boxsim/server.h"

namespace boxsim::files {

namespace {

constexpr int kMaxOfferedDisks = 8;
// Sizes in megabytes, as this box reports them in the binding answer.
constexpr int kDiskMb = 953869;  // a 1 TB disk
constexpr int kDiskFreeMb = 953000;

std::mutex g_lock;
int g_offered = 0;
std::set<std::string> g_bound;

std::string diskName(int index) { return "disk" + std::to_string(index + 1); }

void onDiskBinding(const Request& req, SessionContext&, Connection& conn)
{
    json_object* o = json_object_new_object();
    json_object* list = json_object_new_array();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        json_object_object_add(o, "BindStatus", json_object_new_int(g_offered == 0 || !g_bound.empty() ? 1 : 0));
        for (int i = 0; i < g_offered; ++i) {
            json_object* d = json_object_new_object();
            json_object_object_add(d, "disk_name", json_object_new_string(diskName(i).c_str()));
            json_object_object_add(d, "diskSize", json_object_new_int(kDiskMb));
            json_object_object_add(d, "diskAvSize", json_object_new_int(kDiskFreeMb));
            json_object_object_add(d, "deviceSize", json_object_new_int(kDiskMb));
            json_object_array_add(list, d);
        }
    }
    json_object_object_add(o, "BindDiskInfo", list);
    // This answer's "data" is the object itself.
    conn.answer(req, 0, o);
}

void onBindDisk(const Request& req, SessionContext&, Connection& conn)
{
    const std::string name = getString(req.data0, "diskName");
    int rc = kErrBadRequest;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (int i = 0; i < g_offered; ++i) {
            if (diskName(i) == name) {
                g_bound.insert(name);
                rc = 0;
            }
        }
    }
    conn.answer(req, rc);
}

void onSetAdminPassword(const Request& req, SessionContext&, Connection& conn)
{
    const bool given = !getString(req.data0, "password").empty();
    serverBox().log("administrator password %s", given ? "set" : "refused: empty");
    conn.answer(req, given ? 0 : kErrBadRequest);
}

Registrar reg([](Registry& r) {
    r.addHandler(130, onDiskBinding);
    r.addHandler(131, onBindDisk);
    r.addHandler(66, onSetAdminPassword);
    r.addOption({"--disk-not-ready",
                 "the box offers this many disks that are not bound yet (disk1, disk2, ...); "
                 "the storage lists no disk until one is bound (command 131)",
                 true, [](const std::string& v) {
                     if (v.size() != 1 || v[0] < '1' || v[0] > '0' + kMaxOfferedDisks) return false;
                     g_offered = v[0] - '0';
                     return true;
                 }});
});

}  // namespace

bool disksReady()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_offered == 0 || !g_bound.empty();
}

}  // namespace boxsim::files
