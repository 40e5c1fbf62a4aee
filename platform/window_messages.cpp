/*
 * Routes posted and sent window messages to one process-wide sink, or records them when the sink
 * lacks the matching handler. A single mutex guards both the sink and the recording. dispatch
 * copies the handler under that lock and calls it after releasing it. RecordedMessages returns a
 * copy taken under the same lock.
 */
#include "platform/window_messages.h"

#include <utility>

namespace platform {

namespace {

struct MessageState {
    std::mutex lock;
    MessageSink sink;
    std::vector<PostedMessage> recorded;
};

MessageState& state()
{
    // Function-local static, built on first use, so posting works before any sink is installed.
    static MessageState s;
    return s;
}

}  // namespace

void SetMessageSink(MessageSink sink)
{
    MessageState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = std::move(sink);
}

namespace {

// Calls the installed handler, or records the message and answers
// `recorded` when none is installed. The handler runs outside the lock, so
// it may post again from inside.
template <typename Result>
Result dispatch(std::function<Result(HWND, uint32_t, WPARAM, LPARAM)> MessageSink::*handler, Result recorded,
                HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    MessageState& s = state();
    std::function<Result(HWND, uint32_t, WPARAM, LPARAM)> call;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Each handler is tested on its own: a sink with only post set still records sent
        // messages.
        if (!(s.sink.*handler)) {
            s.recorded.push_back({hwnd, msg, wParam, lParam});
            return recorded;
        }
        // The copy keeps the handler alive even if SetMessageSink replaces the sink while the call
        // runs.
        call = s.sink.*handler;
    }
    return call(hwnd, msg, wParam, lParam);
}

}  // namespace

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    return dispatch<bool>(&MessageSink::post, true, hwnd, msg, wParam, lParam);
}

LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    // With no send handler, a sent message is recorded and answers 0.
    return dispatch<LRESULT>(&MessageSink::send, 0, hwnd, msg, wParam, lParam);
}

std::vector<PostedMessage> RecordedMessages()
{
    MessageState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.recorded;
}

void ClearRecordedMessages()
{
    MessageState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.recorded.clear();
}

}  // namespace platform
