// The server tree of the main window: the merge of the discovery list into the tree, the
// node records, the sort order, the colours, the hints, the pop-up menus and the click
// timing. See Servertree.h.

#include "console/Servertree.h"

#include "console/Appglobals.h"
#include "console/Devicedata.h"
#include "console/Displaytext.h"
#include "console/Mainwindowlink.h"
#include "console/Servermerge.h"
#include "console/Treeimages.h"
#include "console/Uitexts.h"
#include "link/Consolelink.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/Busdriver.h"
#include "platform/Net.h"
#include "platform/Workerthread.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrane::console {

// Set by Expanding and Collapsing and cleared by Click and DblClick, so that a click or double
// click that expanded or collapsed a node does not also start the selection timer or open the
// configuration.
bool UserExpanded = false;
bool UserCollapsed = false;
// While set, the next Expanding call clears it instead of counting a user expansion; DblClick also
// clears it and then does nothing.
bool ProgramExpanding = false;

namespace {

    using link::DebugPrint;

    // A shown hint disappears after this long.
    constexpr int kHintHideMs = 3000;

    // Connections that a running transaction uses now (GUI thread only).
    std::vector<int> g_busyConnections;

    // Copies of the server records for other threads; guarded by ServerListMutex.
    std::vector<ServerData> g_publishedServers;

    // The first key of the tree's sort: manually added servers (0) come before local ones (1),
    // which come before every other Location (2).
    int locationRank(const std::string& location)
    {
        if (location == LOCATION_WAN)
            return 0;
        if (location == LOCATION_LOCAL)
            return 1;
        // "2", "0" and anything else: the servers of other subnets.
        return 2;
    }

    // Only ASCII A to Z fold; every other byte, including bytes above 127, compares as its
    // unsigned value, so non-ASCII captions sort after ASCII letters.
    unsigned char foldAscii(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    }

    // Whether two server records sort alike against every node (UDSTreeViewCompare).
    bool sameSortKey(const ServerData& a, const ServerData& b)
    {
        // The merge uses this to tell whether refreshing a record would move its node while new
        // nodes still wait to be sorted.
        return locationRank(a.Location) == locationRank(b.Location)
            && CompareCaptions(a.DisplayText, b.DisplayText) == 0;
    }

    // False for device nodes and for top-level nodes without a server record, since ServerOf
    // returns null for them.
    bool isManual(const QTreeWidgetItem* node)
    {
        const ServerData* server = ServerOf(node);
        return server != nullptr && server->Location == LOCATION_WAN;
    }

    // Server texts shown as they are: Qt shows a tooltip that looks like markup as rich
    // text, so the hint goes out as HTML that stands for exactly these characters.
    QString plainHint(const std::string& text)
    {
        // WhiteSpacePre keeps the hint's leading and trailing spaces and its line breaks as
        // written.
        return Qt::convertFromPlainText(ToQString(text), Qt::WhiteSpacePre);
    }

} // namespace

// --- The node ---

TUdsNode::TUdsNode(std::unique_ptr<NodeRecord> record)
    : QTreeWidgetItem(kType)
    , record_(std::move(record))
    , life_(std::make_shared<const int>(0))
{
}

// The record is taken and freed here, after its server's connection and bus have been closed.
TUdsNode::~TUdsNode()
{
    UDSTreeViewDeletion(this);
}

// sortItems orders the top-level nodes with this; device nodes and nodes without a record compare
// equal, so they never count as less.
bool TUdsNode::operator<(const QTreeWidgetItem& other) const
{
    return UDSTreeViewCompare(this, &other) < 0;
}

// 0 for a top-level node, 1 for its child, -1 for null.
int NodeLevel(const QTreeWidgetItem* node)
{
    if (node == nullptr)
        return -1;
    int level = 0;
    for (const QTreeWidgetItem* parent = node->parent(); parent != nullptr; parent = parent->parent())
        ++level;
    return level;
}

// Only a top-level node of TUdsNode's type can carry a server record; checking the type first
// makes the static_cast valid, and RecordAs rejects a device record.
ServerData* ServerOf(const QTreeWidgetItem* node)
{
    if (node == nullptr || node->type() != TUdsNode::kType || node->parent() != nullptr)
        return nullptr;
    return RecordAs<ServerData>(static_cast<const TUdsNode*>(node)->Record());
}

// A device record counts only one level down, below a server node.
DeviceData* DeviceOf(const QTreeWidgetItem* node)
{
    if (node == nullptr || node->type() != TUdsNode::kType || NodeLevel(node) != 1)
        return nullptr;
    return RecordAs<DeviceData>(static_cast<const TUdsNode*>(node)->Record());
}

void UDSTreeViewDeletion(TUdsNode* node)
{
    if (node == nullptr)
        return;
    // Taking the record means it is freed once, when this function returns, whatever else holds
    // the node.
    const std::unique_ptr<NodeRecord> record = node->TakeRecord();
    const ServerData* server = RecordAs<ServerData>(record.get());
    // A connection that a running transaction has marked with ConnectionInUse is left open here.
    if (server != nullptr && server->TcpSocket > 0 && !ConnectionInUse::Busy(server->TcpSocket))
        CloseServerConnection(server->TcpSocket, server->UdpSocketIndex);
    // The server's bus goes with its node: the record is the handle's only holder (the
    // copies published for other threads never close it).
    if (server != nullptr && server->BusHandle != kNoBusHandle)
        platform::BusDriver().close(server->BusHandle);
}

