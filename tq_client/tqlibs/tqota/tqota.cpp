// Firmware update information file, written with cJSON's formatted printer.
#include "tq_client/tqlibs/tqota/tqota.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "base/easy_log.h"

namespace {

// The file grows by one entry per box model; this bounds what a damaged or
// foreign file can make us read.
constexpr size_t kMaxFileSize = 1024 * 1024;

// Lets CJsonPtr free a whole cJSON tree with cJSON_Delete.
struct CJsonDeleter {
    void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

// Reads at most kMaxFileSize bytes; gcount trims the buffer to what was read, so a longer file is
// cut at that size. An empty file gives empty text and true. False only when the file cannot be
// opened.
bool readAll(const char* path, std::string& text)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    text.assign(kMaxFileSize, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    return true;
}

// The starting document: empty "Connected" and "FWFileInfoArray" arrays. Null when cJSON cannot
// allocate.
CJsonPtr freshDocument()
{
    CJsonPtr doc(cJSON_CreateObject());
    if (!doc) return nullptr;
    cJSON_AddItemToObject(doc.get(), "Connected", cJSON_CreateArray());
    cJSON_AddItemToObject(doc.get(), "FWFileInfoArray", cJSON_CreateArray());
    return doc;
}

}  // namespace

// The caller owns the returned tree and frees it with cJSON_Delete. Null for a null path or an
// unreadable or unparsable file.
cJSON* tqotaReadFile(const char* path)
{
    if (!path) return nullptr;
    std::string text;
    if (!readAll(path, text)) {
        TQ_LOG_E("read data fail,error = %s", strerror(errno));
        return nullptr;
    }
    cJSON* doc = cJSON_Parse(text.c_str());
    if (!doc) TQ_LOG_E("parse json data fail");
    return doc;
}

// Returns 0 saved, -5 bad arguments, -3 no "Connected" array, and -1 for allocation or write
// failure.
int tqotaSaveFWInfo(const FWInfo* info, const char* path)
{
    if (!info || !path || !*path) return -5;
    std::string text;
    CJsonPtr doc;
    if (readAll(path, text)) doc.reset(cJSON_Parse(text.c_str()));
    // A missing, unparsable or non-object file is deleted and replaced by a fresh document. An
    // object lacking "Connected" is kept and gives -3.
    if (!doc || !cJSON_IsObject(doc.get())) {
        std::remove(path);
        doc = freshDocument();
        if (!doc) return -1;
    }
    cJSON* connected = cJSON_GetObjectItemCaseSensitive(doc.get(), "Connected");
    if (!cJSON_IsArray(connected)) {
        TQ_LOG_E("didn't get the node");
        return -3;
    }
    // name and version are fixed arrays that may lack a terminator, so strnlen bounds each at its
    // array size.
    std::string name(info->name, strnlen(info->name, sizeof info->name));
    std::string version(info->version, strnlen(info->version, sizeof info->version));
    int index = 0;
    // Removes the first entry whose "name" matches. The new entry is appended, so saving a known
    // model moves it to the end of the array.
    for (cJSON* e = connected->child; e; e = e->next, ++index) {
        cJSON* n = cJSON_GetObjectItemCaseSensitive(e, "name");
        if (cJSON_IsString(n) && name == n->valuestring) {
            cJSON_DeleteItemFromArray(connected, index);
            break;
        }
    }
    cJSON* entry = cJSON_CreateObject();
    if (!entry) return -1;
    cJSON_AddStringToObject(entry, "name", name.c_str());
    cJSON_AddStringToObject(entry, "version", version.c_str());
    cJSON_AddNumberToObject(entry, "versionFlag", info->versionFlag);
    cJSON_AddItemToArray(connected, entry);

    std::unique_ptr<char, void (*)(void*)> printed(cJSON_Print(doc.get()), cJSON_free);
    if (!printed) return -1;
    // Write beside and rename, so a crash never leaves a half-written file.
    std::string tmp = std::string(path) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return -1;
        f << printed.get();
        if (!f.good()) return -1;
    }
    if (std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}
