// Links to the box's web server and service pages, on the LAN or through the
// tunnel's mapped ports, and copying a box path's address to the clipboard
// through the writer the GUI installs. Results are owned by the caller.
#pragma once

#include <memory>
#include <string>

// "http://" host [":" webPort when remote] "/" path ["?token=" token]. The
// path is percent-encoded where a character would change or break the URL
// ('#', '?', '%', spaces, bytes beyond ASCII...); '/' stays.
// Contract: `path` is the raw box path (UTF-8), never an encoded one; this
// is the one place it is encoded, so a caller that "encodes the path, then
// builds the link" passes the raw path here and encodes nothing itself.
std::string MakeWebLink(const std::string& host, bool remote, int webPort, const std::string& path,
                        const std::string& token);

// A box service page (BT download 16800, VerySync 8886): the box's own port
// on the LAN, the mapped local port through the tunnel.
std::string MakeServicePageLink(const std::string& host, bool remote, int lanPort, int mappedPort);

// Where copied text goes; the GUI installs one for the system clipboard.
class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;
    // Replaces the clipboard's content with `text`; true when it took it.
    virtual bool SetText(const std::string& text) = 0;
};

void SetClipboardWriter(std::shared_ptr<ClipboardWriter> writer);

// Puts the web link of a box path (UTF-8, no token) on the clipboard.
// False when no writer is installed or it refused the text.
bool CopyBoxPathAddress(const std::string& host, bool remote, int webPort, const std::string& utf8Path);