// Marks the socket busy for this object's lifetime; the same socket may be pushed more than once,
// and each destructor removes only one entry, so nested guards keep it busy until the last one
// ends.
ConnectionInUse::ConnectionInUse(int socket)
    : socket_(socket)
{
    g_busyConnections.push_back(socket_);
}

ConnectionInUse::~ConnectionInUse()
{
    const auto it = std::find(g_busyConnections.begin(), g_busyConnections.end(), socket_);
    if (it != g_busyConnections.end())
        g_busyConnections.erase(it);
}

// Linear search: the list holds only the guards alive at this moment.
bool ConnectionInUse::Busy(int socket)
{
    return std::find(g_busyConnections.begin(), g_busyConnections.end(), socket) != g_busyConnections.end();
}

// Closes the socket only if it is the one parked in the configuration slot of AdapterSocket.
void CloseServerConnection(int socket, int udpSocketIndex)
{
    // Zero and negative handles, and kNoSocket, name no connection.
    if (socket <= platform::kNoSocket)
        return;
    platform::SocketHandle parked = socket;
    // The exchange empties the slot atomically, so of two callers holding the same socket only one
    // closes it; a socket no longer parked there is left alone.
    if (!link::AdapterSocket[link::kConfigSocketSlot].compare_exchange_strong(parked, platform::kNoSocket))
        return;
    platform::Net().closeSocket(socket);
    int index = link::kConfigSocketSlot;
    // Only when the configuration traffic pointed at the configuration slot does it move back to
    // the UDP adapter the server answered on; any other index is kept.
    link::ConfigSocketIndex.compare_exchange_strong(index, udpSocketIndex);
    DebugPrint("[%d] configuration connection %d closed", __LINE__, socket);
}

// --- Records ---

bool IsInLocalSubnet(uint32_t ip)
{
    // The tables are parsed once each time they are published, not once per server: a
    // discovery pass asks for every server it lists. Holding the parsed snapshots keeps
    // their addresses from being reused by a later table.
    struct ParsedTables {
        std::shared_ptr<const link::LocalAddressTable> Ips;
        std::shared_ptr<const link::LocalAddressTable> Masks;
        std::array<std::optional<std::pair<uint32_t, uint32_t>>, link::kMaxLocalAddresses> Rows;
    };
    // Each thread keeps its own parsed copy, so callers on different threads never share it.
    thread_local ParsedTables parsed;
    std::shared_ptr<const link::LocalAddressTable> ips = link::LocalIpTable.snapshot();
    std::shared_ptr<const link::LocalAddressTable> masks = link::LocalMaskTable.snapshot();
    // A newly published table is a new snapshot pointer, so comparing pointers is enough to notice
    // it; then every row is parsed again.
    if (ips != parsed.Ips || masks != parsed.Masks) {
        for (std::size_t row = 0; row < parsed.Rows.size(); ++row) {
            const auto local = platform::ParseIpv4(link::TextOf((*ips)[row]));
            const auto mask = platform::ParseIpv4(link::TextOf((*masks)[row]));
            // A row whose address or mask does not parse stays empty and never matches.
            parsed.Rows[row] = local && mask ? std::optional(std::pair(*local, *mask)) : std::nullopt;
        }
        parsed.Ips = std::move(ips);
        parsed.Masks = std::move(masks);
    }
    // A count outside 0 to kMaxLocalAddresses is cut to that range before it indexes the rows.
    const int rows = std::clamp(link::LocalAddressCount.load(), 0, link::kMaxLocalAddresses);
    for (int row = 0; row < rows; ++row) {
        const auto& local = parsed.Rows[static_cast<std::size_t>(row)];
        if (local && (ip & local->second) == (local->first & local->second))
            return true;
    }
    return false;
}

// Overwrites every field discovery reports and leaves BusHandle, BusPath, TcpSocket, StorageMode
// and Online as they were, so a refresh keeps the node's open bus and connection.
void RefreshServerData(ServerData& server, const link::TDiscoveredServer& found)
{
    server.Name = found.nameText();
    server.Ip = found.ipText();
    server.Address = found.Address;
    server.MacText = MacToText(found.Mac);
    // The ID has no terminator: its six characters are taken whole.
    server.Id.assign(found.Id.begin(), found.Id.end());
    server.Model = found.modelText();
    server.Text32 = found.text32();
    server.FirmwareVersion = found.firmwareVersionText();
    server.ConfigdVersion = found.configdVersionText();
    server.NetworkType = static_cast<int32_t>(found.NetworkType);
    server.SoftwareBus = static_cast<int32_t>(found.SoftwareBus);
    server.UdpSocketIndex = static_cast<int32_t>(found.AdapterIndex);
    server.ConfigdType = static_cast<int32_t>(found.ConfigdType);
    server.UsbPortCount = static_cast<int32_t>(found.UsbPortCount);
    // A refreshed server is always local or remote, never WAN or unset: discovery decides by
    // subnet alone.
    server.Location = std::string(IsInLocalSubnet(server.Address) ? LOCATION_LOCAL : LOCATION_REMOTE);
    // Last, because the caption reads the Location and Model just set.
    server.DisplayText = DiscoveredCaption(server);
}

std::vector<ServerData> ServerDataSnapshot()
{
    // The GUI thread must not block on the mutex: its holder may be waiting for it.
    if (platform::IsGuiThread())
        link::LockServerListServingCalls();
    else
        link::ServerListMutex.lock();
    // Both branches leave ServerListMutex held; the guard adopts it and releases it once the copy
    // has been made.
    std::lock_guard lock(link::ServerListMutex, std::adopt_lock);
    return g_publishedServers;
}

