// The destination chooser panel of the main window, in its three modes
// (upload local paths, copy or move box records into a folder), with a tree
// of the box's folders listed on demand; and the upload task behind it: the
// scan with its busy box, the question, the free-space check and one batch
// to the upload manager.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facade/zel_records.h"
#include "platform/ui/ui_kit.h"
#include "transfers/bgops/bg_ops.h"

class QTreeWidget;
class QTreeWidgetItem;

class UploadView : public ui::CustomBaseView {
public:
    enum Mode { kUpload = 0, kCopy = 1, kMove = 2, kDecrypt = 3 };

    // The panel of `window`, made on first use.
    static UploadView* Of(ui::WindowImplBase* window);
    // The tree in `tree`, a window's own copy of the panel's layout (the
    // destination box of the vault).
    UploadView(ui::WindowImplBase* window, QWidget* tree);
    ~UploadView() override;

    void OpenUpload(const std::vector<std::string>& paths, const std::string& folder);
    // Copy, move, or (kDecrypt) the box's own destination of vault records.
    void OpenCopyMove(Mode mode, const ZelFileList& records, const std::string& folder);
    // Chooses where vault records go; OK hands the folder to `onChosen`, the
    // panel's close and cancel call `onClosed`.
    void OpenDecrypt(const ZelFileList& records, const std::string& folder);
    std::function<void(const std::string& folder)> onChosen;
    std::function<void()> onClosed;
    void Close();

    Mode CurrentMode() const { return m_mode; }
    const std::string& Destination() const { return m_destination; }
    QTreeWidget* Tree() const { return m_tree; }
    // Lists the sub-folders of a tree node (on a worker).
    void Expand(QTreeWidgetItem* item);
    void Choose(QTreeWidgetItem* item);
    void Confirm();
    int ListingsDropped() const { return m_dropped; }

private:
    explicit UploadView(ui::WindowImplBase* window);
    void wire();
    void open();
    void resetTree();
    void setDestination(const std::string& path);
    void applyListing(uint64_t stamp, QTreeWidgetItem* item, std::unique_ptr<ZelFileList> list);

    Mode m_mode = kUpload;
    std::vector<std::string> m_paths;
    ZelFileList m_records;
    std::string m_destination = "/";
    uint64_t m_stamp = 0;
    int m_dropped = 0;
    QTreeWidget* m_tree = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bgops::BgRunner m_runner;
};

// The upload task: scans `paths` behind the busy box, asks, checks the free
// space of the destination's disk and queues every file in one batch. Runs
// its modal boxes on the window thread; the scan and the queueing run on
// workers. Returns the number of files queued.
int RunUploadTask(ui::WindowImplBase* main, const std::vector<std::string>& paths, const std::string& boxFolder);
