// The sleep inhibitor the transfer workers hold while a task runs: a child
// process held while awake is wanted, ended when sleep is allowed, and
// nothing at all when the command is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sleep_inhibit.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;

namespace {

std::string makeScript(const testsupport::TempDir& dir, const std::string& body)
{
    std::string path = dir.file("inhibit.sh");
    testsupport::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Guards against blocking sleep with the wrong request, or for ever: the
// child asks for a sleep block, ties itself to this process, and is gone
// once sleep is allowed again.
TEST(SleepInhibit, HeldWhileAwakeAndGoneAfter)
{
    testsupport::TempDir dir;
    // Records its arguments, then becomes the command it was given.
    std::string script = makeScript(dir, "echo \"$@\" > " + dir.file("args") + "\nshift 4\nexec \"$@\"\n");
    platform::SleepInhibitor inhibitor(script, "test");
    inhibitor.keepAwake();
    int pid = inhibitor.heldPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readFile(dir.file("args")).empty(); }, 5s));
    std::string args = testsupport::readFile(dir.file("args"));
    EXPECT_NE(args.find("--what=sleep"), std::string::npos) << args;
    EXPECT_NE(args.find("--mode=block"), std::string::npos) << args;
    EXPECT_NE(args.find("tail --pid=" + std::to_string(::getpid()) + " -f /dev/null"), std::string::npos) << args;
    inhibitor.keepAwake();
    EXPECT_EQ(inhibitor.heldPid(), pid);
    inhibitor.allowSleep();
    EXPECT_EQ(inhibitor.heldPid(), 0);
    EXPECT_NE(::kill(pid, 0), 0);
}

// Guards against spawning a process per task where the inhibitor cannot
// work (no logind): a failed child is not tried again until sleep was
// allowed once.
TEST(SleepInhibit, FailedChildIsNotRetriedWhileBusy)
{
    testsupport::TempDir dir;
    std::string script = makeScript(dir, "echo run >> " + dir.file("runs") + "\nexit 1\n");
    platform::SleepInhibitor inhibitor(script, "test");
    inhibitor.keepAwake();
    ASSERT_TRUE(testsupport::waitUntil([&] { return inhibitor.heldPid() == 0; }, 5s));
    inhibitor.keepAwake();
    inhibitor.keepAwake();
    EXPECT_EQ(lines(testsupport::readFile(dir.file("runs"))), 1u);
    inhibitor.allowSleep();
    inhibitor.keepAwake();
    ASSERT_TRUE(testsupport::waitUntil([&] { return lines(testsupport::readFile(dir.file("runs"))) == 2; }, 5s));
}

class MissingCommand : public ::testing::TestWithParam<const char*> {};

// Guards against a missing inhibitor stopping the transfers: nothing is held
// and nothing fails.
TEST_P(MissingCommand, NothingIsHeld)
{
    platform::SleepInhibitor inhibitor(GetParam(), "test");
    inhibitor.keepAwake();
    EXPECT_EQ(inhibitor.heldPid(), 0);
    inhibitor.allowSleep();
    EXPECT_EQ(inhibitor.heldPid(), 0);
}
INSTANTIATE_TEST_SUITE_P(SleepInhibit, MissingCommand,
                         ::testing::Values("", "/nonexistent/inhibit", "no-such-inhibit-command-xyz"));

}  // namespace
