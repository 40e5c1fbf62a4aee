// The texts and pictures of the update check's messages: the version on
// offer and its notes where the answer has them, the error picture only for
// failures (an up-to-date answer is news, not an error).
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTimer>

#include "UIView/account_actions.h"
#include "platform/ui/ui_kit.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/ui/ui_test_app.h"

namespace {

struct MessageCase {
    int number;
    const char* text;  // in English, with the version filled in
    bool notes;        // the release notes are shown below
    bool failure;
};

class UpdateMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(UpdateMessages, SayWhatHappenedWithTheRightPicture)
{
    ombrix_test::EnsureApp();
    ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
    const MessageCase& c = GetParam();
    const UpdateMessage m =
        UpdateMessageFor("TQ_UI_UPDATE_MESSAGE" + std::to_string(c.number), "1.2.0", "Faster lists");
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.notes, c.notes ? "Faster lists" : "");
    EXPECT_EQ(m.failure, c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    All, UpdateMessages,
    ::testing::Values(
        MessageCase{1, "Version 1.2.0 is required and will be installed now.", true, false},
        MessageCase{2, "Version 1.2.0 is ready to install. Install it now? The program will restart.", true, false},
        MessageCase{3, "Version 1.2.0 is available. Download it now?", true, false},
        MessageCase{4, "The update could not be downloaded. Try again later.", false, true},
        MessageCase{5, "Version 1.2.0 has been downloaded and will be installed now.", false, false},
        MessageCase{6, "Version 1.2.0 has been downloaded. Install it now? The program will restart.", false, false},
        MessageCase{7, "The update could not be downloaded: the service gave no secure download address.", false, true},
        MessageCase{8, "You have the latest version.", false, false},
        MessageCase{9, "Could not check for updates. Try again later.", false, true}),
    [](const auto& info) { return "Message" + std::to_string(info.param.number); });

// The boxes as the update check shows them: a newer version (a question
// with the notes), up to date (a notice, OK only) and a service error. With
// OMBRIX_SCREENSHOT_DIR set each is written as update_<state>_<lang>.png.
TEST(UpdateBoxes, NoticesAndQuestionsCarryTheInformationPicture)
{
    ombrix_test::EnsureApp();
    const QByteArray dir = qgetenv("OMBRIX_SCREENSHOT_DIR");
    for (const char* lang : {"en_us", "zh_cn", "zh_tw"}) {
        ASSERT_TRUE(
            LoadLanguageStringsFrom(ombrix_test::SourcePath(std::string("values_bsd/strings_") + lang + ".xml")));
        const struct {
            const char* state;
            int number;
        } cases[] = {{"newer", 3}, {"uptodate", 8}, {"error", 9}};
        for (const auto& c : cases) {
            const UpdateMessage m =
                UpdateMessageFor("TQ_UI_UPDATE_MESSAGE" + std::to_string(c.number), "1.2.0", "Faster folder lists.");
            bool seen = false;
            QTimer::singleShot(100, [&] {
                ErrBoxView* box = ErrBoxView::Current();
                ASSERT_NE(box, nullptr);
                seen = true;
                auto* picture = box->Find<QLabel>("err_box_pic");
                ASSERT_NE(picture, nullptr);
                // The information picture for news, the error picture for the failure.
                const QImage shown = picture->pixmap().toImage();
                const QImage info = ui::SkinPixmap(QStringLiteral("drawable/info.svg")).toImage();
                EXPECT_EQ(shown == info.convertToFormat(shown.format()), !m.failure) << c.state << " " << lang;
                if (QWidget* cancel = box->Find("err_box_cancel")) {
                    EXPECT_EQ(cancel->isVisible(), c.number == 3) << c.state;
                }
                if (!dir.isEmpty()) {
                    QDir().mkpath(QString::fromLocal8Bit(dir));
                    box->grab().save(QString::fromLocal8Bit(dir) +
                                     QStringLiteral("/update_%1_%2.png")
                                         .arg(QString::fromLatin1(c.state), QString::fromLatin1(lang)));
                }
                box->Close(ui::IDOK);
            });
            ShowUpdateMessage(m, c.number == 3);
            EXPECT_TRUE(seen) << c.state;
        }
    }
}

}  // namespace
