// File and folder choosers. The core only asks; the GUI installs the
// windows that answer. Without an installed chooser every pick comes back
// empty, as if the user had cancelled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/window_messages.h"

namespace base {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Multiple selection of files and folders alike; `filter` is the full
    // filter text (see FileDialogFilter). UTF-8 paths in selection order;
    // empty when cancelled.
    virtual std::vector<std::string> PickFiles(const std::string& title, const std::string& filter,
                                               const std::string& okText) = 0;
    // A folder path in UTF-8; empty when cancelled.
    virtual std::string PickFolder(platform::HWND owner) = 0;
};

// Installs the chooser (shared with the caller); nullptr removes it.
void SetFileChooser(std::shared_ptr<FileChooser> chooser);

// The caller's filter text followed by "|*.*||".
std::string FileDialogFilter(const std::string& filterText);

std::vector<std::string> PickFiles(const std::string& title, const std::string& filterText,
                                   const std::string& okText);
std::string PickFolder(platform::HWND owner);

}  // namespace base
