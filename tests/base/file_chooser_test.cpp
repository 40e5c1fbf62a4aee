// Guards the chooser hook: without a GUI a pick is an empty answer (never a
// hang or a crash), and the installed chooser gets the full filter text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file_chooser.h"

namespace {

// Stands in for the windows the GUI installs; nothing else can answer here.
class ScriptedChooser : public base::FileChooser {
public:
    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter,
                                       const std::string& okText) override
    {
        seen = title + "|" + filter + "|" + okText;
        return files;
    }
    std::string PickFolder(platform::HWND owner) override
    {
        seenOwner = owner;
        return folder;
    }
    std::vector<std::string> files;
    std::string folder;
    std::string seen;
    platform::HWND seenOwner = nullptr;
};

TEST(FileChooserTest, WithoutGuiEveryPickIsEmpty)
{
    base::SetFileChooser(nullptr);
    EXPECT_TRUE(base::PickFiles("t", "All files", "OK").empty());
    EXPECT_EQ(base::PickFolder(nullptr), "");
}

TEST(FileChooserTest, InstalledChooserAnswersWithTheFullFilter)
{
    auto chooser = std::make_shared<ScriptedChooser>();
    chooser->files = {"/home/u/a.txt", "/home/u/照片"};
    chooser->folder = "/home/u/目标";
    base::SetFileChooser(chooser);
    int owner = 0;
    EXPECT_EQ(base::PickFiles("Upload", "All files (*.*)", "Open"), chooser->files);
    EXPECT_EQ(chooser->seen, "Upload|All files (*.*)|*.*|||Open");
    EXPECT_EQ(base::PickFolder(&owner), "/home/u/目标");
    EXPECT_EQ(chooser->seenOwner, &owner);

    chooser->folder.clear();  // the user cancelled
    EXPECT_EQ(base::PickFolder(&owner), "");
    base::SetFileChooser(nullptr);
    EXPECT_TRUE(base::PickFiles("Upload", "x", "y").empty());
}

}  // namespace
