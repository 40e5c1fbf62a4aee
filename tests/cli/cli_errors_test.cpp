// ombrix-cli's failures: a missing path, a wrong password, an unreachable
// host and bad command lines end with a non-zero status and one line on
// stderr (and a JSON document saying so), never a crash or a hang.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli/cli_box.h"

using clitest::CliBox;
using clitest::CliResult;
using clitest::Json;

namespace {

class ErrorBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.212"; }
    void SetUp() override
    {
        CliBox::SetUp();
        testsupport::writeFile(m_work.file("local.txt"), "local\n");
    }
};

struct ErrorCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* errHas;
};

class FailingCommand : public ErrorBox, public ::testing::WithParamInterface<ErrorCase> {};

bool oneLine(const std::string& err) { return !err.empty() && err.find('\n') == err.size() - 1; }

// Fault: an error reported as success, a stack of library log lines instead
// of one message, or a JSON user left without a document.
TEST_P(FailingCommand, FailsWithOneLine)
{
    const ErrorCase& c = GetParam();
    for (bool json : {false, true}) {
        const CliResult r = cli(c.args, json);
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        EXPECT_TRUE(oneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        if (json) {
            Json doc(r.out);
            ASSERT_NE(doc.root, nullptr) << r.out;
            EXPECT_FALSE(json_object_get_boolean(doc.get("ok")));
            EXPECT_NE(std::string(json_object_get_string(doc.get("error"))).find(c.errHas), std::string::npos);
        }
    }
}

const ErrorCase kErrorCases[] = {
    {"ls_missing", {"ls", "/disk1/nowhere"}, 1, "path does not exist"},
    {"stat_missing", {"stat", "/disk1/docs/none.txt"}, 1, "path does not exist"},
    {"rm_missing", {"rm", "/disk1/docs/none.txt"}, 1, "path does not exist"},
    {"get_missing", {"get", "/disk1/none.bin"}, 1, "path does not exist"},
    {"mv_missing", {"mv", "/disk1/none", "/disk1/other"}, 1, "path does not exist"},
    {"put_missing_local", {"put", "/no/such/local/file", "/disk1"}, 1, "no such file"},
    {"put_missing_remote", {"put", "local.txt", "/disk1/absent"}, 1, "path does not exist"},
    {"unknown_command", {"frobnicate"}, 2, "unknown command"},
    {"bad_sort", {"ls", "/disk1", "--sort", "9"}, 2, "--sort"},
    {"bad_page", {"ls", "/disk1", "--page", "x"}, 2, "--page"},
    {"ls_unknown_option", {"ls", "--colour"}, 2, "unknown option"},
    {"mv_one_arg", {"mv", "/disk1/docs"}, 2, "SRC and DST"},
    {"rm_storage", {"rm", "/disk1"}, 2, "storage"},
    {"queue_bad", {"queue", "explode"}, 2, "queue"},
    {"vault_bad", {"vault", "open-sesame"}, 2, "vault"},
};

INSTANTIATE_TEST_SUITE_P(Errors, FailingCommand, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Fault: a wrong password that lists anyway, or shows up in the output.
TEST_F(ErrorBox, WrongPasswordIsRefusedAndNeverPrinted)
{
    const CliResult r = cliWith(global(true, "Wrong-Secret-1"), {"ls", "/disk1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot log in"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Wrong-Secret-1"), std::string::npos);
    EXPECT_EQ(r.out.find("Wrong-Secret-1"), std::string::npos);
    EXPECT_EQ(r.out.find("readme"), std::string::npos);
}

// Fault: the password file's line ending taken as part of the password.
TEST_F(ErrorBox, PasswordFileReadsTheFirstLine)
{
    testsupport::writeFile(m_logs.file("pw"), std::string(clitest::kPassword) + "\r\nsecond line\n");
    const CliResult r = cliWith({"--host", address(), "--port", std::to_string(m_port), "--password-file",
                                 m_logs.file("pw"), "--data-dir", m_data.path()},
                                {"ls", "/disk1/docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("readme.txt"), std::string::npos);
}

// Fault: a command that hangs on a box that is not there. The run is killed
// after 60 s; exit 137 would mean it hung.
TEST_F(ErrorBox, UnreachableHostFailsInBoundedTime)
{
    const int deadPort = testsupport::freeTcpPort("127.0.0.213");
    const CliResult r = cliWith(
        {"--host", "127.0.0.213", "--port", std::to_string(deadPort), "--password", "x", "--data-dir", m_data.path()},
        {"ls", "/"}, 60);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("cannot log in to 127.0.0.213"), std::string::npos) << r.err;
}

// A switched-off box on loopback: a listener that never accepts, its
// backlog filled, so further SYNs get no answer at all.
class DeafBox {
public:
    explicit DeafBox(const char* address)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 0) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_addr = a;
        for (int i = 0; i < 4; ++i) m_fillers.push_back(connectNonBlocking());
    }
    ~DeafBox()
    {
        for (int fd : m_fillers) ::close(fd);
        ::close(m_listen);
    }
    DeafBox(const DeafBox&) = delete;
    DeafBox& operator=(const DeafBox&) = delete;
    int port() const { return m_port; }
    // True when a new connect gets no answer within a second.
    bool deaf()
    {
        const int fd = connectNonBlocking();
        pollfd p{fd, POLLOUT, 0};
        const bool silent = ::poll(&p, 1, 1000) == 0;
        ::close(fd);
        return silent;
    }

private:
    int connectNonBlocking()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&m_addr), sizeof m_addr);
        return fd;
    }
    int m_listen = -1;
    int m_port = 0;
    sockaddr_in m_addr{};
    std::vector<int> m_fillers;
};

