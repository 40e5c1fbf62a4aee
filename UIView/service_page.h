// The box's download-service page: the files of our own page ("index.html"
// with its script and style), installed with the program, and the small
// "config.js" that tells the page where the box's service answers.
//
// The installed folder is shared and may be read-only, and the box differs
// per user and session, so the page is copied into the user's application
// data folder and "config.js" is written beside that copy.
#pragma once

#include <string>

namespace views {

// The text of "config.js": the host as a JavaScript string and the port.
// The host is written as pure ASCII with every character that could end the
// string, the script element or the line escaped, so no host value can
// become code.
std::string AriaConfigScript(const std::string& host, int port);

// The installed page folder: OMBRIX_ARIA2_DIR, else "aria2" beside the
// program's folder, else share/ombrix/aria2 below it.
std::string AriaPageSource();

// Copies the page files of `source` into `target` (created when missing)
// and writes "config.js" there. The copied "index.html" in `pagePath`.
// 0, or -1 when the page could not be copied; a config file that could not
// be written is only logged (the page then says the service is not
// reachable).
int PrepareAriaPage(const std::string& source, const std::string& target, const std::string& host, int port,
                    std::string& pagePath);

}  // namespace views

namespace views {

// The box's sync page: "http://<host>:8886" on the local network; through
// the tunnel (host "127.0.0.1") the mapped local sync port.
std::string SyncPageAddress(const std::string& host, int syncPort);

}  // namespace views
