// What a tunnel web port hands to the box for one request head, and which
// heads it refuses: the Host check must hold for every request that reaches
// the box, so nothing may hide a second request or a second reading of the
// head.
#include <gtest/gtest.h>

#include <string>

#include "platform/tunnel/local_peer.h"

namespace tw = platform::tunnelwire;

namespace {

constexpr uint16_t kPort = 13228;

struct WebCase {
    const char* name;
    std::string received;
    int status;
    std::string forward = {};  // when status is 0
    uint64_t bodyLeft = 0;
};

class WebRequest : public ::testing::TestWithParam<WebCase> {};

const std::string kHost = "Host: 127.0.0.1:13228\r\n";

}  // namespace

// Fault: a request for another name, or one the box could read as two,
// passing the web port's check.
TEST_P(WebRequest, IsForwardedAsOneRequestOrRefused)
{
    const WebCase& c = GetParam();
    std::string forward;
    uint64_t bodyLeft = 99;
    EXPECT_EQ(tw::prepareWebRequest(c.received, kPort, forward, bodyLeft), c.status) << c.name;
    if (c.status == 0) {
        EXPECT_EQ(forward, c.forward) << c.name;
        EXPECT_EQ(bodyLeft, c.bodyLeft) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, WebRequest,
    ::testing::Values(
        WebCase{"plain get", "GET / HTTP/1.1\r\n" + kHost + "\r\n", 0,
                "GET / HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"},
        WebCase{"keep-alive asked for",
                "GET / HTTP/1.1\r\n" + kHost + "Connection: keep-alive\r\nKeep-Alive: 5\r\n\r\n", 0,
                "GET / HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"},
        WebCase{"body partly read", "POST /x HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\n\r\nabcd", 0,
                "POST /x HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\nConnection: close\r\n\r\nabcd", 6},
        WebCase{"other name", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        WebCase{"second request behind", "GET / HTTP/1.1\r\n" + kHost + "\r\nGET /b HTTP/1.1\r\nHost: evil\r\n\r\n",
                400},
        WebCase{"bare line feed", "GET / HTTP/1.1\r\n" + kHost + "X: a\nHost: evil\r\n\r\n", 400},
        WebCase{"bare carriage return", "GET / HTTP/1.1\r\n" + kHost + "X: a\rHost: evil\r\n\r\n", 400},
        WebCase{"folded line", "GET / HTTP/1.1\r\n" + kHost + "X: a\r\n evil\r\n\r\n", 400},
        WebCase{"space before colon", "GET / HTTP/1.1\r\n" + kHost + "Host : evil\r\n\r\n", 400},
        WebCase{"two lengths", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        WebCase{"chunked body", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n", 411},
        WebCase{"two hosts", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", 403}),
    [](const ::testing::TestParamInfo<WebCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });
