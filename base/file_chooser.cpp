/*
 * Keeps the one installed chooser behind a mutex and forwards each pick to it; with none
 * installed, picks return empty.
 */
#include "base/file_chooser.h"

#include <mutex>
#include <utility>

namespace base {

namespace {

std::mutex g_lock;
std::shared_ptr<FileChooser> g_chooser;

// Copies the pointer under the lock, so a dialog runs unlocked and its chooser outlives a
// concurrent replacement or removal.
std::shared_ptr<FileChooser> chooser()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_chooser;
}

}  // namespace

void SetFileChooser(std::shared_ptr<FileChooser> chooser)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_chooser = std::move(chooser);
}

std::string FileDialogFilter(const std::string& filterText)
{
    // For example, "Text|*.txt" becomes "Text|*.txt|*.*||".
    return filterText + "|*.*||";
}

std::vector<std::string> PickFiles(const std::string& title, const std::string& filterText, const std::string& okText)
{
    const std::shared_ptr<FileChooser> c = chooser();
    return c ? c->PickFiles(title, FileDialogFilter(filterText), okText) : std::vector<std::string>();
}

std::string PickFolder(platform::HWND owner)
{
    const std::shared_ptr<FileChooser> c = chooser();
    return c ? c->PickFolder(owner) : std::string();
}

}  // namespace base
