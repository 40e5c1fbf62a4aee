/*
 * Builds, sends and reads the authorisation web commands. tqslRunCommand looks ctx.cmd up in
 * kCommands and lets that row's build function sign the request and set its URL. It sends command
 * 100 polled and the others blocking, then parses the JSON answer, in which "error_code" and
 * "error_msg" are required. A non-zero code is mapped by tqslMapErrorCode; on zero, the row's read
 * function takes the "data" member. Every return value is also stored in ctx.result.
 */
#include "tq_client/tqlibs/tqsllib/tqsl_web.h"

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/codec/json_util.h"

#include <json-c/json.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

// The received URL and id are refused above these sizes, the error message is cut to 63 bytes, and
// a confirm code longer than 32 is refused.
constexpr size_t kMaxAuthUrl = 1023;
constexpr size_t kMaxAuthId = 63;
constexpr size_t kMaxErrorMsg = 63;
constexpr size_t kMaxCode = 32;
constexpr const char* kAuthPath = "/sl/getAuthUrl";

std::string jsonText(json_object* o)
{
    const char* t = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    return t ? t : std::string();
}

// Fills the signature inputs shared by every command and signs them.
int signRequest(TqslContext& ctx, const char* verb, const std::string* body, const std::string& path,
                const std::string& query, std::string& ssig)
{
    // Every command gets a fresh date and the "crc32" checksum name. With a body, the request
    // becomes a form-encoded POST whose Content-MD5 is computed from the exact bytes sent.
    http_data& r = ctx.request;
    r.verb = verb;
    r.date = http_date_text();
    r.checksumAlgorithm = "crc32";
    r.resourcePath = path;
    r.query = query;
    r.appId = ctx.appId;
    r.appKey = ctx.appKey;
    if (body != nullptr) {
        r.postFields = *body;
        r.contentType = "application/x-www-form-urlencoded";
        r.contentMd5 = http_body_md5(*body);
    }
    return http_make_signature(r, ssig);
}

int buildGetAuthUrl(TqslContext& ctx)
{
    // The body is compact JSON such as {"platformType":0,"os":0}, holding the values last
    // confirmed by command 102.
    tqjson::Ptr body(json_object_new_object());
    json_object_object_add(body.get(), "platformType", json_object_new_int(ctx.platformType));
    json_object_object_add(body.get(), "os", json_object_new_int(ctx.os));
    std::string text = jsonText(body.get());
    std::string ssig;
    if (signRequest(ctx, "POST", &text, kAuthPath, "AppId=" + ctx.appId, ssig) != 0) {
        return -1;
    }
    // Only "AppId=<id>" is signed as the query; ssig is appended after it already percent-encoded,
    // e.g. base URL + "/sl/getAuthUrl?AppId=7&ssig=Ab%2Bcd12345".
    ctx.request.url = settings::Get("tqsl_base_url", "https://127.0.0.1:8445") + kAuthPath + "?AppId=" + ctx.appId +
                      "&ssig=" + ssig;
    return 0;
}

int readGetAuthUrl(TqslContext& ctx, json_object* data)
{
    json_object* url = nullptr;
    json_object* id = nullptr;
    json_object* exp = nullptr;
    // All three members must exist, and "exprect" is read as an integer into expiry.
    if (data == nullptr || !json_object_object_get_ex(data, "authUrl", &url) ||
        !json_object_object_get_ex(data, "authID", &id) || !json_object_object_get_ex(data, "exprect", &exp)) {
        TQ_LOG_E("access NULL");
        return -1;
    }
    std::string u = json_object_get_string(url);
    std::string i = json_object_get_string(id);
    // A cut URL or id would lead the phone or the topic astray: refuse it.
    if (u.empty() || i.empty() || u.size() > kMaxAuthUrl || i.size() > kMaxAuthId) {
        TQ_LOG_E("access NULL");
        return -1;
    }
    ctx.authUrl = u;
    ctx.authId = i;
    ctx.expiry = json_object_get_int(exp);
    return 0;
}

// Commands 102 to 104 sign the path of the phone's URL and its code.
int buildConfirm(TqslContext& ctx, int cmdArg, const char* verb, const std::string* body)
{
    const std::string& url = ctx.confirm.url;
    size_t scheme = url.find("://");
    size_t codePos = url.find("code=");
    if (scheme == std::string::npos || codePos == std::string::npos) {
        return -1;
    }
    size_t pathStart = url.find('/', scheme + 3);
    if (pathStart == std::string::npos) {
        return -1;
    }
    size_t q = url.find('?', pathStart);
    std::string path = url.substr(pathStart, q == std::string::npos ? std::string::npos : q - pathStart);
    size_t codeStart = codePos + 5;
    size_t codeEnd = url.find('&', codeStart);
    // Without a following '&', the code runs to the end of the URL.
    std::string code = url.substr(codeStart, codeEnd == std::string::npos ? std::string::npos : codeEnd - codeStart);
    if (code.size() > kMaxCode) {
        return -1;
    }
    char query[512];
    // The code is at most 32 bytes and tqslInit caps appId at 64, so the query fits in 512 bytes.
    std::snprintf(query, sizeof query, "AppId=%s&cmd=%d&code=%s", ctx.appId.c_str(), cmdArg, code.c_str());
    std::string ssig;
    if (signRequest(ctx, verb, body, path, query, ssig) != 0) {
        return -1;
    }
    // The sent URL keeps the phone's query and appends cmd, AppId and ssig, e.g.
    // "...?code=abc&x=1&cmd=2&AppId=7&ssig=...", so the server sees the same code, cmd and AppId
    // that were signed.
    ctx.request.url = url + "&cmd=" + std::to_string(cmdArg) + "&AppId=" + ctx.appId + "&ssig=" + ssig;
    return 0;
}

