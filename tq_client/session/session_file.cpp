// The session file: {"session": token}, the token sealed with the per-user
// data protection and written as Base64 so the file stays JSON.
#include <json-c/json.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "base/easy_log.h"
#include "platform/data_protection.h"
#include "tq_client/session/session.h"

namespace {

// Only this many bytes are read; a longer file is cut off, and the cut text usually fails the JSON
// parse.
constexpr size_t kMaxSessionFile = 64 * 1024;

std::string sessionPath(const std::string& configDir) { return configDir + "/session.json"; }

std::string toBase64(const std::string& bin)
{
    // Four characters per started group of three bytes, plus one for the NUL EVP_EncodeBlock
    // writes. For example, 5 bytes need 8 characters and 1 more.
    std::string out(4 * ((bin.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bin.data()), static_cast<int>(bin.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool fromBase64(const std::string& text, std::string& bin)
{
    // Only whole four-character groups decode; an empty text is refused.
    if (text.empty() || text.size() % 4 != 0) return false;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.size() >= 1 && text[text.size() - 1] == '=') --len;
    // For example, "QQ==" decodes to n = 3, and the two '=' bring the length to 1 byte.
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    bin = std::move(out);
    return true;
}

}  // namespace

int tqSaveSessionFile(const std::string& configDir, const std::string& token)
{
    if (configDir.empty()) return -1;
    std::string sealed;
    // If sealing fails, no file is written and any existing file stays as it was.
    if (platform::ProtectData(token, sealed) != 0) return -1;  // never store it in the clear
    json_object* root = json_object_new_object();
    json_object_object_add(root, "session", json_object_new_string(toBase64(sealed).c_str()));
    std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    json_object_put(root);
    // trunc replaces any earlier content entirely.
    std::ofstream f(sessionPath(configDir), std::ios::binary | std::ios::trunc);
    if (!f) return -1;
    f << text;
    return f.good() ? 0 : -1;
}

int tqLoadSessionFile(const std::string& configDir, std::string& token)
{
    if (configDir.empty()) return -1;
    std::ifstream f(sessionPath(configDir), std::ios::binary);
    if (!f) return -1;
    std::string text(kMaxSessionFile, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount gives the bytes actually read, so a short file keeps only its own length.
    text.resize(static_cast<size_t>(f.gcount()));
    json_object* root = json_tokener_parse(text.c_str());
    if (!root) return -1;
    int rc = -1;
    json_object* v = nullptr;
    if (json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, "session", &v) &&
        json_object_is_type(v, json_type_string)) {
        std::string stored = json_object_get_string(v);
        std::string sealed, plain;
        // When the Base64 decode or the unsealing fails, the stored text itself is taken as the
        // token.
        if (fromBase64(stored, sealed) && platform::UnprotectData(sealed, plain) == 0) {
            token = plain;
        } else {
            token = stored;  // a plain token from an earlier version
        }
        // The result is 0 whenever "session" is a string, on either path above.
        rc = 0;
    }
    json_object_put(root);
    return rc;
}
