// Device session against zelvik-boxsim: connect, login, token handling,
// function mask, json.txt, listener registration, status pushes, logout and
// reconnect, as the box and the files on disk see them.
#include <arpa/inet.h>
#include <json-c/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/easy_log.h"
#include "tests/tq_client/session_box.h"
#include "tq_client/discovery_task/discovery.h"
#include "tq_client/router_task/router_ops.h"
#include "tq_client/tq_errors.h"
#include "tq_client/tqlibs/tqota/tqota.h"
#include "tq_client/transport/transport.h"

namespace {

using namespace sessiontest;
using testsupport::readFile;

// "--control" makes the emulator accept the private command 9900, which boxPush uses to trigger
// pushes.
class SessionTest : public BoxFixture {
protected:
    std::vector<std::string> boxArgs() override { return {"--control"}; }

    // Asks the emulator (private command) to push `data` with `cmd`; returns
    // what the box's push check reported (0: the client's reply was right).
    // `error` is the header error the push carries.
    int boxPush(int cmd, int seq, const std::string& data, int error = 0)
    {
        // Builds one entry inside "data" plus a 9900 header with an empty session. For example,
        // boxPush(18, 4, "{}") sends {"data":[{"cmd":18,"seq":4,"error":0,"data":{}}],...}. `data`
        // is pasted in as it is, so it must already be valid JSON.
        std::string text = "{\"data\":[{\"cmd\":" + std::to_string(cmd) + ",\"seq\":" + std::to_string(seq) +
                           ",\"error\":" + std::to_string(error) + ",\"data\":" + data +
                           "}],\"header\":{\"cmd\":9900,\"session\":\"\",\"seq\":0,\"error\":0}}";
        tqmsg::Socket s;
        // The negative returns from -100 to -103 show which step failed: connect, send, receive,
        // or the parse and lookup of the result.
        if (tqmsg::TQ_MsgConnect(boxAddress(), m_port, s) != 0) return -100;
        if (tqmsg::TQ_MsgSend(s.get(), text.data(), text.size()) != 0) return -101;
        std::string reply;
        int wait = 5000;
        if (tqmsg::TQ_MsgReceive(s.get(), reply, &wait) <= 0) return -102;
        json_object* root = json_tokener_parse(reply.c_str());
        json_object* answer = nullptr;
        int result = -103;
        if (root && json_object_object_get_ex(root, "data", &answer)) {
            json_object* r = nullptr;
            // The verdict is data[0].result in the box's reply. If the reply has no such member,
            // the result stays -103.
            if (json_object_object_get_ex(json_object_array_get_idx(answer, 0), "result", &r)) result = json_object_get_int(r);
        }
        // `answer` and `r` are borrowed from `root` by json_object_object_get_ex, so releasing
        // root alone frees all of them.
        if (root) json_object_put(root);
        return result;
    }
};

// The emulator serves session, router and file traffic on one port, so all three fields equal
// m_port. The token length, the mask and the device id all come from the box.
TEST_F(SessionTest, ConnectLogsInReadsMaskAndRegistersListener)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    tq_box_state st = tqBoxState();
    EXPECT_STREQ(st.ip, "127.0.0.10");
    EXPECT_EQ(st.sessionPort, m_port);
    EXPECT_EQ(st.routerPort, m_port);
    EXPECT_EQ(st.filePort, m_port);
    EXPECT_EQ(std::strlen(st.session), 32u) << "token issued by the box";
    EXPECT_EQ(st.funcMask, 4456512u);
    EXPECT_EQ(m_task.deviceId, "ZV0000000001");
    EXPECT_TRUE(boxSaid("login: user admin from 127.0.0.1 (client test-pc) ok"));
    EXPECT_TRUE(boxSaid("listener: 127.0.0.1:" + std::to_string(m_task.listenPort) + " statusFlag 31"));
    // Login went through above, so the password was sent, but it must not appear in anything the
    // box printed.
    EXPECT_EQ(m_box.output().find(kPassword), std::string::npos) << "the box never logs the password";
}

TEST_F(SessionTest, LoginPortZeroMeansDefaultPort)
{
    tq_device dev = device();
    dev.loginPort = 0;
    // The result is ignored on purpose. Even a failed connect must fill in the default port 13111
    // when loginPort is 0.
    tqConnectDevice(&dev);  // nothing listens on 13111 at this address
    EXPECT_EQ(tqBoxState().sessionPort, 13111);
    EXPECT_EQ(tqBoxState().filePort, 13111);
}