int buildConfirmUrl(TqslContext& ctx)
{
    // Command 102 signs with cmd=2 and no body, as a GET; 103 and 104 use 1 and 0 with JSON
    // bodies.
    return buildConfirm(ctx, 2, "GET", nullptr);
}

int buildUserInfo(TqslContext& ctx)
{
    tqjson::Ptr body(json_object_new_object());
    json_object_object_add(body.get(), "nickName", json_object_new_string(ctx.confirm.nickName.c_str()));
    json_object_object_add(body.get(), "userImage", json_object_new_string(ctx.confirm.userImage.c_str()));
    std::string text = jsonText(body.get());
    return buildConfirm(ctx, 1, "POST", &text);
}

int buildAuthCode(TqslContext& ctx)
{
    tqjson::Ptr body(json_object_new_object());
    json_object_object_add(body.get(), "authCode", json_object_new_string(ctx.confirm.authCode.c_str()));
    std::string text = jsonText(body.get());
    return buildConfirm(ctx, 0, "POST", &text);
}

int readConfirmUrl(TqslContext& ctx, json_object* data)
{
    json_object* pt = nullptr;
    json_object* os = nullptr;
    if (data == nullptr || !json_object_object_get_ex(data, "platformType", &pt) ||
        !json_object_object_get_ex(data, "os", &os)) {
        TQ_LOG_E("access NULL");
        return -1;
    }
    ctx.platformType = json_object_get_int(pt);
    ctx.os = json_object_get_int(os);
    return 0;
}

// Commands 103 and 104 need nothing from "data" and also succeed when it is absent.
int readNothing(TqslContext&, json_object*)
{
    return 0;
}

// Describes one web command: its number, the builder of its signed request, the reader of its
// "data" member, and whether it goes through the polled path.
struct WebCommand {
    int cmd;
    int (*build)(TqslContext&);
    int (*read)(TqslContext&, json_object*);
    bool polled;
};

constexpr std::array<WebCommand, 4> kCommands = {{
    {100, &buildGetAuthUrl, &readGetAuthUrl, true},
    {102, &buildConfirmUrl, &readConfirmUrl, false},
    {103, &buildUserInfo, &readNothing, false},
    {104, &buildAuthCode, &readNothing, false},
}};

}  // namespace

// E.g. 20013 gives 13112 (TQSL_ERR_AUTH_4) and 10000 gives -10010; any code not in the table gives
// TQSL_ERR_LOCAL, 11000.
int tqslMapErrorCode(int errorCode)
{
    static constexpr std::array<std::array<int, 2>, 9> kTable = {{
        {0, 0},
        {10000, -10010},
        {10001, 13108},
        {10002, 13106},
        {20001, 10103},
        {20013, 13112},
        {20014, 13110},
        {20015, 13111},
        {20017, 13109},
    }};
    for (const auto& row : kTable) {
        if (row[0] == errorCode) {
            return row[1];
        }
    }
    return TQSL_ERR_LOCAL;
}

int tqslRunCommand(TqslContext& ctx)
{
    const WebCommand* row = nullptr;
    for (const WebCommand& c : kCommands) {
        if (c.cmd == ctx.cmd) {
            row = &c;
        }
    }
    if (row == nullptr) {
        TQ_LOG_E("INVALIDE_COMMAND");
        return ctx.result = TQSL_ERR_LOCAL;
    }
    if (row->build(ctx) != 0) {
        TQ_LOG_E("fail ret: %d", -1);
        return ctx.result = TQSL_ERR_LOCAL;
    }
    // Command 100 goes through the polled path, which also fails on any status other than 200; the
    // blocking path passes any status on to JSON parsing.
    int rc = row->polled ? http_process_async(ctx.request) : http_process(ctx.request);
    if (rc != 0) {
        TQ_LOG_E("fail ret: %d", rc);
        return ctx.result = TQSL_ERR_LOCAL;
    }
    tqjson::Ptr root(json_tokener_parse(ctx.request.recvBuf.c_str()));
    json_object* code = nullptr;
    json_object* msg = nullptr;
    if (!root || !json_object_object_get_ex(root.get(), "error_code", &code) ||
        !json_object_object_get_ex(root.get(), "error_msg", &msg)) {
        TQ_LOG_E("access NULL");
        return ctx.result = TQSL_ERR_LOCAL;
    }
    ctx.errorMsg = std::string(json_object_get_string(msg)).substr(0, kMaxErrorMsg);
    int errorCode = json_object_get_int(code);
    if (errorCode != 0) {
        TQ_LOG_E("error: %d, errMsg: %s", errorCode, ctx.errorMsg.c_str());
        return ctx.result = tqslMapErrorCode(errorCode);
    }
    json_object* data = nullptr;
    // A missing "data" leaves data null; readGetAuthUrl and readConfirmUrl then fail, while
    // readNothing succeeds.
    json_object_object_get_ex(root.get(), "data", &data);
    if (row->read(ctx, data) != 0) {
        return ctx.result = TQSL_ERR_LOCAL;
    }
    return ctx.result = 0;
}
