// A logged-in main window whose box also serves its web port (pictures and
// the player stream from it); mpv draws and sounds nowhere.
#pragma once

#include <string>
#include <vector>

#include "media/player/video_ui.h"
#include "tests/support/test_support.h"
#include "tests/views/main_box.h"

namespace viewstest {

class WebPortBox : public MainWindowBox {
protected:
    std::vector<std::string> boxArgs() override
    {
        m_webPort = testsupport::freeTcpPort(boxAddress());
        qputenv("OMBRIX_BOX_WEB_PORT", QByteArray::number(m_webPort));
        return {"--web-port", std::to_string(m_webPort)};
    }
    void fillBox() override { VideoUI::SetOutputs("null", "null"); }
    void TearDown() override
    {
        qunsetenv("OMBRIX_BOX_WEB_PORT");
        MainWindowBox::TearDown();
    }
    int m_webPort = 0;
};

}  // namespace viewstest
