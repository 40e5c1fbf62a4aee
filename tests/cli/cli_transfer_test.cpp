// get and put through the transfer queues against zelvik-boxsim: files and
// folders both ways, awkward names, and a box that cuts the stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_box.h"

using clitest::CliBox;
using clitest::CliResult;
using clitest::Json;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The partial file of a download in `folder`, empty when there is none.
std::string partialIn(const std::string& folder)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".ombrix-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tqc") == 0)
            return e.path().string();
    }
    return {};
}

class TransferBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.214"; }
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Fault: a download that lands elsewhere, truncated, or reported before it
// is complete.
TEST_F(TransferBox, GetFileAndFolderInBothForms)
{
    const std::string big = pattern(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(testsupport::writeFile(real("/disk1/big.bin"), big));
    CliResult r = cli({"get", "/disk1/big.bin", "-o", m_work.file("t")});
    ASSERT_EQ(r.status, 0) << r.err << boxLog();
    EXPECT_EQ(testsupport::sha256File(m_work.file("t/big.bin")), testsupport::sha256File(real("/disk1/big.bin")));
    EXPECT_NE(r.out.find("got /disk1/big.bin"), std::string::npos) << r.out;

    r = cli({"get", "/disk1/docs", "-o", m_work.file("j")}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(m_work.file("j/docs/readme.txt")), "hello from the box\n");
    EXPECT_EQ(testsupport::readFile(m_work.file("j/docs/deep/er/nested.txt")), "nested\n");
    Json doc(r.out);
    ASSERT_NE(doc.get("files"), nullptr) << r.out;
    EXPECT_EQ(json_object_array_length(doc.get("files")), 2u);
    EXPECT_EQ(json_object_get_int(doc.get("failed")), 0);

    // Done tasks leave the queue.
    r = cli({"queue", "list"}, true);
    EXPECT_NE(r.out.find("\"tasks\":[]"), std::string::npos) << r.out;
}

// Fault: a folder of small files that costs more than one request per file
// (a size query before each range), or a file fetched short.
TEST_F(TransferBox, FolderOfSmallFilesTakesOneRequestPerFile)
{
    constexpr int kFiles = 60;
    fs::create_directories(real("/disk1/many"));
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(testsupport::writeFile(real("/disk1/many/s" + std::to_string(i)), pattern(4096 + i)));
    const CliResult r = cli({"get", "/disk1/many", "-o", m_work.file("m")}, true, 120);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "/many/s" + std::to_string(i);
        EXPECT_EQ(testsupport::sha256File(m_work.file("m" + name)), testsupport::sha256File(real("/disk1" + name)))
            << name;
    }
    const std::string log = boxLog();
    size_t requests = 0;
    for (size_t at = log.find("stream 106 /disk1/many/"); at != std::string::npos;
         at = log.find("stream 106 /disk1/many/", at + 1))
        ++requests;
    EXPECT_EQ(requests, static_cast<size_t>(kFiles)) << log;
    EXPECT_EQ(log.find("[0, 0)"), std::string::npos) << "no size query:\n" << log;
}

// Fault: an upload that leaves the box's copy short, or a folder upload that
// flattens the tree.
TEST_F(TransferBox, PutFileAndFolderInBothForms)
{
    fs::create_directories(m_work.file("up/sub"));
    const std::string data = pattern(2 * 1024 * 1024 + 5);
    ASSERT_TRUE(testsupport::writeFile(m_work.file("up/sub/data.bin"), data));
    ASSERT_TRUE(testsupport::writeFile(m_work.file("up/top.txt"), "top\n"));
    ASSERT_TRUE(testsupport::writeFile(m_work.file("single.txt"), "single\n"));

    CliResult r = cli({"put", "single.txt", "/disk1/docs"});
    ASSERT_EQ(r.status, 0) << r.err << boxLog();
    EXPECT_EQ(testsupport::readFile(real("/disk1/docs/single.txt")), "single\n");

    r = cli({"put", m_work.file("up"), "/disk1"}, true);
    ASSERT_EQ(r.status, 0) << r.err << boxLog();
    EXPECT_EQ(testsupport::sha256File(real("/disk1/up/sub/data.bin")),
              testsupport::sha256File(m_work.file("up/sub/data.bin")));
    EXPECT_EQ(testsupport::readFile(real("/disk1/up/top.txt")), "top\n");
    Json doc(r.out);
    EXPECT_EQ(json_object_get_int(doc.get("failed")), 0) << r.out;

    // A second put of the same file is skipped, not written twice.
    r = cli({"put", "single.txt", "/disk1/docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skipped"), std::string::npos) << r.out;
}

