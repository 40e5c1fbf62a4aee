// Names of the files a resumable download keeps beside its final name N:
//
//   .ombrix-<id>.tqc       the partial file
//   .ombrix-<id>.tqc.cfg   its record file
//   .ombrix-<id>.tqc.id    what it was taken from (box, path, size, time, id)
//
// The id is a keyed hash of the box, the remote path and N, with a random
// key kept in the client's private configuration folder. The same download
// finds its files again after a restart; nobody without that key can name
// them in advance, so a file planted in a shared folder is never taken for
// a partial download, and a user's own "N.tqc" is never touched.
#pragma once

#include <string>

struct router_task;

namespace filetask {

struct PartialNames {
    std::string id;
    std::string partial;
    std::string record;
    std::string identity;
};

// The names for a download of `remotePath` from the box `deviceId` to
// `finalName`. `configDir` holds the key ("download.key", made on first use,
// mode 0600); with an empty folder, or one the key cannot be kept in, the key
// lives as long as the process and only resumes within it.
PartialNames PartialNamesFor(const std::string& configDir, const std::string& deviceId, const std::string& remotePath,
                             const std::string& finalName);

}  // namespace filetask
