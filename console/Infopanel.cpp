// The server information panel of the main window: showing and hiding it with the
// window's size, and the selection handler. Filling it from a server's replies is still
// to come; these are its entry points.

#include "console/Main.h"

#include "console/Appglobals.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace veltrane::console {

namespace {
    constexpr int kHeightPerNode = 20;
    constexpr int kNodeHeightExtra = 40;
    constexpr int kLeastTreeNeed = 100;

    int allNodes(QTreeWidget* tree)
    {
        int count = 0;
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
            ++count;
        return count;
    }
} // namespace

void TMainFm::Action_InfoDetailExecute()
{
    if (HideInformation) {
        SavedInfoHeight = infoShown_ ? InfoTreeView->height() : SavedInfoHeight;
        const int treeHeight = UDSTreeViewHeight();
        infoShown_ = false;
        InfoTreeView->hide();
        Splitter->hide();
        resize(width(), treeHeight + ChromeHeight());
        LayoutForm();
        return;
    }
    // The tree comes back at the height it had while the panel was shown, not at the height
    // it took filling the window (which the window's minimum height may have padded):
    // otherwise every show would hand that padding to the panel and the window would grow.
    infoShown_ = true;
    InfoTreeView->show();
    Splitter->show();
    LayoutForm();
    const int needed = std::max(allNodes(UDSTreeView) * kHeightPerNode + kNodeHeightExtra, kLeastTreeNeed);
    const int clientHeight = UDSTreeViewHeight() - 2 * UDSTreeView->frameWidth();
    const int excess = clientHeight - needed;
    if (excess > 0) {
        const int shrunk = std::max(UDSTreeViewHeight() - excess, static_cast<int>(kMinTreeHeight));
        SavedInfoHeight += UDSTreeViewHeight() - shrunk;
        treeHeight_ = shrunk;
    }
    resize(width(), treeHeight_ + kSplitterHeight + SavedInfoHeight + ChromeHeight());
    LayoutForm();
    if (MsgMemo->isVisible())
        MsgMemo->resize(
            MsgMemo->width(), std::max(0, UDSTreeView->y() + UDSTreeViewHeight() - MsgMemo->y() - 8));
    Action_UDSClickExecute();
}

void TMainFm::Action_UDSClickExecute()
{
    // 1. The selection decides again which actions can run.
    Action_Connect->setEnabled(true);
    Action_Disconnect->setEnabled(true);
    Action_Request->setEnabled(true);
    SBtn_Connect->setEnabled(false);
    SBtn_Disconnect->setEnabled(false);
    SBtn_Request->setEnabled(false);
    Action_Goto->setEnabled(false);
    Action_Configure->setEnabled(false);
    Action_SetPrinter->setEnabled(false);
    Action_NetDisk->setEnabled(false);
    // 2. Nothing selected: nothing more. Server and device selections come with the tree.
    if (UDSTreeView->currentItem() == nullptr || UDSTreeView->selectedItems().isEmpty())
        return;
}

void TMainFm::BuildInfoTree(int configType)
{
    InfoTreeView->clear();
    auto* root = new QTreeWidgetItem(InfoTreeView);
    root->setText(0, ToQString(ApplicationTitle()));
    if (configType == -1)
        return;
}

void TMainFm::SetInfoTreeImages(int /*configType*/)
{
    // The panel's images come with the panel's contents.
}

} // namespace veltrane::console