// Fault: names with quotes, spaces or non-ASCII characters mangled on the
// way, in either direction.
TEST_F(TransferBox, AwkwardNamesSurviveTheRoundTrip)
{
    const std::vector<std::string> names = {"it's \"quoted\".txt", "two  spaces here.txt", "Grüße — 文件.txt"};
    fs::create_directories(m_work.file("src"));
    for (const auto& n : names) ASSERT_TRUE(testsupport::writeFile(m_work.file("src/" + n), "content of " + n));
    ASSERT_EQ(cli({"mkdir", "/disk1/Ünïcode 'dir'"}).status, 0);
    std::vector<std::string> put = {"put"};
    for (const auto& n : names) put.push_back(m_work.file("src/" + n));
    put.push_back("/disk1/Ünïcode 'dir'");
    CliResult r = cli(put);
    ASSERT_EQ(r.status, 0) << r.err << boxLog();
    for (const auto& n : names)
        EXPECT_EQ(testsupport::readFile(real("/disk1/Ünïcode 'dir'/" + n)), "content of " + n) << n;

    r = cli({"ls", "/disk1/Ünïcode 'dir'"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc(r.out);
    ASSERT_NE(doc.get("entries"), nullptr) << r.out;
    EXPECT_EQ(json_object_array_length(doc.get("entries")), names.size());
    EXPECT_NE(r.out.find("Grüße — 文件.txt"), std::string::npos) << "UTF-8 kept unescaped-equal: " << r.out;

    r = cli({"stat", "/disk1/Ünïcode 'dir'/" + names[0]});
    EXPECT_EQ(r.status, 0) << r.err;

    r = cli({"get", "/disk1/Ünïcode 'dir'", "-o", m_work.file("back")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& n : names)
        EXPECT_EQ(testsupport::readFile(m_work.file("back/Ünïcode 'dir'/" + n)), "content of " + n) << n;
}

// Fault: a cut stream that ends the download or corrupts the file. Every
// stream of this box is cut after 256 KiB; the get resumes from the record
// file until the whole file is there.
TEST_F(TransferBox, CutStreamsAreResumedWithinOneGet)
{
    ASSERT_TRUE(testsupport::writeFile(real("/disk1/cut.bin"), pattern(4 * 1024 * 1024)));
    restartBox({"--cut-stream-after", std::to_string(256 * 1024), "--cut-streams", "100000"});
    const CliResult r = cli({"get", "/disk1/cut.bin", "-o", m_work.file("d")}, true, 120);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(testsupport::sha256File(m_work.file("d/cut.bin")), testsupport::sha256File(real("/disk1/cut.bin")));
    EXPECT_NE(boxLog().find("cut after"), std::string::npos) << "the box did cut";
    EXPECT_EQ(partialIn(m_work.file("d")), "") << "no partial file is left";
}

// Fault: a put whose stream the box cut reported as done. A box that cuts
// every stream before it stores anything (closing it, or reading the rest
// unstored and closing normally as after a failed disk write) leaves the
// attempts without progress: the put fails with the reason and exit status
// 1, the task stays queued as failed, and resuming the queue against a
// healthy box completes it. (Cuts after progress give the task fresh
// attempts, so a run that keeps progressing completes; LateUploadCut covers
// resuming from the cut.)
class CutPut : public TransferBox, public ::testing::WithParamInterface<bool> {};

TEST_P(CutPut, FailsAndTheQueuedTaskCompletesLater)
{
    constexpr size_t kSize = 64u * 1024 * 1024;
    ASSERT_TRUE(testsupport::writeFile(m_work.file("big.bin"), pattern(kSize)));
    std::vector<std::string> args = {"--cut-stream-after", "0", "--cut-streams", "100000"};
    if (GetParam()) args.push_back("--discard-cut-uploads");
    restartBox(args);
    CliResult r = cli({"put", "big.bin", "/disk1/docs"}, false, 180);
    EXPECT_EQ(r.status, 1) << r.out << r.err << boxLog();
    EXPECT_NE(r.out.find("failed " + m_work.file("big.bin") + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("put " + m_work.file("big.bin")), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(real("/disk1/docs/big.bin"))) << "nothing half-written is shown on the box";
    r = cli({"queue", "list"}, true);
    EXPECT_NE(r.out.find("\"status\":\"failed\""), std::string::npos) << r.out;

    restartBox({});
    r = cli({"queue", "resume"}, true, 180);
    ASSERT_EQ(r.status, 0) << r.err << r.out << boxLog();
    EXPECT_EQ(testsupport::sha256File(real("/disk1/docs/big.bin")), testsupport::sha256File(m_work.file("big.bin")));
}

INSTANTIATE_TEST_SUITE_P(ClosedOrDropped, CutPut, ::testing::Bool());

// Fault: a box that stops storing after 8 MiB but reads the rest of the
// stream and closes normally; the put once printed "put" with nothing on the
// box. The attempt fails on the box's word, the next attempt within the same
// put sends only what the box lacks, and "put" is printed for a file that is
// on the box whole.
TEST_F(TransferBox, DroppedTailIsSentAgainWithinOnePut)
{
    constexpr size_t kSize = 64u * 1024 * 1024;
    constexpr size_t kCut = 8u * 1024 * 1024;
    ASSERT_TRUE(testsupport::writeFile(m_work.file("big.bin"), pattern(kSize)));
    restartBox({"--cut-stream-after", std::to_string(kCut), "--discard-cut-uploads"});
    CliResult r = cli({"put", "big.bin", "/disk1/docs"}, false, 180);
    ASSERT_EQ(r.status, 0) << r.out << r.err << boxLog();
    EXPECT_NE(r.out.find("put " + m_work.file("big.bin")), std::string::npos) << r.out;
    EXPECT_NE(boxLog().find("bytes after the cut read and dropped"), std::string::npos) << boxLog();
    EXPECT_NE(boxLog().find("stream 107 /disk1/docs/big.bin [" + std::to_string(kCut) + ", "), std::string::npos)
        << boxLog();
    EXPECT_EQ(testsupport::sha256File(real("/disk1/docs/big.bin")), testsupport::sha256File(m_work.file("big.bin")));
}

// Offset of the first download stream the box served (size queries, which
// ask for [0, 0), left out), -1 when none.
long long firstStreamOffset(const std::string& log)
{
    const std::string tag = "stream 106 /disk1/cut.bin [";
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        if (log.compare(at + tag.size(), 5, "0, 0)") != 0) return std::stoll(log.substr(at + tag.size()));
    }
    return -1;
}

// Fault: a get that is killed in the middle loses its partial file, so the
// next get starts over (or leaves a corrupt file).
TEST_F(TransferBox, InterruptedGetIsResumedByTheNextGet)
{
    ASSERT_TRUE(testsupport::writeFile(real("/disk1/cut.bin"), pattern(8 * 1024 * 1024)));
    // Slow the first run down so it can be stopped half-way.
    restartBox({"--cut-stream-after", std::to_string(64 * 1024), "--cut-streams", "100000"});
    const clitest::ScopedVar discovery("OMBRIX_DISCOVERY_PORT", std::to_string(m_discoveryPort));
    std::vector<std::string> args = global();
    for (const char* a : {"get", "/disk1/cut.bin", "-o"}) args.push_back(a);
    args.push_back(m_work.file("d"));
    testsupport::ChildProcess first;
    ASSERT_TRUE(first.start(testsupport::binPath("ombrix-cli"), args, m_logs.file("first.log")));
    std::string partial;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::error_code ec;
            partial = partialIn(m_work.file("d"));
            return !partial.empty() && fs::file_size(partial, ec) > 0 &&
                   boxLog().find("cut after") != std::string::npos && firstStreamOffset(boxLog()) >= 0 &&
                   boxLog().find("[", boxLog().find("cut after")) != std::string::npos;
        },
        60s))
        << first.output() << boxLog();
    first.kill9();
    ASSERT_TRUE(fs::exists(partial));
    ASSERT_FALSE(fs::exists(m_work.file("d/cut.bin")));

    restartBox({});
    const CliResult r = cli({"get", "/disk1/cut.bin", "-o", m_work.file("d")}, false, 120);
    ASSERT_EQ(r.status, 0) << r.err << boxLog();
    EXPECT_EQ(testsupport::sha256File(m_work.file("d/cut.bin")), testsupport::sha256File(real("/disk1/cut.bin")));
    EXPECT_GT(firstStreamOffset(boxLog()), 0) << "the second get asked for the rest only:\n" << boxLog();
    EXPECT_FALSE(fs::exists(partial));
}

}  // namespace