// Fault: a box that answers no SYN held `info` for minutes. Each connect is
// bounded, and the whole login gives up with a clear message; a kill at 35 s
// (status 137) would mean it still hangs.
TEST_F(ErrorBox, SwitchedOffBoxFailsWithinBound)
{
    DeafBox deaf("127.0.0.217");
    ASSERT_NE(deaf.port(), 0);
    ASSERT_TRUE(deaf.deaf()) << "the listener still answers SYNs";
    const CliResult r = cliWith(
        {"--host", "127.0.0.217", "--port", std::to_string(deaf.port()), "--password", "x", "--data-dir", m_data.path()},
        {"info"}, 35);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("cannot log in to 127.0.0.217"), std::string::npos) << r.err;
}

// Fault: a box that stops answering mid-command leaves the user waiting.
TEST_F(ErrorBox, BoxThatClosesWithoutAnswerFails)
{
    restartBox({"--close-before-prefix", "--fault-cmd", "101"});
    const CliResult r = cli({"ls", "/disk1/docs"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
}

TEST_F(ErrorBox, HelpOnEveryLevel)
{
    CliResult r = cliWith({}, {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* c :
         {"discover", "info", "df", "ls", "stat", "mkdir", "mv", "cp", "rm", "find", "get", "put", "queue", "vault"}) {
        EXPECT_NE(r.out.find(std::string("  ") + c + " "), std::string::npos) << c;
        const CliResult sub = cliWith({}, {c, "--help"});
        EXPECT_EQ(sub.status, 0) << c;
        EXPECT_NE(sub.out.find(std::string("usage: ombrix-cli [global options] ") + c), std::string::npos) << sub.out;
    }
    r = cliWith({}, {});
    EXPECT_EQ(r.status, 2);
}

// Fault: --bind-code silently ignored and another box used, or a hang when
// the cloud cannot be reached.
TEST_F(ErrorBox, BindCodeWithoutReachableCloudSaysSo)
{
    const std::string closed = std::to_string(testsupport::freeTcpPort());
    clitest::ScopedVar web("OMBRIX_WEB_SERVICE_URL", "https://127.0.0.1:" + closed);
    clitest::ScopedVar fallback("OMBRIX_WEB_SERVICE_FALLBACK_IP", "127.0.0.1:" + closed);
    const CliResult r = cliWith({"--bind-code", "ABC123", "--data-dir", m_data.path()}, {"ls", "/"}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bind code ABC123"), std::string::npos) << r.err;
}

}  // namespace
