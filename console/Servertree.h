#pragma once
// The server tree of the main window (UDSTreeView): one top-level node per server with
// its ServerData record, the devices of a server below it. This unit holds the node and
// the tree widget and TServerTree, which owns the widget and carries the merge of the
// discovery list into the tree (whose decisions are PlanServerMerge), the sort order,
// the colours, the hints, the pop-up menus and the timing that tells a single click
// (show the server's information) from a double click (configure the server).
//
// Threads: the nodes and their records belong to the GUI thread. The merge holds
// ServerListMutex while it reads ServerInfoList and, before it lets go, publishes copies
// of the server records; another thread reads those copies (ServerDataSnapshot), never a
// node or a record, which the GUI thread may delete at any time.

#include "console/Serverdata.h"
#include "console/Servermerge.h"
#include "link/Discoveryrecords.h"

#include <QTimer>

#include <QColor>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

namespace veltrane::console {

class TServerTree;
struct DeviceCopy;
struct DeviceData;
struct DeviceNodeInfo;
struct ServerIdentity;

// Click flags (GUI thread only): the user expanded or collapsed a node, or the program
// is about to expand a server node itself. They live from one tree event to the next
// click or double click.
extern bool UserExpanded;
extern bool UserCollapsed;
extern bool ProgramExpanding;

// A node of the server tree. Every node of UDSTreeView is one, so that the sort can tell
// server nodes from device nodes. The node owns its record; deleting the node runs
// UDSTreeViewDeletion.
class TUdsNode : public QTreeWidgetItem {
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 1;

    explicit TUdsNode(std::unique_ptr<NodeRecord> record = nullptr);
    ~TUdsNode() override;
    TUdsNode(const TUdsNode&) = delete;
    TUdsNode& operator=(const TUdsNode&) = delete;

    NodeRecord* Record() const { return record_.get(); }
    std::unique_ptr<NodeRecord> TakeRecord() { return std::move(record_); }

    // Expires when the node is deleted: code that waits (and so lets the discovery's
    // tree refresh run) keeps this instead of trusting the node pointer afterwards.
    std::weak_ptr<const int> LifeToken() const { return life_; }

    // The sort order of UDSTreeViewCompare.
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    std::unique_ptr<NodeRecord> record_;
    std::shared_ptr<const int> life_;
};

// The node's level: 0 a server, 1 a device; -1 for none.
int NodeLevel(const QTreeWidgetItem* node);
// The record of a server node (level 0 with a ServerData), else null.
ServerData* ServerOf(const QTreeWidgetItem* node);
// The record of a device node (level 1 with a DeviceData), else null.
DeviceData* DeviceOf(const QTreeWidgetItem* node);

// Releases the node's record. A server whose configuration connection is still parked in
// socket slot 10 gets it closed, the slot emptied and ConfigSocketIndex set back to the
// server's adapter, unless a transaction is running on that connection right now (it is
// then closed by that transaction, see ConnectionInUse).
void UDSTreeViewDeletion(TUdsNode* node);

// Marks a server's TCP connection as used by a running transaction for the guard's life,
// so that a deletion of the server's node meanwhile leaves the connection open for it.
class ConnectionInUse {
public:
    explicit ConnectionInUse(int socket);
    ~ConnectionInUse();
    ConnectionInUse(const ConnectionInUse&) = delete;
    ConnectionInUse& operator=(const ConnectionInUse&) = delete;

