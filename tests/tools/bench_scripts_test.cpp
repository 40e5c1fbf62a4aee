// The shared set-up of the bench and picture scripts (bench/lib.sh) with the
// build folder given as an absolute path and as a relative one, and a box
// emulator that cannot start, which must be named. The box runs on
// 127.0.0.174.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct ScriptRun {
    int status = -1;
    std::string output;
};

// Runs `body` in bash at the top of the source tree after sourcing the
// shared set-up, at most 120 s.
ScriptRun runWithLib(const std::string& body)
{
    testsupport::TempDir dir;
    const std::string script = dir.file("run.sh");
    testsupport::writeFile(
        script, "set -euo pipefail\ncd \"" + testsupport::sourcePath("") + "\"\nsource bench/lib.sh\n" + body + "\n");
    const std::string log = dir.file("out.log");
    ScriptRun run;
    run.status = std::system(("timeout 120 bash " + script + " >" + log + " 2>&1").c_str());
    run.output = testsupport::readFile(log);
    return run;
}

std::string buildFolder() { return fs::path(testsupport::binPath("zelvik-boxsim")).parent_path().parent_path(); }

TEST(BenchScripts, TheBoxStartsWithAnAbsoluteOrARelativeBuildFolder)
{
    const std::string absolute = buildFolder();
    const std::string relative = fs::relative(absolute, testsupport::sourcePath("")).string();
    for (const std::string& build : {absolute, relative}) {
        const ScriptRun run = runWithLib("BUILD='" + build +
                                         "'\nbench_build zelvik-boxsim\n"
                                         "start_view_box 127.0.0.174 02:00:5e:10:01:74\necho \"box on $BOX_PORT\"");
        EXPECT_EQ(run.status, 0) << build << "\n" << run.output;
        EXPECT_NE(run.output.find("box on "), std::string::npos) << build << "\n" << run.output;
    }
}

TEST(BenchScripts, AMissingEmulatorIsNamed)
{
    const ScriptRun run = runWithLib("BIN=/nonexistent/bin\nstart_view_box 127.0.0.174 02:00:5e:10:01:74");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("/nonexistent/bin/zelvik-boxsim"), std::string::npos) << run.output;
}

}  // namespace
