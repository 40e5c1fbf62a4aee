// The check both service tabs make before showing their service: ask the
// box whether the service is on and, when it is off, ask the person whether
// to switch it on. The box calls run as window jobs; the question and the
// failure box open on the window's thread.
#pragma once

#include <functional>

#include "platform/ui/ui_kit.h"

namespace views {

struct ServiceSwitch {
    bool (*get)(int& state);  // the box's answer; false when it could not be asked
    bool (*set)();            // switches the service on
    const char* questionKey;
    const char* questionKey2;
    const char* failKey;
};

enum class ServiceCheck {
    Declined,     // the person said no; the main window is sent back to the folder tab
    On,           // on already, or the box could not be asked (taken as on)
    SwitchedOn,   // switched on now
    SwitchFailed  // the box refused to switch; the failure box was shown
};

// Runs the check for the window's view; `done` runs on the window's thread,
// and only while the window lives.
void CheckService(ui::WindowImplBase* window, const ServiceSwitch& sw, std::function<void(ServiceCheck)> done);

}  // namespace views