namespace {

class QueueBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.215"; }
};

// Fault: a failed download that vanishes from the queue, a resume that does
// not fetch it, or a clear that leaves rows behind.
TEST_F(QueueBox, FailedGetStaysQueuedAndResumes)
{
    restartBox({"--error-code", "20005", "--error-cmd", "106"});
    CliResult r = cli({"get", "/disk1/docs/readme.txt", "-o", m_work.file("q")});
    ASSERT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;

    r = cli({"queue", "list"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    // The row stays as failed with the box's code, not as paused.
    EXPECT_NE(r.out.find("\"src\":\"/disk1/docs/readme.txt\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"status\":\"failed\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"error\":20005"), std::string::npos) << r.out;
    r = cli({"queue", "list"});
    EXPECT_NE(r.out.find("download"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/disk1/docs/readme.txt"), std::string::npos) << r.out;

    r = cli({"queue", "pause"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("queues paused"), std::string::npos);

    restartBox({});
    r = cli({"queue", "resume"}, true);
    ASSERT_EQ(r.status, 0) << r.err << r.out << boxLog();
    EXPECT_EQ(testsupport::readFile(m_work.file("q/readme.txt")), "hello from the box\n");

    r = cli({"queue", "clear"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = cli({"queue", "list"}, true);
    EXPECT_NE(r.out.find("\"tasks\":[]"), std::string::npos) << r.out;
}

}  // namespace