    static bool Busy(int socket);

private:
    int socket_;
};

// Closes a server's connection when socket slot 10 still holds it: the slot is emptied
// and, when the transport pointed at the slot, ConfigSocketIndex goes back to the
// server's adapter. A connection no longer in the slot is not closed (it was closed
// already, and its number may belong to another socket now).
void CloseServerConnection(int socket, int udpSocketIndex);

// Whether the address (host byte order) lies in the subnet of one of the rows of the
// local address table. A row that is not dotted IPv4 text matches nothing.
bool IsInLocalSubnet(uint32_t address);

// Refreshes a server's record from its discovery record: texts, numbers, Location (by
// IsInLocalSubnet) and caption. BusHandle, BusPath, TcpSocket, StorageMode and Online
// keep their values.
void RefreshServerData(ServerData& server, const link::TDiscoveredServer& found);

// Captions compared with the ASCII letters folded to lower case, every other byte by its
// value: negative, 0 or positive.
int CompareCaptions(std::string_view a, std::string_view b);
// The sort order of two nodes: by Location ("3", then "1", then "0" and "2") and then by
// caption; 0 when either is not a server node.
int UDSTreeViewCompare(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2);

// The colours a node is drawn in: the background of its label and its text. None when
// the node keeps the tree's own colours.
struct NodeColours {
    QColor background;
    QColor text;
    bool operator==(const NodeColours&) const = default;
};
std::optional<NodeColours> UDSTreeViewCustomDrawItem(const QTreeWidgetItem* node, bool selected);

// The hint of a server node, with the labels of UiLanguage.
std::string ServerHintText(const ServerData& server);

// The hint of a device node from the fields of its record.
struct DeviceHintFields {
    std::string DeviceType;
    std::string Manufacturer;
    std::string Product;
    std::string Owner;
    int AutoConnectPrinterIndex = -1;
    std::string AutoConnectPrinterName;
    int AutoConnectFaxIndex = -1;
    std::string AutoConnectFaxName;
};
std::string DeviceHintText(const DeviceHintFields& device);

// Copies of the server records as the last merge left them. Safe from any thread.
std::vector<ServerData> ServerDataSnapshot();

// The server tree widget: it hands its mouse events to the main window's handlers after
// Qt has seen them, and asks for hints only over a node's label.
class TUDSTreeView : public QTreeWidget {
    Q_OBJECT

public:
    TUDSTreeView(TServerTree& tree, QWidget* parent);

    QTreeWidgetItem* ItemFromIndex(const QModelIndex& index) const { return itemFromIndex(index); }
    // The rectangle of a node's caption (its label) in viewport coordinates; empty when
    // the node is not shown.
    QRect LabelRect(const QTreeWidgetItem* node) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The keyboard does what the mouse does: a selection moved by a key runs the click's
    // action, Enter the double click's, the Menu key and Shift+F10 open the node's pop-up
    // menu. Nodes expanded or collapsed by a key are no part of the click handling.
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    TServerTree& tree_;
    // A key is being handled (its expansions are not the mouse's).
    bool handlingKey_ = false;
    // The release that ends a double click is no click of its own.
    bool releaseEndsDoubleClick_ = false;
    // A refused collapse is undone by expanding again; that is no user expansion.
    bool undoingCollapse_ = false;
};

// Draws the server tree's nodes in the colours of UDSTreeViewCustomDrawItem: the label's
// rectangle filled with the background, the caption in the text colour.
class TUDSTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TUDSTreeDelegate(TUDSTreeView& tree);

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The label of an item whose option is filled in (see Prepare).
    static QRect LabelRect(const QStyleOptionViewItem& option);
    void Prepare(QStyleOptionViewItem* option, const QModelIndex& index) const
    {
        initStyleOption(option, index);
    }

private:
    TUDSTreeView& tree_;
};

// The server tree: its widget (UDSTreeView), the click timer (Timer_Click), the merge, the
// hints and the click handling. It asks the window it sits in for the rest through
// Handlers. GUI thread only.
class TServerTree {
public:
    static constexpr int kIndent = 23;
    // For tests: called by the merge between the drop and the update-or-add steps.
    static inline void (*UpdateServerTreeHookForTests)() = nullptr;

    struct Handlers {
        std::function<void()> applySelection; // the selection changed: apply it
        std::function<void()> configure; // a double click on a node
        std::function<void()> selectionDropped; // the merge dropped the selected server
        // The merge dropped these server nodes (copies of their records), told once it has
        // let go of ServerListMutex.
        std::function<void(const std::vector<ServerData>&)> serversDropped;
        QMenu* serverMenu = nullptr; // opened by a right click on a server node
        QMenu* deviceMenu = nullptr; // and on a device node
    };

    // The widget goes into `panel`, the click timer to `timerOwner` (both own them).
    TServerTree(QWidget* panel, QObject* timerOwner);
    // Lets go of the model's signals: the widget outlives the tree, and its model still
    // signals while the widget is destroyed.
    ~TServerTree();
    TServerTree(const TServerTree&) = delete;
    TServerTree& operator=(const TServerTree&) = delete;

    void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    TUDSTreeView* View() const { return view_; }
    QTimer* ClickWait() const { return clickTimer_; }

