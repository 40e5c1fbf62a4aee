// Where the program keeps its files: the application data folder.
//
// "APPDATA" is the environment variable APPDATA when set, else the XDG data
// home ($XDG_DATA_HOME, else ~/.local/share). "programdata" is the environment
// variable PROGRAMDATA when set, else the XDG data home (for root too). Returned paths are plain values owned by the caller.
#pragma once

#include <string>

namespace platform {

constexpr const char* kAppFolderName = "Ombrix";

// APPDATA/Ombrix when that folder exists; else programdata/Ombrix, created
// when missing. Empty when no folder can be had.
std::string AppDataFolder();

// The two roots, without the folder name.
std::string AppDataRoot();
std::string ProgramDataRoot();

// Creates `path` and its parents (mode 0700 for new folders). True when it
// exists as a folder afterwards.
bool MakeFolders(const std::string& path);

}  // namespace platform
