// The vault tab: the folder browser over the box's vault (unlocked with the
// vault login box on the first visit), with delete and decrypt as its only
// operations; and its two windows, the destination box of a decrypt and the
// decrypt's progress.
//
// The unlock lasts while the main window lives; a listing that finds the
// vault closed asks for the password again and reads the folder anew.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "UIView/file_op_windows.h"
#include "UIView/folder_tab_view.h"
#include "facade/zel_transfers.h"

class UploadView;

class CFolderEncryptView : public FolderTabView {
public:
    CFolderEncryptView();

    void Init() override;
    void ApplyStringTable() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Activate(int index) override;

    // The navigation selected the tab. Asks for the password first while
    // locked; a cancel sends the main window back to the folder tab.
    void ShowTab();
    bool Unlocked() const { return m_unlocked; }
    const std::string& VaultPath() const { return m_vaultPath; }
    // The unlock answer, the token vault files are fetched with.
    const std::string& UnlockAnswer() const { return m_answer; }
    int UnlockPrompts() const { return m_prompts; }

    void DeleteFiles(const ZelFileList& files);
    void Decrypt(const ZelFileList& files);

    // Replaces how the vault opens its pictures and videos (box path, vault
    // token); empty: the picture window and the player.
    using MediaOpener = std::function<void(const std::string& path, const std::string& token)>;
    static void SetPictureOpener(MediaOpener opener);
    static void SetPlayerOpener(MediaOpener opener);

protected:
    int startListing(bgops::BgRequest request) override;
    void vaultLocked() override;

private:
    // Runs the vault login box; true when the vault is unlocked.
    bool unlock();
    void reload();
    // The locked state: no list, the locked texts.
    void showLocked();

    bool m_unlocked = false;
    bool m_prompting = false;
    int m_prompts = 0;
    std::string m_title;
    std::string m_vaultPath;
    std::string m_answer;
};

// The destination box of a decrypt: the folder tree of the box's folders.
class CEncryptEncryptView : public BaseWindowView {
public:
    // `chosen` receives the folder on OK (the box is gone once its loop ends).
    CEncryptEncryptView(QWidget* parent, ZelFileList records, std::shared_ptr<std::string> chosen);
    ~CEncryptEncryptView() override;
    QString GetSkinFile() const override { return QStringLiteral("layout/encrypt_encrypt_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("EncryptEncryptView"); }
    void InitWindow() override;
    const std::string& Chosen() const { return *m_chosen; }
    UploadView* Panel() const { return m_panel.get(); }
    // Called with each box once it is shown (tests drive it).
    static void SetOpenHook(std::function<void(CEncryptEncryptView*)> hook);

protected:
    void showEvent(QShowEvent* event) override;
    void OnEscape() override { Close(ui::IDCANCEL); }

private:
    ZelFileList m_records;
    std::shared_ptr<std::string> m_chosen;
    std::unique_ptr<UploadView> m_panel;
};

// The decrypt's progress: one file after another, driven by the vault
// progress hook. Its cancel asks the box to stop the running move and closes
// only when the box agrees.
class CDescryptProgressView : public ProgressWndBase {
public:
    // Asks the box to cancel a vault task; false when it refuses.
    using CancelCall = std::function<bool(uint32_t seq)>;
    CDescryptProgressView(QWidget* parent, std::shared_ptr<fileops::OpState> state);
    QString GetSkinFile() const override { return QStringLiteral("layout/descrypt_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("DescryptProgressView"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

    // Window-thread steps of the operation.
    void StartFile(const std::string& name);
    void Progress(const ZelVaultProgress& p);
    void Finished(int result);
    // The worker ended; `cancelled` when the person stopped it.
    void WorkerEnded(bool cancelled);
    uint32_t TaskSeq() const { return m_seq; }
    bool Failed() const { return m_failed; }
    // The cancel the window uses (tests refuse it); the facade's by default.
    static void SetCancelCall(CancelCall call);

protected:
    void OnEscape() override { cancel(ui::IDCLOSE); }

private:
    void cancel(int result);
    uint32_t m_seq = 0;
    bool m_failed = false;
    bool m_stopping = false;
};

// The decrypt of `records` into a box folder chosen in the destination box,
// with its progress window; returns that window's result (0 when no folder
// was chosen).
int RunDecrypt(ui::WindowImplBase* window, const ZelFileList& records);