TEST_F(SessionTest, WrongPasswordIsRefusedAndConnectFailsOnTheMask)
{
    tq_device dev = device("wrong");
    // The refused login does not stop tqConnectDevice. The later mask read fails with the box's
    // session error 10223, while a separate tqLogin reports 10202.
    EXPECT_EQ(tqConnectDevice(&dev), 10223) << "the mask read fails with the box's session error";
    EXPECT_EQ(tqBoxState().session[0], '\0') << "no token without a login";
    EXPECT_EQ(tqLogin(&dev), 10202);
    EXPECT_TRUE(boxSaid("login: user admin refused"));
    EXPECT_EQ(m_box.output().find("wrong"), std::string::npos);
}

TEST_F(SessionTest, SessionFileKeepsTheTokenSealed)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    std::string token = tqBoxState().session;
    std::string file = readFile(m_config.file("session.json"));
    ASSERT_FALSE(file.empty());
    // The file holds a "session" member, but not the token in readable form. tqLoadSessionFile
    // must still get the exact token back from it.
    EXPECT_EQ(file.find(token), std::string::npos) << "token must not be stored in the clear";
    json_object* root = json_tokener_parse(file.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(json_object_object_get_ex(root, "session", nullptr));
    json_object_put(root);
    std::string back;
    ASSERT_EQ(tqLoadSessionFile(m_config.path(), back), 0);
    EXPECT_EQ(back, token);
}

TEST_F(SessionTest, PlainTokenFromAnOlderFileIsAccepted)
{
    // A file holding a token in readable form, as older files do, must also load unchanged.
    testsupport::writeFile(m_config.file("session.json"), "{\"session\":\"oldplaintoken\"}");
    std::string back;
    ASSERT_EQ(tqLoadSessionFile(m_config.path(), back), 0);
    EXPECT_EQ(back, "oldplaintoken");
}

TEST_F(SessionTest, UnknownTokenGetsSessionExpired)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // Sets a well-formed 32-character token that this box never issued, so the next request gets
    // the session error 10223.
    tqSetBoxToken("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(tqRGetFuncList(), 10223);
    EXPECT_TRUE(boxSaid("cmd 15: unknown session"));
}

TEST_F(SessionTest, GetTokenReturnsAFreshWorkingToken)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    std::string first = tqBoxState().session;
    std::string sessionFile = readFile(m_config.file("session.json"));
    char token[64] = {};
    // TQ_GetToken logs in again. The new token must differ from the first, become the current box
    // token and work for the next request, while session.json stays byte for byte the same.
    ASSERT_EQ(TQ_GetToken(&dev, token, sizeof token), 0);
    EXPECT_NE(std::string(token), first);
    EXPECT_STREQ(token, tqBoxState().session);
    EXPECT_EQ(readFile(m_config.file("session.json")), sessionFile) << "TQ_GetToken leaves the session file alone";
    EXPECT_EQ(tqRGetFuncList(), 0);
}

TEST_F(SessionTest, UpdateIdentityIsSavedToJsonTxtOncePerBox)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // Connects twice to the same box. The "Connected" array must still hold a single entry,
    // carrying the custom code, version code and version flag given to the emulator.
    ASSERT_EQ(tqDisconnectDevice(), 0);
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    cJSON* doc = tqotaReadFile(m_config.file("json.txt").c_str());
    ASSERT_NE(doc, nullptr);
    cJSON* connected = cJSON_GetObjectItem(doc, "Connected");
    ASSERT_EQ(cJSON_GetArraySize(connected), 1);
    cJSON* e = cJSON_GetArrayItem(connected, 0);
    EXPECT_STREQ(cJSON_GetObjectItem(e, "name")->valuestring, "ZV-TEST");
    EXPECT_STREQ(cJSON_GetObjectItem(e, "version")->valuestring, "207");
    EXPECT_EQ(cJSON_GetObjectItem(e, "versionFlag")->valueint, 3);
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(doc, "FWFileInfoArray")));
    cJSON_Delete(doc);
}

