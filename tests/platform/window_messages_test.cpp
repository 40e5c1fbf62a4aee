// Guards message delivery from the core: a message lost or reordered means a
// view that never learns a transfer finished or a session expired.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/window_messages.h"

namespace {

using platform::PostedMessage;

// The sink and the recording are process-wide state shared by every test, so both are emptied
// before and after each one; an empty sink means recording mode.
class WindowMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageSink({});
        platform::ClearRecordedMessages();
    }
    void TearDown() override
    {
        platform::SetMessageSink({});
        platform::ClearRecordedMessages();
    }
};

// With no sink, posts and sends both land in the recording in call order, a null window included,
// and a send returns 0; the number checks pin the values of the constants used.
TEST_F(WindowMessagesTest, WithoutGuiSinkPostedAndSentMessagesAreRecordedInOrder)
{
    int window = 0;
    platform::HWND hwnd = &window;
    EXPECT_TRUE(platform::PostMessage(hwnd, UM_DOWNLOAD_DONE, 11, -1));
    EXPECT_EQ(platform::SendMessage(hwnd, UM_RECONNECT, 12, 13), 0);
    EXPECT_TRUE(platform::PostMessage(nullptr, UM_LOGOUT, 0, 0));

    const std::vector<PostedMessage> got = platform::RecordedMessages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].hwnd, hwnd);
    EXPECT_EQ(got[0].msg, 1098u);
    EXPECT_EQ(got[0].wParam, 11u);
    EXPECT_EQ(got[0].lParam, -1);
    EXPECT_EQ(got[1].msg, 1135u);
    EXPECT_EQ(got[1].lParam, 13);
    EXPECT_EQ(got[2].msg, 1035u);

    platform::ClearRecordedMessages();
    EXPECT_TRUE(platform::RecordedMessages().empty());
}

// A sink's results reach the caller unchanged (post false, send 2000 + 5 = 2005) and nothing is
// recorded meanwhile; installing {} again brings recording back.
TEST_F(WindowMessagesTest, InstalledSinkReceivesMessagesAndEmptySinkRestoresRecording)
{
    std::vector<uint32_t> posted;
    platform::MessageSink sink;
    sink.post = [&](platform::HWND, uint32_t msg, platform::WPARAM, platform::LPARAM) {
        posted.push_back(msg);
        return false;  // e.g. the window is gone
    };
    sink.send = [](platform::HWND, uint32_t msg, platform::WPARAM w, platform::LPARAM) {
        return static_cast<platform::LRESULT>(msg + w);
    };
    platform::SetMessageSink(sink);

    EXPECT_FALSE(platform::PostMessage(nullptr, UM_UPLOAD_DONE, 0, 0));
    EXPECT_EQ(platform::SendMessage(nullptr, 2000, 5, 0), 2005);
    EXPECT_EQ(posted, std::vector<uint32_t>{1099});
    EXPECT_TRUE(platform::RecordedMessages().empty());

    platform::SetMessageSink({});
    EXPECT_TRUE(platform::PostMessage(nullptr, UM_UPLOAD_DONE, 0, 0));
    ASSERT_EQ(platform::RecordedMessages().size(), 1u);
}

// The handler posts again from inside itself; a depth of 2 shows the nested post reached the sink,
// which would deadlock if delivery held a non-recursive lock while calling the handler.
TEST_F(WindowMessagesTest, SinkMayPostFromInsideItsHandler)
{
    platform::MessageSink sink;
    std::atomic<int> depth{0};
    sink.post = [&](platform::HWND h, uint32_t msg, platform::WPARAM w, platform::LPARAM l) {
        if (depth++ == 0) {
            platform::PostMessage(h, msg + 1, w, l);
        }
        return true;
    };
    platform::SetMessageSink(sink);
    EXPECT_TRUE(platform::PostMessage(nullptr, 1100, 0, 0));
    EXPECT_EQ(depth.load(), 2);
}

// The jthreads join at the closing brace of the inner scope, so all 8 × 500 = 4000 posts are done
// before reading; each wParam t*kEach+i is distinct, so 4000 distinct values mean none lost or
// doubled.
TEST_F(WindowMessagesTest, PostsFromManyThreadsAreAllRecorded)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    platform::PostMessage(nullptr, UM_UPLOAD_CHANGED, static_cast<platform::WPARAM>(t * kEach + i), 0);
                }
            });
        }
    }
    const std::vector<PostedMessage> got = platform::RecordedMessages();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
    std::set<platform::WPARAM> seen;
    for (const PostedMessage& m : got) {
        seen.insert(m.wParam);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace

// The window messages keep the numbers the windows and workers agree on.
TEST(WindowMessages, NumbersOfTheUploadButtonMessages)
{
    // These fixed numbers must match what the other side of each message expects.
    EXPECT_EQ(static_cast<int>(UM_UPLOAD_ENABLE), 1230);
    EXPECT_EQ(static_cast<int>(UM_UPLOAD_DISABLE), 1231);
    EXPECT_EQ(static_cast<int>(UM_UPLOAD_FILES), 1232);
    EXPECT_EQ(static_cast<int>(UM_UPLOAD_FOLDER), 1233);
}