// --- Sort, colours and hints ---

int CompareCaptions(std::string_view a, std::string_view b)
{
    // Compares byte by byte with ASCII case folded; when one caption is a prefix of the other the
    // shorter comes first, so "abc" against "ABCD" gives -1 and "Beta" against "alpha" gives 1.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char left = foldAscii(a[i]);
        const unsigned char right = foldAscii(b[i]);
        if (left != right)
            return left < right ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

int UDSTreeViewCompare(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2)
{
    const ServerData* first = ServerOf(node1);
    const ServerData* second = ServerOf(node2);
    // Device nodes (and nodes without a record) keep their order.
    if (first == nullptr || second == nullptr)
        return 0;
    // Rank decides before the caption: a manually added "Zeta" sorts before a local "Alpha".
    const int rank = locationRank(first->Location) - locationRank(second->Location);
    if (rank != 0)
        return rank < 0 ? -1 : 1;
    return CompareCaptions(first->DisplayText, second->DisplayText);
}

// Null means the delegate paints the node the default way: deeper nodes, top-level nodes without a
// server record and servers of any other Location.
std::optional<NodeColours> UDSTreeViewCustomDrawItem(const QTreeWidgetItem* node, bool selected)
{
    const QColor white(255, 255, 255);
    const QColor red(255, 0, 0);
    // Each pair is background then text; the first applies while the node is selected.
    auto pick = [selected](NodeColours whenSelected, NodeColours otherwise) {
        return std::optional<NodeColours>(selected ? whenSelected : otherwise);
    };
    const int level = NodeLevel(node);
    if (level == 1)
        return pick({ QColor(150, 70, 70), white }, { QColor(254, 255, 255), QColor(128, 0, 0) });
    if (level != 0)
        return std::nullopt;
    const ServerData* server = ServerOf(node);
    if (server == nullptr)
        return std::nullopt;
    if (server->Location == LOCATION_LOCAL)
        return pick({ QColor(70, 70, 150), white }, { white, QColor(0, 0, 128) });
    if (server->Location == LOCATION_WAN) {
        // Online of -1 marks a manually added server that is offline: red text, or a red
        // background when selected.
        if (server->Online == -1)
            return pick({ red, white }, { white, red });
        return pick({ QColor(70, 70, 255), white }, { white, QColor(0, 0, 255) });
    }
    if (server->Location == LOCATION_REMOTE || server->Location == LOCATION_NONE)
        return pick({ QColor(255, 70, 70), white }, { white, red });
    return std::nullopt;
}

std::string ServerHintText(const ServerData& server)
{
    // UiText is given a Japanese and an English text number and returns the label to show; each
    // label already carries its own separator.
    const std::string nameLabel(UiText(69, 356));
    const std::string ipLabel(UiText(70, 357));
    // The labels' own line breaks stay; the board's texts cannot add any.
    std::string hint
        = " " + nameLabel + DisplayBytes(server.Name) + " \n " + ipLabel + DisplayBytes(server.Ip) + " ";
    const struct {
        int japanese;
        int english;
        const std::string& value;
    } optional[]
        = { { 71, 358, server.Model }, { 72, 359, server.MacText }, { 73, 360, server.FirmwareVersion } };
    // The model, MAC and firmware lines appear only when their text is not empty; every line
    // starts and ends with a space, as the name and address lines do.
    for (const auto& line : optional)
        if (!line.value.empty())
            hint += "\n " + std::string(UiText(line.japanese, line.english)) + DisplayBytes(line.value) + " ";
    return hint;
}

std::string DeviceHintText(const DeviceHintFields& device)
{
    std::string hint = " Manufacturer : " + DisplayBytes(device.Manufacturer) + " \n" + " Product : "
        + DisplayBytes(device.Product) + " \n" + " Owner : " + DisplayBytes(device.Owner) + " ";
    // Upper-cased only for the comparison; the line shown keeps the type's own letter case, so
    // "unknown" or "Unknown" is also left out.
    std::string type = device.DeviceType;
    std::transform(type.begin(), type.end(), type.begin(),
        [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (type != "UNKNOWN")
        hint = " Device Type : " + DisplayBytes(device.DeviceType) + " \n" + hint;
    // A negative index means no device is auto-connected, so its line is left out.
    if (device.AutoConnectPrinterIndex >= 0)
        hint += "\n Auto-Connected Printer : " + DisplayBytes(device.AutoConnectPrinterName) + " ";
    if (device.AutoConnectFaxIndex >= 0)
        hint += "\n Auto-Connected Fax : " + DisplayBytes(device.AutoConnectFaxName) + " ";
    return hint;
}

// --- The tree widget and its painting ---

namespace {

    // The tree's style: a selected node's colour is its label's alone (the delegate paints
    // it), never also the indent before its picture.
    class TreeRowStyle : public QProxyStyle {
    public:
        // A style of its own of the application's kind, which the tree owns.
        TreeRowStyle()
            : QProxyStyle(QApplication::style()->name())
        {
        }

        // With this hint off the style does not paint the selection across the branch indent and
        // picture.
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
            QStyleHintReturn* returnData) const override
        {
            if (hint == QStyle::SH_ItemView_ShowDecorationSelected)
                return 0;
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    };

} // namespace

TUDSTreeView::TUDSTreeView(TServerTree& tree, QWidget* parent)
    : QTreeWidget(parent)
    , tree_(tree)
{
    // The delegate is a child of the view and is freed with it.
    setItemDelegate(new TUDSTreeDelegate(*this));
    auto* style = new TreeRowStyle;
    // setStyle does not take ownership; parenting the style to the view frees it with the view.
    style->setParent(this);
    setStyle(style);
    setMouseTracking(true);
    // The pop-up menus open only from the right-click handler.
    setContextMenuPolicy(Qt::NoContextMenu);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(kTreeImageSize, kTreeImageSize));
    // Expansions caused by a key, or by re-expanding a refused collapse, are not reported as user
    // expansions.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (!undoingCollapse_ && !handlingKey_)
            tree_.Expanding(node);
    });
    // A collapse by key always goes ahead; a collapse the tree refuses is undone at once, with
    // undoingCollapse_ set so that the re-expansion reaches no handler.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* node) {
        if (handlingKey_ || tree_.Collapsing(node))
            return;
        undoingCollapse_ = true;
        node->setExpanded(true);
        undoingCollapse_ = false;
    });
}