TEST_F(SessionTest, StatusPushIsAnsweredWithCmd19AndStored)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    std::string disks =
        "{\"status\":2,\"statusCode\":5,\"diskInitStatus\":1,\"diskRepairStatus\":0,\"statusInfo\":{\"diskDir\":2,"
        "\"diskInfoList\":[{\"displayName\":\"Disk A\",\"path\":\"/mnt/a\",\"size\":1000,\"avSize\":400,"
        "\"diskType\":1,\"rw\":1,\"auth\":1,\"fsType\":\"ext4\"}]}}";
    // A status push (18) must be answered with command 19. The box checks that reply and returns
    // 0. The stored state is read under m_task.lock because the listener thread writes it.
    EXPECT_EQ(boxPush(18, 4, disks), 0) << m_box.output();
    EXPECT_TRUE(boxSaid("push: reply cmd 19 status 2 statusCode 5 ok"));
    std::lock_guard<std::mutex> g(m_task.lock);
    EXPECT_EQ(m_task.lastStatusKind, 2);
    EXPECT_EQ(m_task.diskDir, 2);
    ASSERT_EQ(m_task.disks.size(), 1u);
    EXPECT_EQ(m_task.disks[0].displayName, "Disk A");
    EXPECT_EQ(m_task.diskInitStatus, 1);
}

// Guards against a push of a kind the client does not know overwriting the
// last known kind; it is still answered with command 19.
TEST_F(SessionTest, UnknownStatusKindChangesNothing)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // The first push sets the known kind 4. The second push, of kind 64, is answered but must
    // leave the kind at 4.
    ASSERT_EQ(boxPush(18, 4, "{\"status\":4,\"statusCode\":0}"), 0) << m_box.output();
    EXPECT_EQ(boxPush(18, 5, "{\"status\":64,\"statusCode\":1}"), 0) << m_box.output();
    EXPECT_TRUE(boxSaid("push: reply cmd 19 status 64 statusCode 1 ok"));
    std::lock_guard<std::mutex> g(m_task.lock);
    EXPECT_EQ(m_task.lastStatusKind, 4);
}

TEST_F(SessionTest, DatabaseSequencePushUpdatesTheSign)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // The status kind 8 carries dataBaseSeq, and the test expects its value 77 to end up in
    // databaseSign.
    EXPECT_EQ(boxPush(18, 1, "{\"status\":8,\"statusCode\":0,\"statusInfo\":{\"dataBaseSeq\":77}}"), 0);
    std::lock_guard<std::mutex> g(m_task.lock);
    EXPECT_EQ(m_task.databaseSign, 77);
}

// The counter is a static atomic because the callback receives only the task and runs on the
// listener thread.
struct CopyProbe {
    static inline std::atomic<int> calls{0};
    static void onProgress(tq_task*) { ++calls; }
};

TEST_F(SessionTest, CopyProgressPushUpdatesTheTaskWithoutReply)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // Two stack tasks, with seq 42 and 43, are put into the service's list under its lock. The
    // push names 42, so only the first one may change.
    tq_task task;
    task.seq = 42;
    task.callback = CopyProbe::onProgress;
    tq_task other;
    other.seq = 43;
    {
        std::lock_guard<std::mutex> g(m_task.lock);
        m_task.taskList.push_front(&task);
        m_task.taskList.push_front(&other);
    }
    std::string push = "{\"seq\":42,\"status\":1,\"curName\":\"photo.jpg\",\"totalSize\":5000,\"curCount\":2,"
                       "\"fileCount\":9,\"curProgress\":1200}";
    // A copy-progress push (112) gets no reply from the client, yet the box's check still reports
    // 0. The task is updated on another thread, so the test waits for the callback before reading
    // the fields.
    EXPECT_EQ(boxPush(112, 42, push), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return CopyProbe::calls.load() == 1; }, 3s));
    {
        std::lock_guard<std::mutex> g(m_task.lock);
        EXPECT_EQ(task.state.load(), 1);
        EXPECT_EQ(task.curName, "photo.jpg");
        EXPECT_EQ(task.totalSize, 5000);
        EXPECT_EQ(task.curCount, 2);
        EXPECT_EQ(task.fileCount, 9);
        EXPECT_EQ(task.curProgress, 1200);
        EXPECT_EQ(other.state.load(), 0) << "only the task with the pushed seq changes";
        // The tasks live on this stack while the service keeps running until TearDown, so the list
        // must be emptied before they go out of scope.
        m_task.taskList.clear();
    }
}

