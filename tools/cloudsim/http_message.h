// HTTP/1.1 request and response records of the cloud emulator and the parser
// that reads a request from the bytes received so far.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cloudsim {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Value of a header (name compared without case), null when absent.
    const std::string* header(const std::string& name) const;
    // Value of a query parameter, empty when absent.
    std::string queryValue(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::string> extraHeaders;  // "Name: value" lines
    // Content-Length to announce when it differs from the body (HEAD answers,
    // a response cut short on purpose); -1: the body's size.
    long long declaredLength = -1;
};

constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 1024 * 1024;

// 1 when `buffer` holds a whole request (parsed into `out`), 0 when more
// bytes are needed, -1 when the bytes are not an acceptable request.
int parseHttpRequest(const std::string& buffer, HttpRequest& out);
// Status line, headers and body ready to send; the connection closes after it.
std::string formatHttpResponse(const HttpResponse& response);

}  // namespace cloudsim