// The rectangle the delegate fills behind the caption, computed the same way, so that hints appear
// only over the caption itself; empty for a node that is not shown.
QRect TUDSTreeView::LabelRect(const QTreeWidgetItem* node) const
{
    const QModelIndex index = indexFromItem(node, 0);
    if (!index.isValid())
        return {};
    const QRect row = visualRect(index);
    if (row.isEmpty())
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = row;
    const auto* delegate = qobject_cast<const TUDSTreeDelegate*>(itemDelegate());
    // With another delegate the whole row counts as the label.
    if (delegate == nullptr)
        return row;
    delegate->Prepare(&option, index);
    return TUDSTreeDelegate::LabelRect(option);
}

void TUDSTreeView::mousePressEvent(QMouseEvent* event)
{
    // Each press clears the mark, so only the release right after a double click is skipped.
    releaseEndsDoubleClick_ = false;
    if (event->button() == Qt::RightButton) {
        // The right button only selects and opens a pop-up menu; it never clears the
        // selection when it lands on empty space.
        tree_.MouseDown(Qt::RightButton, event->position().toPoint());
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void TUDSTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Press, release, press, double click, release: the first release starts the click timer, the
    // double click stops it, and this mark keeps the last release from starting it again.
    if (releaseEndsDoubleClick_) {
        releaseEndsDoubleClick_ = false;
        return;
    }
    tree_.Click();
}

void TUDSTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt first expands or collapses a node with children, as a double click does.
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    releaseEndsDoubleClick_ = true;
    tree_.DblClick();
}

void TUDSTreeView::keyPressEvent(QKeyEvent* event)
{
    // Keypad Enter carries the keypad modifier; removing it lets Enter count as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        tree_.KeyMenu();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        event->accept();
        tree_.KeyEnter();
        return;
    }
    const QTreeWidgetItem* before = tree_.SelectedNode();
    // While set, expansions and collapses made by the keys reach no tree handler.
    handlingKey_ = true;
    QTreeWidget::keyPressEvent(event);
    handlingKey_ = false;
    const QTreeWidgetItem* now = tree_.SelectedNode();
    // Only a key that moved the selection to a node starts the delayed selection action.
    if (now != nullptr && now != before)
        tree_.KeySelection();
}

void TUDSTreeView::mouseMoveEvent(QMouseEvent* event)
{
    QTreeWidget::mouseMoveEvent(event);
    // After Qt's own handling, so the hint follows the node now under the pointer.
    tree_.MouseMove(event->position().toPoint());
}

bool TUDSTreeView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeWidget::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    // The hint is worked out again at the tooltip's own position before it is shown.
    tree_.MouseMove(help->pos());
    tree_.ShowHint(help->globalPos());
    // Handled here, so Qt's default tooltip for the item is never shown.
    return true;
}

TUDSTreeDelegate::TUDSTreeDelegate(TUDSTreeView& tree)
    : QStyledItemDelegate(&tree)
    , tree_(tree)
{
}

QRect TUDSTreeDelegate::LabelRect(const QStyleOptionViewItem& option)
{
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    // The one-pixel gap the style leaves beside the focus frame, on each side of the caption.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // Rounded up: a caption whose width has a fraction must not lose its last pixel.
    const int textWidth
        = static_cast<int>(std::ceil(QFontMetricsF(option.font).horizontalAdvance(option.text)));
    const int width = textWidth + 2 * margin;
    // Cut to the style's text area and kept at least 0 wide: an advance of 40.3 with margins of 3
    // gives 41 + 6 = 47, and a 30-pixel text area cuts it to 30.
    return QRect(
        text.left(), option.rect.top(), std::max(0, std::min(width, text.width())), option.rect.height());
}

void TUDSTreeDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const std::optional<NodeColours> colours
        = UDSTreeViewCustomDrawItem(tree_.ItemFromIndex(index), selected);
    // Nodes without custom colours are painted entirely by the base delegate.
    if (!colours) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QRect label = LabelRect(item);
    const QString text = item.text;
    const QWidget* widget = item.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;

    // The picture and the focus frame as the style draws them; the label is ours.
    item.text.clear();
    // Cleared so the style paints no selection highlight of its own; the label's colours already
    // show the selection.
    item.state &= ~QStyle::State_Selected;
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    painter->save();
    painter->fillRect(label, colours->background);
    painter->setPen(colours->text);
    painter->setFont(item.font);
    const QRect textArea = label.adjusted(margin, 0, -margin, 0);
    // Cut only a caption that is wider than the tree shows.
    const QFontMetricsF metrics(item.font);
    // Eliding only when the text is wider keeps a caption that fits from being cut by rounding
    // inside elidedText.
    const QString shown = metrics.horizontalAdvance(text) <= textArea.width()
        ? text
        : metrics.elidedText(text, Qt::ElideRight, textArea.width());
    painter->drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    painter->restore();
}

