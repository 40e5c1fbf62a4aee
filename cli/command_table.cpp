// One row per command: name, usage, help line, handler.
#include "cli/cli.h"
#include "cli/commands.h"

namespace cli {

// Each row's name is matched exactly by main to pick the handler, its help line is listed by
// globalHelp in row order, and usageOf joins name and usage into the command's --help text; a
// handler without a row here cannot be reached from the command line.
const std::vector<Command>& commandTable()
{
    // Built once on the first call as a function-local static, so every caller sees the same rows
    // for the whole run, and the Command pointer main keeps stays valid; if two rows shared a
    // name, main's lookup would take the later one, since it does not stop at the first match.
    static const std::vector<Command> kTable = {
        {"discover", "[--seconds N] [--broadcast ADDR]", "list the boxes that answer discovery", cmdDiscover},
        {"info", "", "firmware version, model, storage figures, function mask", cmdInfo},
        {"df", "", "space of each storage", cmdDf},
        {"ls", "[PATH] [--page N --size N --sort 0..5 | --all]", "list a folder (/ lists the storages); --page counts from 1, each page holds --size entries (default 100)", cmdLs},
        {"stat", "PATH", "type, size and date of one entry", cmdStat},
        {"mkdir", "PATH", "create a folder", cmdMkdir},
        {"mv", "SRC DST", "move or rename (into DST when it is a folder)", cmdMv},
        {"cp", "SRC DST", "copy on the box into the folder DST, with progress", cmdCp},
        {"rm", "PATH...", "delete files and folders", cmdRm},
        {"find", "TEXT [--in PATH] [--here]", "search names (--here: only directly in PATH)", cmdFind},
        {"get", "REMOTE... [-o LOCALDIR]", "download files and folders (partial files resume)", cmdGet},
        {"put", "LOCAL... REMOTEDIR", "upload files and folders", cmdPut},
        {"queue", "[list|pause|resume|clear]", "the transfer queues of this account on the box", cmdQueue},
        {"vault", "status|unlock|ls [PATH]|get SRC FOLDER|rm PATH [--vault-password PW | --vault-password-file F]",
         "the box's vault", cmdVault},
        {"edit", "REMOTE [--until-exit]",
         "open a box file in its desktop program; saves go back to the box until Ctrl-C (or the program exits)",
         cmdEdit},
        {"logout", "[--forget]", "stop the transfer queues; --forget also leaves the box and the automatic login",
         cmdLogout},
        {"cache", "clean", "delete every cached file in the data folder and show the space freed", cmdCache},
    };
    return kTable;
}

}  // namespace cli