    // Merges ServerInfoList into the tree; false when ServerListMutex was busy (nothing
    // done) or the merge failed part way (what was done stays; the mutex is released).
    bool Update();
    // True when ServerInfoList holds the servers as the tree shows them, so that a merge
    // would change nothing; false when it would, or when ServerListMutex is busy.
    bool UpToDate() const;
    // UpToDate, and when it holds, the tree counts as settled from this check on: until
    // its server nodes change (any node added, removed, moved or changed at the top level)
    // or Unsettle is called. GUI thread.
    bool CheckSettled();
    // Whether the last CheckSettled found the tree up to date and nothing changed since.
    // Safe from any thread.
    bool Settled() const { return settledAt_.load() == changes_.load(); }
    // Something the merge reads beside the nodes and the list changed (the local address
    // table): the tree is settled no more. Safe from any thread.
    void Unsettle() { changes_.fetch_add(1); }
    // The server nodes the tree holds now (GUI thread), and held at the last CheckSettled
    // that found it up to date (any thread).
    int ServerCount() const;
    int SettledServerCount() const { return settledServers_.load(); }
    // The selected node, or null.
    QTreeWidgetItem* SelectedNode() const;
    // Adds a top-level node for a server added by hand (its picture, its caption the
    // record's DisplayText) and sorts the tree. The caller holds ServerListMutex.
    void AddServerNode(std::unique_ptr<ServerData> server, int image);
    // Deletes the node of the server added by hand at `address` (offline or online), with
    // its record, and gives back a copy of the record; none when there is no such node. The
    // selection goes with it. The caller holds ServerListMutex.
    std::optional<ServerData> DeleteManualServerNode(const std::string& address);

    // The widget's events. Positions are in the tree's viewport.
    void MouseMove(const QPoint& pos);
    // Shows the hint that MouseMove prepared; false when there is none.
    bool ShowHint(const QPoint& globalPos);
    void MouseDown(Qt::MouseButton button, const QPoint& pos);
    void Click();
    void DblClick();
    // The keyboard's: the selection moved to another node; Enter; the Menu key or
    // Shift+F10 (the menu opens below the selected node's caption).
    void KeySelection();
    void KeyEnter();
    void KeyMenu();
    void ClickTimer();
    void Expanding(QTreeWidgetItem* node);
    // False refuses the collapse.
    bool Collapsing(QTreeWidgetItem* node);
    // The hint text and whether the hint is on, as the last mouse move left them.
    const std::string& HintText() const { return hint_; }
    bool HintOn() const { return hintOn_; }

    // The selected server node as a copy; none for no selection or a device node.
    std::optional<ServerIdentity> SelectedIdentity() const;
    // The record of the first server node with this MAC, or null.
    ServerData* ServerWithMac(const std::string& macText) const;
    // Selects the first server node with this MAC; false (nothing selected) for none.
    bool Reselect(const std::string& macText);
    // Selects the device node that the copy names (MainWindowLink::ReselectDevice).
    bool ReselectDevice(const DeviceCopy& device);
    std::vector<DeviceNodeInfo> DeviceNodes() const;
    std::vector<DeviceCopy> DeviceRecords() const;

private:
    // The merge's plan over the top-level nodes (filled in tree order). The caller holds
    // ServerListMutex.
    MergePlan planMerge(std::vector<QTreeWidgetItem*>& nodes) const;
    void merge(bool& selectionChanged, std::vector<ServerData>& dropped);
    void dropSelection();
    // Copies of the server records for other threads, as the tree holds them now.
    void publish();
    void applySelection();
    // Applies the selection of `node` and opens its level's pop-up menu at `globalPos`.
    void openMenu(QTreeWidgetItem* node, const QPoint& globalPos);

    TUDSTreeView* view_;
    QTimer* clickTimer_;
    Handlers handlers_;
    // Changes of the top-level nodes and of the merge's other inputs, counted; the count
    // at the last check that found the tree up to date (none yet: never equal).
    std::atomic<uint64_t> changes_ { 0 };
    std::atomic<uint64_t> settledAt_ { UINT64_MAX };
    std::atomic<int> settledServers_ { 0 };
    // The connections to the model's change signals, which call into this object.
    std::vector<QMetaObject::Connection> modelConnections_;
    std::string hint_;
    bool hintOn_ = false;
};

} // namespace veltrane::console