// --- The tree and its handlers ---

TServerTree::TServerTree(QWidget* panel, QObject* timerOwner)
    : view_(new TUDSTreeView(*this, panel))
    , clickTimer_(new QTimer(timerOwner))
{
    view_->setObjectName("UDSTreeView");
    view_->setHeaderHidden(true);
    view_->setColumnCount(1);
    view_->setIndentation(kIndent);
    clickTimer_->setObjectName("Timer_Click");
    // A single click waits this long for a second one.
    clickTimer_->setInterval(QApplication::doubleClickInterval() + 10);
    QObject::connect(clickTimer_, &QTimer::timeout, view_, [this] { ClickTimer(); });

    // Every change of the server nodes, whoever makes it, ends a settled state; the device
    // nodes below them are no part of the merge.
    const QAbstractItemModel* model = view_->model();
    // An invalid parent means top-level rows; changes below a server node, including device rows'
    // data, are not counted.
    const auto changedAt = [this](const QModelIndex& parent) {
        if (!parent.isValid())
            changes_.fetch_add(1);
    };
    modelConnections_.push_back(QObject::connect(model, &QAbstractItemModel::rowsInserted, view_,
        [changedAt](const QModelIndex& parent, int, int) { changedAt(parent); }));
    modelConnections_.push_back(QObject::connect(model, &QAbstractItemModel::rowsRemoved, view_,
        [changedAt](const QModelIndex& parent, int, int) { changedAt(parent); }));
    modelConnections_.push_back(QObject::connect(model, &QAbstractItemModel::rowsMoved, view_,
        [changedAt](const QModelIndex& from, int, int, const QModelIndex& to, int) {
            changedAt(from);
            changedAt(to);
        }));
    modelConnections_.push_back(QObject::connect(model, &QAbstractItemModel::dataChanged, view_,
        [changedAt](const QModelIndex& topLeft, const QModelIndex&) { changedAt(topLeft.parent()); }));
    modelConnections_.push_back(
        QObject::connect(model, &QAbstractItemModel::layoutChanged, view_, [this] { Unsettle(); }));
    modelConnections_.push_back(
        QObject::connect(model, &QAbstractItemModel::modelReset, view_, [this] { Unsettle(); }));
}

// The view belongs to the panel and can outlive this object; dropping the connections keeps model
// signals from reaching a destroyed tree.
TServerTree::~TServerTree()
{
    for (const QMetaObject::Connection& connection : modelConnections_)
        QObject::disconnect(connection);
}

bool TServerTree::CheckSettled()
{
    // Counted before the check: a change that comes during it is newer than the check.
    const uint64_t at = changes_.load();
    // A tree that is not up to date stores nothing, and the last settled values stay.
    if (!UpToDate())
        return false;
    // A change counted after this check makes changes_ newer than settledAt_.
    settledServers_.store(ServerCount());
    settledAt_.store(at);
    return true;
}

int TServerTree::ServerCount() const
{
    int servers = 0;
    // Nodes without a server record are not counted.
    for (int i = 0; i < view_->topLevelItemCount(); ++i)
        servers += ServerOf(view_->topLevelItem(i)) != nullptr ? 1 : 0;
    return servers;
}

QTreeWidgetItem* TServerTree::SelectedNode() const
{
    const QList<QTreeWidgetItem*> selected = view_->selectedItems();
    // The view allows only single selection, so the first selected item is the only one.
    return selected.isEmpty() ? nullptr : selected.first();
}

bool TServerTree::Update()
{
    // If another thread holds the discovery list, nothing is merged and false comes back; the GUI
    // thread never waits here.
    std::unique_lock lock(link::ServerListMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    bool selectionChanged = false;
    bool merged = true;
    std::vector<ServerData> dropped;
    try {
        merge(selectionChanged, dropped);
    } catch (const std::exception& error) {
        merged = false;
        DebugPrint("[%d] UpdateServerTree: the merge failed: %s", __LINE__, error.what());
    } catch (...) {
        merged = false;
        DebugPrint("[%d] UpdateServerTree: the merge failed", __LINE__);
    }
    // Runs even after a failed merge, since the nodes dropped before the failure may have taken
    // the selection with them.
    if (selectionChanged)
        dropSelection();
    // Publishing even after a failure lets other threads see the tree as it now stands.
    publish();
    lock.unlock();
    // After unlocking, so the handler may take ServerListMutex itself; it gets copies made before
    // the nodes were deleted.
    if (!dropped.empty() && handlers_.serversDropped)
        handlers_.serversDropped(dropped);
    return merged;
}

void TServerTree::dropSelection()
{
    // Clearing the current item as well keeps Qt from selecting it again later.
    view_->setCurrentItem(nullptr);
    view_->clearSelection();
    if (handlers_.selectionDropped)
        handlers_.selectionDropped();
}

void TServerTree::publish()
{
    // Copied over the records published last time, so that their texts' storage is
    // reused: every discovery pass publishes the whole tree again.
    std::size_t count = 0;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        const ServerData* server = ServerOf(view_->topLevelItem(i));
        if (server == nullptr)
            continue;
        // For example, with five records published and three servers now in the tree, the first
        // three are overwritten and the resize drops the other two.
        if (count < g_publishedServers.size())
            g_publishedServers[count] = *server;
        else
            g_publishedServers.push_back(*server);
        ++count;
    }
    g_publishedServers.resize(count);
}