TEST_F(SessionTest, SearchBatchPushIsAnsweredAndAttached)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    tq_task task;
    task.seq = 50;
    {
        std::lock_guard<std::mutex> g(m_task.lock);
        m_task.taskList.push_front(&task);
    }
    // The entry's isFolder is 16, and the test below expects it to be stored as 1.
    std::string push = "{\"seq\":50,\"status\":1,\"statusCode\":3,\"curCount\":1,"
                       "\"fileList\":[{\"isFolder\":16,\"filePath\":\"/d/found\",\"attr\":false}]}";
    // A search batch push (114) is answered with 114 itself, not with another command.
    EXPECT_EQ(boxPush(114, 50, push), 0) << m_box.output();
    EXPECT_TRUE(boxSaid("push: reply cmd 114 status 1 statusCode 3 ok"));
    std::lock_guard<std::mutex> g(m_task.lock);
    EXPECT_EQ(task.state.load(), 1);
    ASSERT_TRUE(task.hasResults);
    ASSERT_EQ(task.results.entries.size(), 1u);
    EXPECT_EQ(task.results.entries[0].path, "/d/found");
    EXPECT_EQ(task.results.entries[0].isFolder, 1);
    m_task.taskList.clear();
}

// A push whose header carries the box's error is still answered (18 with 19,
// 114 with 114; 112 never), the reply carrying that error, and nothing of
// the push is taken: the reader stops at the header.
TEST_F(SessionTest, PushWithHeaderErrorIsAnsweredAndChangesNothing)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // This clean push sets kind 4 as the baseline, which the error-carrying pushes below must not
    // change.
    ASSERT_EQ(boxPush(18, 3, "{\"status\":4,\"statusCode\":0}"), 0) << m_box.output();
    tq_task copy;
    // Seq 0 matches the 112 case below, and 61 matches the 114 case, so those pushes would reach
    // these tasks if their data were read.
    copy.seq = 0;
    tq_task search;
    search.seq = 61;
    {
        std::lock_guard<std::mutex> g(m_task.lock);
        m_task.taskList.push_front(&copy);
        m_task.taskList.push_front(&search);
    }
    struct Case {
        int cmd;
        int seq;
        std::string data;
        int error;
        const char* said;  // the box's verdict on the reply; null: none is due
    };
    const Case cases[] = {
        {18, 4,
         "{\"status\":2,\"statusCode\":5,\"diskInitStatus\":1,\"diskRepairStatus\":0,\"statusInfo\":{\"diskDir\":2,"
         "\"diskInfoList\":[{\"displayName\":\"Disk A\",\"path\":\"/mnt/a\",\"size\":1000,\"avSize\":400}]}}",
         10001, "push: reply cmd 19 error 10001 ok"},
        {18, 5, "{\"status\":8,\"statusCode\":0,\"statusInfo\":{\"dataBaseSeq\":77}}", 13016,
         "push: reply cmd 19 error 13016 ok"},
        {114, 61,
         "{\"seq\":61,\"status\":1,\"statusCode\":3,\"curCount\":1,"
         "\"fileList\":[{\"isFolder\":0,\"filePath\":\"/d/x\",\"attr\":false}]}",
         10001, "push: reply cmd 114 error 10001 ok"},
        {112, 0, "{\"seq\":0,\"status\":1,\"curName\":\"a.jpg\",\"totalSize\":9,\"curCount\":1,\"fileCount\":1,"
                 "\"curProgress\":9}",
         10001, nullptr},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case's command and error.
        SCOPED_TRACE("cmd " + std::to_string(c.cmd) + " error " + std::to_string(c.error));
        EXPECT_EQ(boxPush(c.cmd, c.seq, c.data, c.error), 0) << m_box.output();
        if (c.said) {
            EXPECT_TRUE(boxSaid(c.said)) << m_box.output();
        }
    }
    // None of the pushes carrying a header error may change anything: not the kind, the disks, the
    // database sign or either task.
    std::lock_guard<std::mutex> g(m_task.lock);
    EXPECT_EQ(m_task.lastStatusKind, 4);
    EXPECT_TRUE(m_task.disks.empty());
    EXPECT_NE(m_task.databaseSign, 77);
    EXPECT_EQ(copy.state.load(), 0);
    EXPECT_EQ(copy.curName, "");
    EXPECT_EQ(search.state.load(), 0);
    EXPECT_FALSE(search.hasResults);
    m_task.taskList.clear();
}

