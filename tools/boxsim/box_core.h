// Emulator internals shared by the core files (server, session and admin
// modules): the session store and the listener registration. Feature modules
// use boxsim.h only.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "tools/boxsim/boxsim.h"

namespace boxsim {

struct CoreOptions {
    int wrongPasswordError = kErrWrongPassword;
    bool control = false;   // accept the private push command (kCmdControlPush)
    int pushOnRegister = 0; // status kind pushed after a listener registers (0: none)
    int pushDelayMs = 200;
};

// Private command of the emulator: push {"cmd", "seq", "data"} to the
// registered listener; the answer's "result" is pushStatus's code.
constexpr int kCmdControlPush = 9900;

class BoxCore : public Box {
public:
    CoreOptions& options() { return m_options; }

    // Issues a fresh random token for `ctx` and remembers it.
    std::string createSession(SessionContext ctx);
    // Fills `ctx` for `token`; false when the box never issued it (or it ended).
    bool findSession(const std::string& token, SessionContext& ctx) const;
    void dropSession(const std::string& token);
    size_t sessionCount() const;

    void setListener(const std::string& address, int port, int statusFlag);

protected:
    mutable std::mutex m_lock;
    std::map<std::string, SessionContext> m_sessions;
    std::string m_listenerAddress;
    int m_listenerPort = 0;
    int m_listenerFlag = 0;
    CoreOptions m_options;
};

BoxCore& core();

// Shared parsing helper for option values.
bool parseIntOption(const std::string& v, long long lo, long long hi, long long& out);

}  // namespace boxsim