void TServerTree::AddServerNode(std::unique_ptr<ServerData> server, int image)
{
    // Read before the record is moved into the node.
    const QString caption = ToDisplayText(server->DisplayText);
    auto* node = new TUdsNode(std::move(server));
    node->setText(0, caption);
    view_->addTopLevelItem(node);
    SetNodeImage(node, UDSImageList(), image);
    // Each node added this way is sorted into place and published at once.
    view_->sortItems(0, Qt::AscendingOrder);
    publish();
}

// Only a manually added server whose Ip matches exactly; the first one found is removed, and a
// copy of its record is returned.
std::optional<ServerData> TServerTree::DeleteManualServerNode(const std::string& address)
{
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = view_->topLevelItem(i);
        const ServerData* server = ServerOf(node);
        // isManual is true only for a node with a server record, so the short circuit keeps server
        // from being read while null.
        if (!isManual(node) || server->Ip != address)
            continue;
        const QTreeWidgetItem* selected = SelectedNode();
        // Dropped before the node goes, so that Qt moves no selection onto a neighbour.
        if (selected != nullptr && (selected == node || selected->parent() == node))
            dropSelection();
        ServerData record = *server;
        // Deleting the node closes its connection and bus through UDSTreeViewDeletion; the copy
        // keeps the values it had.
        delete node;
        publish();
        return record;
    }
    return std::nullopt;
}

// False when the list is busy or when a merge would change anything: a drop, a new node, a lost
// selection, or a refresh that alters a record or its caption.
bool TServerTree::UpToDate() const
{
    std::unique_lock lock(link::ServerListMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    std::vector<QTreeWidgetItem*> nodes;
    const MergePlan plan = planMerge(nodes);
    if (!plan.Drop.empty() || plan.SelectionChanged)
        return false;
    for (const MergePlan::Step& step : plan.Steps) {
        if (step.What != MergePlan::Action::Update)
            return false;
        const QTreeWidgetItem* node = nodes[static_cast<std::size_t>(step.Node)];
        const ServerData* server = ServerOf(node);
        // Refreshing a copy and comparing whole records leaves the tree untouched while still
        // noticing any field discovery would change.
        ServerData refreshed = *server;
        RefreshServerData(refreshed, *link::ServerInfoList[step.Entry]);
        if (!(refreshed == *server) || node->text(0) != ToQString(refreshed.DisplayText))
            return false;
    }
    return true;
}

MergePlan TServerTree::planMerge(std::vector<QTreeWidgetItem*>& nodes) const
{
    const auto& list = link::ServerInfoList;
    std::vector<MergeNode> keys;
    keys.reserve(static_cast<std::size_t>(view_->topLevelItemCount()));
    nodes.reserve(static_cast<std::size_t>(view_->topLevelItemCount()));
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = view_->topLevelItem(i);
        nodes.push_back(node);
        const ServerData* server = ServerOf(node);
        // A top-level node without a server record becomes a key that is neither a server nor
        // manual, so the plan always drops it.
        keys.push_back(
            server != nullptr ? MergeNode { true, isManual(node), server->Name, server->Ip } : MergeNode {});
    }
    std::vector<std::optional<MergeEntry>> entries;
    entries.reserve(list.size());
    for (const auto& found : list)
        entries.push_back(
            found ? std::optional(MergeEntry { found->nameText(), found->ipText() }) : std::nullopt);
    int selectedTop = -1;
    if (const QTreeWidgetItem* selected = SelectedNode()) {
        // A selected device counts as its server, the top-level node above it.
        while (selected->parent() != nullptr)
            selected = selected->parent();
        selectedTop = view_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(selected));
    }
    return PlanServerMerge(keys, entries, selectedTop);
}