// A datagram from anyone but the connected box gets no reply and changes nothing.
TEST_F(SessionTest, PushFromAnotherAddressIsIgnored)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    tqmsg::Socket s(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.11", &self.sin_addr);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_task.listenPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::string push = "{\"data\":[{\"status\":4,\"statusCode\":9}],\"header\":{\"cmd\":18,\"session\":\"\",\"seq\":1,\"error\":0}}";
    ASSERT_EQ(tqmsg::TQ_MsgUdpSend(s.get(), push.data(), push.size(), to), 0);
    std::string reply;
    sockaddr_in from{};
    // No reply may arrive within the 800 wait.
    EXPECT_EQ(tqmsg::TQ_MsgUdpReceive(s.get(), reply, 800, &from), MSGRET_TIMED_OUT) << reply;
    std::lock_guard<std::mutex> g(m_task.lock);
    // No status has been stored since the service started, so the kind is still 0.
    EXPECT_EQ(m_task.lastStatusKind, 0);
}

TEST_F(SessionTest, GarbageDatagramsDoNotStopTheListener)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    tqmsg::Socket s(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_task.listenPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A datagram of non-JSON bytes and a 2-byte one are sent first. The real status push that
    // follows must still be answered.
    const char junk[] = "\xff\xff\xff\xff{{{{";
    sendto(s.get(), junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sendto(s.get(), "ab", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(boxPush(18, 2, "{\"status\":16,\"statusCode\":0}"), 0);
}

TEST_F(SessionTest, LogoutEndsTheSessionAndReconnectGetsANewOne)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    std::string first = tqBoxState().session;
    // Disconnecting logs out at the box and clears the address and version in the box state, but
    // the token stays. A second disconnect then fails because no address is left.
    ASSERT_EQ(tqDisconnectDevice(), 0);
    EXPECT_TRUE(boxSaid("logout: user admin"));
    tq_box_state st = tqBoxState();
    EXPECT_STREQ(st.ip, "");
    EXPECT_STREQ(st.version, "");
    EXPECT_EQ(std::string(st.session), first) << "the token is kept";
    EXPECT_NE(tqDisconnectDevice(), 0) << "no box address after disconnect";

    ASSERT_EQ(tqConnectDevice(&dev), 0);
    EXPECT_NE(std::string(tqBoxState().session), first);
    // The box no longer knows the old token.
    tqSetBoxToken(first);
    EXPECT_EQ(tqRGetFuncList(), 10223);
}

TEST_F(SessionTest, ServiceRestoresTheTokenFromTheSessionFile)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    std::string token = tqBoxState().session;
    // The fixture's service is stopped and its in-memory token cleared. A new service on the same
    // config folder must then read the token back from session.json.
    tqStopServiceThreads();
    tqSetBoxToken("");
    router_task again;
    again.configDir = m_config.path();
    again.listenPort = testsupport::freeUdpPort();
    again.discoveryEnabled = false;
    ASSERT_EQ(tqStartService(&again), 0);
    EXPECT_EQ(std::string(tqBoxState().session), token);
    tqStopServiceThreads();
}

// Guards against a missing broadcast socket taking the whole service down:
// discovery stays off, the listener runs and the box is reached by address.
TEST_F(SessionTest, ServiceStartsWithDiscoveryOffWhenNoBroadcastSocket)
{
    tqStopServiceThreads();
    router_task again;
    again.configDir = m_config.path();
    again.listenPort = testsupport::freeUdpPort();
    // Discovery is requested with a broadcast address that cannot be used. The start must still
    // return 0, with discovery not running and the listener bound.
    again.discoveryEnabled = true;
    again.broadcastAddress = "not-an-address";
    again.discoveryPort = testsupport::freeUdpPort();
    ASSERT_EQ(tqStartService(&again), 0);
    EXPECT_FALSE(discovery::discoveryRunning());
    EXPECT_GT(tqListenerPort(), 0);
    tq_device dev = device();
    EXPECT_EQ(tqConnectDevice(&dev), 0);
    tqStopServiceThreads();
}

// Guards against a taken listener port failing the whole service start (and
// so every login): the start goes on without the listener and the box is
// still reached by address.
TEST_F(SessionTest, ServiceStartsWithoutListenerWhenItsPortIsTaken)
{
    tqStopServiceThreads();
    const int port = testsupport::freeUdpPort();
    // The port is bound on INADDR_ANY so that the service's listener cannot take it. The start
    // must still succeed, report listener port 0 and allow a connect.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    router_task again;
    again.configDir = m_config.path();
    again.listenPort = port;
    again.discoveryEnabled = false;
    EXPECT_EQ(tqStartService(&again), 0);
    EXPECT_EQ(tqListenerPort(), 0);
    tq_device dev = device();
    EXPECT_EQ(tqConnectDevice(&dev), 0);
    tqStopServiceThreads();
    ::close(blocker);
}

TEST_F(SessionTest, TokenNeverReachesTheLog)
{
    std::string log = m_appData.path() + "/lib.log";
    // The logs are sent to files under the app data folder. They must mention session_id, but
    // never the token's value or the password.
    CEasyLog::Init(log, m_appData.path() + "/app.log");
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    char token[64] = {};
    ASSERT_EQ(TQ_GetToken(&dev, token, sizeof token), 0);
    std::string text = readFile(log);
    EXPECT_NE(text.find("session_id"), std::string::npos);
    EXPECT_EQ(text.find(tqBoxState().session), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
}

// A box that numbers its push headers itself: the reply echoes the header's
// number, and a copy push still reaches the task named inside "data".
class SessionCountedPushTest : public SessionTest {
protected:
    // "--push-seq-counter" makes the box write its own counter into push headers instead of the
    // seq it was given.
    std::vector<std::string> boxArgs() override { return {"--control", "--push-seq-counter"}; }
};

TEST_F(SessionCountedPushTest, TaskNumberIsTakenFromTheDataNotTheHeader)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    // A status push with a counted header must still be answered with command 19.
    EXPECT_EQ(boxPush(18, 7, "{\"status\":16,\"statusCode\":2}"), 0) << m_box.output();
    EXPECT_TRUE(boxSaid("push: reply cmd 19 status 16 statusCode 2 ok"));
    tq_task task;
    task.seq = 42;
    {
        std::lock_guard<std::mutex> g(m_task.lock);
        m_task.taskList.push_front(&task);
    }
    EXPECT_EQ(boxPush(112, 42, "{\"seq\":42,\"status\":1,\"curName\":\"b.jpg\",\"totalSize\":10,\"curCount\":1,"
                               "\"fileCount\":3,\"curProgress\":4}"),
              0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return task.state.load() == 1; }, 3s));
    // The box printed its own counter, 1001, as the header seq, yet the task with seq 42 was
    // updated, so the task was matched by the seq inside "data".
    EXPECT_TRUE(boxSaid("push: cmd 112 status 1 seq 1001 ")) << "the header held the box's own number";
    std::lock_guard<std::mutex> g(m_task.lock);
    EXPECT_EQ(task.curName, "b.jpg");
    EXPECT_EQ(task.curProgress, 4);
    m_task.taskList.clear();
}

// A box whose protocol is newer than ours: login reports it, but the token
// is kept and saved, and the connect goes on.
class SessionNewerBoxTest : public BoxFixture {
protected:
    // The emulator reports protocol version 1.0.1 to the client.
    std::vector<std::string> boxArgs() override { return {"--tqc-ver", "1.0.1"}; }
};

TEST_F(SessionNewerBoxTest, NewerProtocolKeepsTheToken)
{
    tq_device dev = device();
    ASSERT_EQ(tqConnectDevice(&dev), 0);
    std::string token = tqBoxState().session;
    EXPECT_EQ(token.size(), 32u);
    // A second login reports TQ_ERR_VERSION, but it still gets a new token and saves it, as the
    // checks below show.
    EXPECT_EQ(tqLogin(&dev), TQ_ERR_VERSION);
    std::string saved;
    ASSERT_EQ(tqLoadSessionFile(m_config.path(), saved), 0);
    EXPECT_EQ(saved, std::string(tqBoxState().session));
    EXPECT_NE(saved, token) << "the second login's token was saved";
}

}  // namespace
