// Plain file downloads of the cloud (installers, pictures): GET with an
// optional "Range: bytes=N-" and HEAD, for each file found in the files
// folder at start. With a cut set, every GET answer announces its full
// length but ends after that many body bytes, as a dropped connection would.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/cloudsim/routes.h"

namespace cloudsim {

namespace {

HttpResponse serveFile(const SimConfig& config, const std::filesystem::path& file, const HttpRequest& req)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string all = content.str();
    const long long size = static_cast<long long>(all.size());

    HttpResponse r;
    r.contentType = "application/octet-stream";
    r.extraHeaders.push_back("Accept-Ranges: bytes");
    if (req.method == "HEAD") {
        r.declaredLength = size;
        return r;
    }
    long long from = 0;
    if (const std::string* range = req.header("Range")) {
        const std::string prefix = "bytes=";
        const char* b = range->data() + prefix.size();
        const char* e = range->data() + range->size();
        auto [p, ec] = std::from_chars(b, e, from);
        if (range->rfind(prefix, 0) != 0 || ec != std::errc() || p == e || *p != '-' || from < 0) {
            r.status = 400;
            r.contentType = "text/plain";
            r.body = "bad range\n";
            return r;
        }
        if (from >= size) {
            r.status = 416;
            r.contentType = "text/plain";
            r.extraHeaders.push_back("Content-Range: bytes */" + std::to_string(size));
            return r;
        }
        r.status = 206;
        r.extraHeaders.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                 std::to_string(size));
    }
    r.body = all.substr(static_cast<size_t>(from));
    if (config.cutAfter >= 0 && static_cast<long long>(r.body.size()) > config.cutAfter) {
        r.declaredLength = static_cast<long long>(r.body.size());
        r.body.resize(static_cast<size_t>(config.cutAfter));
    }
    return r;
}

}  // namespace

void addFileRoutes(const SimConfig& config, std::vector<Route>& routes)
{
    if (config.filesDir.empty()) {
        return;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(config.filesDir, ec)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::filesystem::path file = entry.path();
        const std::string path = "/files/" + file.filename().string();
        for (const char* method : {"GET", "HEAD"}) {
            routes.push_back(
                {method, path, [config, file](const HttpRequest& req) { return serveFile(config, file, req); }});
        }
    }
}

}  // namespace cloudsim