void TServerTree::merge(bool& selectionChanged, std::vector<ServerData>& dropped)
{
    const auto& list = link::ServerInfoList;
    std::vector<QTreeWidgetItem*> nodes;
    const MergePlan plan = planMerge(nodes);

    // A selected device goes with its server.
    for (int index : plan.Drop) {
        if (const ServerData* server = ServerOf(nodes[static_cast<std::size_t>(index)]))
            dropped.push_back(*server);
        delete nodes[static_cast<std::size_t>(index)];
        nodes[static_cast<std::size_t>(index)] = nullptr;
    }
    selectionChanged = plan.SelectionChanged;

    if (UpdateServerTreeHookForTests != nullptr)
        UpdateServerTreeHookForTests();

    // New nodes are sorted in once, not after each: the sort is stable and compares by
    // a key, so one sort gives the order a sort after every new node would. That holds
    // while no node's key changes in between; an update that changes one sorts what is
    // pending first. A top-level node without a server record compares equal to every
    // node, which no key describes: such a tree is sorted after each new node.
    bool onlyServers = true;
    for (int i = 0; i < view_->topLevelItemCount() && onlyServers; ++i)
        onlyServers = ServerOf(view_->topLevelItem(i)) != nullptr;
    bool sortPending = false;
    const auto sortNow = [&] {
        view_->sortItems(0, Qt::AscendingOrder);
        sortPending = false;
    };

    std::vector<QTreeWidgetItem*> added;
    // A failure part way keeps what was added, sorted in as the merge would have.
    try {
        for (const MergePlan::Step& step : plan.Steps) {
            const link::TDiscoveredServer& found = *list[step.Entry];
            // Update steps index the nodes gathered before the drops, which a kept node still
            // holds; UpdateAdded steps index the added list, which grows in the same order the
            // plan numbers new nodes.
            if (step.What != MergePlan::Action::Add) {
                QTreeWidgetItem* node = step.What == MergePlan::Action::Update
                    ? nodes[static_cast<std::size_t>(step.Node)]
                    : added[static_cast<std::size_t>(step.Node)];
                ServerData* server = ServerOf(node);
                // With new nodes still unsorted, a refresh that changes a node's rank or caption
                // sorts first, so the pending nodes are placed under the old keys before this one
                // moves.
                if (sortPending) {
                    ServerData refreshed = *server;
                    RefreshServerData(refreshed, found);
                    // For example, a local server turned remote changes rank, so the tree is
                    // sorted before the new record goes in.
                    if (!sameSortKey(*server, refreshed))
                        sortNow();
                    *server = std::move(refreshed);
                } else {
                    RefreshServerData(*server, found);
                }
                node->setText(0, ToDisplayText(server->DisplayText));
                continue;
            }
            auto record = std::make_unique<ServerData>();
            RefreshServerData(*record, found);
            const QString caption = ToDisplayText(record->DisplayText);
            auto* node = new TUdsNode(std::move(record));
            node->setText(0, caption);
            view_->addTopLevelItem(node);
            sortPending = true;
            // A tree with a node that no sort key describes is sorted after every new node, as the
            // comment above explains.
            if (!onlyServers)
                sortNow();
            SetNodeImage(node, UDSImageList(), kUdsServerImage);
            added.push_back(node);
        }
    } catch (...) {
        // Sorts what was added before the failure, then lets the exception reach Update.
        if (sortPending)
            sortNow();
        throw;
    }
    if (sortPending)
        sortNow();
}

void TServerTree::MouseMove(const QPoint& pos)
{
    const bool wasOn = hintOn_;
    hintOn_ = false;
    // The hint is cleared on every move and set again only over a caption.
    hint_.clear();
    const QTreeWidgetItem* node = view_->itemAt(pos);
    const int level = NodeLevel(node);
    // Pointer off any node, below device level, or beside the caption: no hint, and a tooltip this
    // tree showed is hidden.
    if (node == nullptr || level > 1 || !view_->LabelRect(node).contains(pos)) {
        if (wasOn && QToolTip::isVisible())
            QToolTip::hideText();
        return;
    }
    if (const ServerData* server = ServerOf(node))
        hint_ = ServerHintText(*server);
    else if (const DeviceData* device = DeviceOf(node))
        hint_ = DeviceHintText({ device->DeviceType, device->Manufacturer, device->Product, device->Owner,
            device->AutoConnectPrinterIndex, device->AutoConnectPrinterName, device->AutoConnectFaxIndex,
            device->AutoConnectFaxName });
    // Set even when the node gives no text; ShowHint then hides the tooltip.
    hintOn_ = true;
}

bool TServerTree::ShowHint(const QPoint& globalPos)
{
    if (!hintOn_ || hint_.empty()) {
        QToolTip::hideText();
        return false;
    }
    // The empty rectangle means the tooltip stays until it times out or is hidden, wherever the
    // pointer moves.
    QToolTip::showText(globalPos, plainHint(hint_), view_->viewport(), QRect(), kHintHideMs);
    return true;
}

void TServerTree::MouseDown(Qt::MouseButton button, const QPoint& pos)
{
    if (button != Qt::RightButton)
        return;
    // The menu opens where the cursor is now, on screen, not at the press position in the
    // viewport.
    const QPoint cursor = QCursor::pos();
    QTreeWidgetItem* node = view_->itemAt(pos);
    // A click on empty space changes nothing and opens no menu.
    if (node == nullptr)
        return;
    view_->setCurrentItem(node);
    node->setSelected(true);
    openMenu(node, cursor);
}

void TServerTree::openMenu(QTreeWidgetItem* node, const QPoint& globalPos)
{
    // The level is taken now: the selection handler waits for the server and the
    // discovery's refresh may delete the node meanwhile.
    const int level = NodeLevel(node);
    // The selection action runs before the menu opens, so the menu's commands see the newly
    // selected node.
    applySelection();
    // Nodes deeper than a device get no menu; popup returns at once and does not wait for a
    // choice.
    QMenu* menu = level == 0 ? handlers_.serverMenu : level == 1 ? handlers_.deviceMenu : nullptr;
    if (menu != nullptr)
        menu->popup(globalPos);
}

// Restarting the timer on each selection change pushes the action back until the keys stop.
void TServerTree::KeySelection()
{
    // As a click: the action runs once the keys have rested for the double-click time,
    // so that holding an arrow key does not ask every server it passes.
    clickTimer_->start();
}

void TServerTree::KeyEnter()
{
    if (SelectedNode() == nullptr)
        return;
    // A pending selection action is dropped without running; configure runs instead.
    clickTimer_->stop();
    if (handlers_.configure)
        handlers_.configure();
}

