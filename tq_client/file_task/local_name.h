// Local file names for downloads: the remote path's last component placed in
// the chosen folder, then made unique ("b.txt", "b(1).txt", ...). Returns
// values the caller owns.
#pragma once

#include <string>

namespace filetask {

// True when a name from the box can name a file inside a local folder as it
// is: not empty, not "." or "..", and no '/', '\\' or NUL. The one check of
// every download (queues, folder expansion, the command line), so a file is
// saved under the name its row shows or not at all.
bool IsLocalName(const std::string& name);

// Joins `folder` and the last component of `remotePath`. Refuses (returns
// false) a component that is empty, "." or "..", so that nothing is written
// outside `folder`; '/' and '\\' both count as separators.
bool LocalNameFor(const std::string& folder, const std::string& remotePath, std::string& out);

// The first of name, stem(1)ext, stem(2)ext, ... that does not exist; the
// stem and extension split at the last '.' of the file name.
std::string UniqueLocalName(const std::string& path);

}  // namespace filetask
