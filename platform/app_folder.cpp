/*
 * Finds the folder the program keeps its files in, and creates it when needed, with POSIX calls.
 * Each root comes from an environment variable when it is set, else from the XDG data home, which
 * falls back to .local/share under the home folder. AppDataFolder takes an existing program folder
 * under the first root; otherwise it creates one under the second.
 */
#include "platform/app_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

std::string envOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return (v != nullptr) ? std::string(v) : std::string();
}

bool isFolder(const std::string& path)
{
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeFolder()
{
    std::string home = envOrEmpty("HOME");
    if (!home.empty()) {
        return home;
    }
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buf[4096];
    // With no HOME, the password database gives the home folder; a user with no entry, or an entry
    // longer than the buffer, yields an empty path.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string xdgDataHome()
{
    std::string xdg = envOrEmpty("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg;
    }
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

}  // namespace

bool MakeFolders(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Starting the search one past the last slash skips a leading slash; "/a/b" gives "/a",
        // then, with pos at npos, "/a/b", and the loop ends.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || isFolder(partial)) {
            continue;
        }
        // EEXIST is tolerated because another process may make the same folder between the check
        // and mkdir.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // The final check catches a component that exists as a file: mkdir gave EEXIST but no folder
    // stands there.
    return isFolder(path);
}

std::string AppDataRoot()
{
    std::string appData = envOrEmpty("APPDATA");
    return appData.empty() ? xdgDataHome() : appData;
}

std::string ProgramDataRoot()
{
    std::string programData = envOrEmpty("PROGRAMDATA");
    if (!programData.empty()) {
        return programData;
    }
    // The person's own data home, also for root: a desktop program for one
    // person keeps its accounts and logs out of system-wide folders.
    return xdgDataHome();
}

std::string AppDataFolder()
{
    std::string root = AppDataRoot();
    if (!root.empty() && isFolder(root + "/" + kAppFolderName)) {
        return root + "/" + kAppFolderName;
    }
    root = ProgramDataRoot();
    if (root.empty()) {
        return {};
    }
    std::string folder = root + "/" + kAppFolderName;
    return MakeFolders(folder) ? folder : std::string();
}

}  // namespace platform