void TServerTree::KeyMenu()
{
    QTreeWidgetItem* node = SelectedNode();
    if (node == nullptr)
        return;
    view_->scrollToItem(node);
    // Scrolled first, so the label has a position to open the menu at.
    const QRect label = view_->LabelRect(node);
    // A selection the keys made and that still waits runs now, before the menu.
    clickTimer_->stop();
    // Below the caption's left edge, or at the viewport's top-left when the label is not shown.
    openMenu(node, view_->viewport()->mapToGlobal(label.isEmpty() ? QPoint(0, 0) : label.bottomLeft()));
}

void TServerTree::Expanding(QTreeWidgetItem* /*node*/)
{
    // A program expansion clears its flag and is not counted as the user's.
    if (ProgramExpanding)
        ProgramExpanding = false;
    else
        UserExpanded = true;
}

bool TServerTree::Collapsing(QTreeWidgetItem* node)
{
    // The first click of a double click on the selected node: it is not collapsed.
    if (clickTimer_->isActive() && node == SelectedNode())
        return false;
    UserCollapsed = true;
    return true;
}

void TServerTree::Click()
{
    // A click that expanded or collapsed a node only clears the flags; the selection action does
    // not run.
    if (UserCollapsed || UserExpanded) {
        UserCollapsed = false;
        UserExpanded = false;
        return;
    }
    clickTimer_->start();
}

void TServerTree::DblClick()
{
    // A double click that expanded or collapsed a node, or came with a program expansion, clears
    // the flags and does not configure.
    if (UserCollapsed || UserExpanded || ProgramExpanding) {
        UserCollapsed = false;
        UserExpanded = false;
        ProgramExpanding = false;
        return;
    }
    // The pending single-click action is dropped; configure replaces it.
    clickTimer_->stop();
    if (handlers_.configure)
        handlers_.configure();
}

void TServerTree::ClickTimer()
{
    // Stopped first, so the timer fires once per start.
    clickTimer_->stop();
    applySelection();
}

void TServerTree::applySelection()
{
    if (handlers_.applySelection)
        handlers_.applySelection();
}

// --- Copies for the main window's users ---

std::optional<ServerIdentity> TServerTree::SelectedIdentity() const
{
    const QTreeWidgetItem* node = SelectedNode();
    // A selected device gives no identity, even though its server is known.
    const ServerData* server = NodeLevel(node) == 0 ? ServerOf(node) : nullptr;
    if (server == nullptr)
        return std::nullopt;
    // A copy, so the caller keeps nothing that deleting the node would free.
    return IdentityOf(*server);
}

// The first server with that MAC text; the pointer is the node's own record and lasts only as long
// as the node.
ServerData* TServerTree::ServerWithMac(const std::string& macText) const
{
    for (int i = 0; i < view_->topLevelItemCount(); ++i)
        if (ServerData* server = ServerOf(view_->topLevelItem(i));
            server != nullptr && server->MacText == macText)
            return server;
    return nullptr;
}

bool TServerTree::Reselect(const std::string& macText)
{
    // Cleared first, so a MAC that matches no server leaves nothing selected.
    view_->clearSelection();
    view_->setCurrentItem(nullptr);
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = view_->topLevelItem(i);
        if (const ServerData* server = ServerOf(node); server != nullptr && server->MacText == macText) {
            view_->setCurrentItem(node);
            node->setSelected(true);
            return true;
        }
    }
    return false;
}

bool TServerTree::ReselectDevice(const DeviceCopy& wanted)
{
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = view_->topLevelItem(i);
        const ServerData* server = ServerOf(node);
        // A server matches only by both MAC text and bus handle.
        if (server == nullptr || server->MacText != wanted.Server.MacText
            || server->BusHandle != wanted.Server.BusHandle)
            continue;
        // The first server that matches decides: its devices are looked through, no other.
        for (int d = 0; d < node->childCount(); ++d) {
            const DeviceData* device = DeviceOf(node->child(d));
            if (device != nullptr && device->Vid == wanted.Device.Vid && device->Pid == wanted.Device.Pid
                && device->Serial == wanted.Device.Serial) {
                // The selection is cleared only when a device matches; otherwise it stays as it
                // was.
                view_->clearSelection();
                view_->setCurrentItem(node->child(d));
                node->child(d)->setSelected(true);
                return true;
            }
        }
        return false;
    }
    return false;
}

std::vector<DeviceCopy> TServerTree::DeviceRecords() const
{
    std::vector<DeviceCopy> devices;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* node = view_->topLevelItem(i);
        const ServerData* server = ServerOf(node);
        if (server == nullptr)
            continue;
        // Each device copy is paired with its server's identity.
        const ServerIdentity identity = IdentityOf(*server);
        for (int d = 0; d < node->childCount(); ++d)
            if (const DeviceData* device = DeviceOf(node->child(d)))
                devices.push_back({ *device, identity });
    }
    return devices;
}

std::vector<DeviceNodeInfo> TServerTree::DeviceNodes() const
{
    std::vector<DeviceNodeInfo> devices;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* node = view_->topLevelItem(i);
        const ServerData* server = ServerOf(node);
        // Every child counts, even one without a device record; a top-level node without a server
        // record gives an empty MAC, and d is the child's index under its node.
        for (int d = 0; d < node->childCount(); ++d)
            devices.push_back({ server != nullptr ? server->MacText : std::string(), d,
                node->child(d)->text(0).toStdString() });
    }
    return devices;
}

} // namespace veltrane::console
