/*
 * Runs the check as two window jobs: first the state query, then the switch, only if the person
 * agrees. Each result is posted back to the window's thread before a box opens or done runs.
 */
#include "UIView/service_check.h"

#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"

namespace views {

namespace {

void askToSwitch(ui::WindowImplBase* window, const ServiceSwitch& sw, std::function<void(ServiceCheck)> done)
{
    if (ShowErrMultiBox(window, GetLangString(sw.questionKey), GetLangString(sw.questionKey2)) != ui::IDOK) {
        platform::PostMessage(window->Handle(), UM_SHOW_FOLDER_TAB, 0, 0);
        done(ServiceCheck::Declined);
        return;
    }
    const ui::HWND handle = window->Handle();
    // Only the handle is captured, and the window is found again from it after the job.
    RunWindowJob("service-switch", [handle, sw, done] {
        const bool on = sw.set();
        PostToWindow(handle, [handle, sw, done, on] {
            if (!on) ShowErrBox(ui::FromHandle(handle), GetLangString(sw.failKey));
            done(on ? ServiceCheck::SwitchedOn : ServiceCheck::SwitchFailed);
        });
    });
}

}  // namespace

void CheckService(ui::WindowImplBase* window, const ServiceSwitch& sw, std::function<void(ServiceCheck)> done)
{
    const ui::HWND handle = window->Handle();
    RunWindowJob("service-state", [handle, sw, done] {
        // Starts at 1, so a get that leaves state untouched counts as on. Only a successful query
        // that answers 0 leads to the question.
        int state = 1;
        const bool asked = sw.get(state);
        PostToWindow(handle, [handle, sw, done, asked, state] {
            if (asked && state == 0) {
                askToSwitch(ui::FromHandle(handle), sw, done);
            } else {
                done(ServiceCheck::On);
            }
        });
    });
}

}  // namespace views
