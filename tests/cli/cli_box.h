// Fixture for the command-line tests: one zelvik-boxsim on a loopback
// address of its own with a small sample tree, and a runner that starts
// ombrix-cli as a separate program with a bounded run time and returns what
// a user sees: exit status, stdout and stderr.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace clitest {

using namespace std::chrono_literals;

inline constexpr const char* kPassword = "cli-Pass-42";
inline constexpr const char* kVaultPassword = "vault-Pass-7";

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Owns a parsed JSON document.
struct Json {
    explicit Json(const std::string& text) : root(json_tokener_parse(text.c_str())) {}
    ~Json() { json_object_put(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    json_object* get(const char* key) const
    {
        json_object* v = nullptr;
        return root && json_object_object_get_ex(root, key, &v) ? v : nullptr;
    }
    json_object* root;
};

inline std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Sets an environment variable for its lifetime (children inherit it).
class ScopedVar {
public:
    ScopedVar(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVar()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

class CliBox : public ::testing::Test {
protected:
    // Each suite picks its own address from 127.0.0.210-239.
    virtual const char* address() const = 0;
    virtual std::vector<std::string> boxArgs() const { return {}; }

    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_root.path() + "/disk1/docs/deep/er");
        fs::create_directories(m_root.path() + "/disk1/pics");
        fs::create_directories(m_root.path() + "/.vault/secret");
        testsupport::writeFile(m_root.path() + "/disk1/docs/readme.txt", "hello from the box\n");
        testsupport::writeFile(m_root.path() + "/disk1/docs/deep/er/nested.txt", "nested\n");
        testsupport::writeFile(m_root.path() + "/disk1/pics/a.jpg", std::string(70000, 'j'));
        testsupport::writeFile(m_root.path() + "/.vault/secret/plan.txt", "vault content\n");
        ASSERT_TRUE(startBox()) << boxLog();
    }

    // The first start lets the box pick its port; a restart asks for that
    // port again, as the queue and the commands in a test keep using it.
    bool startBox(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--address",        address(),
                                         "--port",           std::to_string(m_port),
                                         "--root",           m_root.path(),
                                         "--password",       kPassword,
                                         "--discovery-port", std::to_string(m_discoveryPort),
                                         "--vault-password", kVaultPassword,
                                         "--vault-tips",     "the usual",
                                         "--fw-version",     "V7.1.2-cli",
                                         "--func-mask",      std::to_string(1u << 18)};
        for (const auto& a : boxArgs()) args.push_back(a);
        for (const auto& a : extra) args.push_back(a);
        // A log of its own per start, so a restart waits for the new box.
        m_box = std::make_unique<testsupport::ChildProcess>();
        const std::string log = m_logs.file("box" + std::to_string(++m_starts) + ".log");
        m_port = m_box->startOnPort(testsupport::binPath("zelvik-boxsim"), args, log,
                                    std::string("zelvik-boxsim listening on ") + address() + ":", m_port);
        return m_port != 0;
    }

    void restartBox(const std::vector<std::string>& extra)
    {
        m_box->stop();
        m_box.reset();
        ASSERT_TRUE(startBox(extra)) << boxLog();
    }

    // Runs ombrix-cli against the box with the given global options first.
    CliResult cliWith(const std::vector<std::string>& global, const std::vector<std::string>& args,
                      int limitSeconds = 60)
    {
        std::string cmd = "cd " + shellQuote(m_work.path()) +
                          " && OMBRIX_DISCOVERY_PORT=" + std::to_string(m_discoveryPort) +
                          " OMBRIX_BROADCAST_ADDRESS=127.255.255.255 timeout -s KILL " + std::to_string(limitSeconds) +
                          " " + shellQuote(testsupport::binPath("ombrix-cli"));
        for (const auto& a : global) cmd += " " + shellQuote(a);
        for (const auto& a : args) cmd += " " + shellQuote(a);
        const std::string errFile = m_logs.file("stderr.txt");
        // No terminal on stdin: the CLI would ask for a missing password there.
        cmd += " </dev/null 2>" + shellQuote(errFile);
        CliResult r;
        r.status = testsupport::runCommand(cmd, &r.out);
        r.err = testsupport::readFile(errFile);
        return r;
    }

    std::vector<std::string> global(bool json = false, const std::string& password = kPassword) const
    {
        std::vector<std::string> g = {"--host",     address(), "--port",     std::to_string(m_port),
                                      "--password", password,  "--data-dir", m_data.path()};
        if (json) g.push_back("--json");
        return g;
    }

    CliResult cli(const std::vector<std::string>& args, bool json = false, int limitSeconds = 60)
    {
        return cliWith(global(json), args, limitSeconds);
    }

    std::string real(const std::string& boxPath) const { return m_root.path() + boxPath; }
    std::string boxLog() const { return m_box ? m_box->output() : std::string(); }

    testsupport::TempDir m_root;
    testsupport::TempDir m_data;
    testsupport::TempDir m_work;
    testsupport::TempDir m_logs;
    int m_port = 0;
    int m_starts = 0;
    int m_discoveryPort = testsupport::freeUdpPort();
    std::unique_ptr<testsupport::ChildProcess> m_box;
};

}  // namespace clitest
