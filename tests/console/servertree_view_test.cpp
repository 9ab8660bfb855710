// What the user sees and does in the server tree: captions shown as plain text, the
// colours, the hints over a node's label, the pop-up menus on a right click, the single
// and double click, and Refresh List.

#include "tests/support/FakeNet.h"
#include "servertree_fixture.h"
#include "console/Infopanel.h"

#include <QTreeWidgetItemIterator>

#include <QAction>
#include <QHelpEvent>
#include <QMenu>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::Found;
using veltrane::testing::ServerTreeFixture;

namespace {

class ServerTreeViewTest : public ServerTreeFixture {
protected:
    // The form shown, its search phase over, with ALPHA (this subnet), REMOTE (another
    // subnet) and a server added by hand.
    TMainFm& ShownFormWithServers()
    {
        TMainFm& form = CreateQuietForm();
        SetServerList({ Found("ALPHA", "10.1.0.20", 0x20), Found("REMOTE", "10.2.0.30", 0x30, "RX302") });
        ShowAndFinishSearchOrFail(form);
        AddManualServer(form, "192.0.2.7");
        return form;
    }

    void ShowAndFinishSearchOrFail(TMainFm& form)
    {
        ShowAndFinishSearch(form);
        // The search phase ran the first merge.
        EXPECT_GT(form.UDSTreeView->topLevelItemCount(), 0);
    }

    static TUDSTreeView& Tree(TMainFm& form) { return *static_cast<TUDSTreeView*>(form.UDSTreeView); }
    static QWidget* Viewport(TMainFm& form) { return form.UDSTreeView->viewport(); }
    static QPoint LabelCentre(TMainFm& form, QTreeWidgetItem* node)
    {
        return Tree(form).LabelRect(node).center();
    }

    // A double click as the window system delivers it: press, release, press, double
    // click, release.
    static void DoubleClick(QWidget* widget, QPoint pos)
    {
        QTest::mousePress(widget, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
        QTest::mousePress(widget, Qt::LeftButton, {}, pos);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
    }

    // Asks the tree for its hint at a viewport position, as Qt does when the mouse rests.
    static bool HintAt(TMainFm& form, QPoint pos)
    {
        QHelpEvent help(QEvent::ToolTip, pos, Viewport(form)->mapToGlobal(pos));
        QApplication::sendEvent(Viewport(form), &help);
        return form.UDSHintOn() && QToolTip::isVisible();
    }

    static QString ShownHintAsPlainText()
    {
        QTextDocument document;
        document.setHtml(QToolTip::text());
        return document.toPlainText().replace(QChar::Nbsp, ' ');
    }
};

TEST_F(ServerTreeViewTest, ColoursFollowLocationOnlineAndSelection)
{
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("REMOTE", "10.2.0.30", 0x30) });
    QTreeWidgetItem* offline = AddManualServer(form, "192.0.2.7", -1);
    QTreeWidgetItem* online = AddManualServer(form, "192.0.2.8", 1);
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    QTreeWidgetItem* remote = NodeNamed(form, "REMOTE");
    QTreeWidgetItem* device = AddDevice(local, "PRINTER - Maker - Model");
    QTreeWidgetItem* deeper = AddDevice(device, "deeper");
    QTreeWidgetItem* unknown = AddManualServer(form, "192.0.2.9");
    ServerOf(unknown)->Location = "7";
    QTreeWidgetItem* neverSet = AddManualServer(form, "192.0.2.10");
    ServerOf(neverSet)->Location = "0";

    const QColor white(255, 255, 255);
    const struct {
        const char* name;
        QTreeWidgetItem* node;
        std::optional<NodeColours> selected;
        std::optional<NodeColours> normal;
    } cases[] = {
        { "this subnet", local, NodeColours { { 70, 70, 150 }, white },
            NodeColours { white, { 0, 0, 128 } } },
        { "other subnet", remote, NodeColours { { 255, 70, 70 }, white },
            NodeColours { white, { 255, 0, 0 } } },
        { "Location 0 as other subnet", neverSet, NodeColours { { 255, 70, 70 }, white },
            NodeColours { white, { 255, 0, 0 } } },
        { "by hand, offline", offline, NodeColours { { 255, 0, 0 }, white },
            NodeColours { white, { 255, 0, 0 } } },
        { "by hand, online", online, NodeColours { { 70, 70, 255 }, white },
            NodeColours { white, { 0, 0, 255 } } },
        { "device", device, NodeColours { { 150, 70, 70 }, white },
            NodeColours { { 254, 255, 255 }, { 128, 0, 0 } } },
        { "unknown Location keeps the tree's colours", unknown, std::nullopt, std::nullopt },
        { "below a device keeps the tree's colours", deeper, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UDSTreeViewCustomDrawItem(c.node, true), c.selected) << c.name;
        EXPECT_EQ(UDSTreeViewCustomDrawItem(c.node, false), c.normal) << c.name;
    }
}

TEST_F(ServerTreeViewTest, PaintedLabelCarriesTheBackgroundOfItsState)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    QTreeWidgetItem* remote = NodeNamed(form, "REMOTE");
    Select(form, local);
    QApplication::processEvents();
    const QImage image = Viewport(form)->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    auto pixel
        = [&](QPoint p) { return image.pixelColor(QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio))); };
    const QRect selectedLabel = Tree(form).LabelRect(local);
    const QRect normalLabel = Tree(form).LabelRect(remote);
    ASSERT_FALSE(selectedLabel.isEmpty());
    EXPECT_EQ(pixel(selectedLabel.topLeft() + QPoint(1, 1)), QColor(70, 70, 150));
    EXPECT_EQ(pixel(normalLabel.topLeft() + QPoint(1, 1)), QColor(255, 255, 255));
    // The caption itself is drawn in the text colour somewhere inside the label.
    bool whiteText = false;
    for (int x = selectedLabel.left(); x <= selectedLabel.right() && !whiteText; ++x)
        for (int y = selectedLabel.top(); y <= selectedLabel.bottom() && !whiteText; ++y)
            whiteText = pixel({ x, y }) == QColor(255, 255, 255);
    EXPECT_TRUE(whiteText) << "no white text on the selected label";
}

// One selection colour per row: the style also filled the indent left of a selected
// device's picture with its own selection colour, beside the label's dark red.
TEST_F(ServerTreeViewTest, ASelectedDeviceRowIsColouredOnlyInItsLabel)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    QTreeWidgetItem* device = AddDevice(local, "PRINTER - Maker - Model");
    local->setExpanded(true);
    Select(form, device);
    QApplication::processEvents();
    const QImage image = Viewport(form)->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect row = form.UDSTreeView->visualItemRect(device);
    ASSERT_GT(row.left(), 0) << "the device is not indented";
    const QColor base = form.UDSTreeView->viewport()->palette().color(QPalette::Base);
    for (int x = 0; x < row.left(); ++x) {
        const QColor colour = image.pixelColor(QPoint(qRound(x * ratio), qRound(row.center().y() * ratio)));
        ASSERT_EQ(colour, base) << "the indent is painted at x " << x;
    }
    EXPECT_EQ(image.pixelColor(Tree(form).LabelRect(device).topLeft() * ratio + QPoint(1, 1)), QColor(150, 70, 70));
}

TEST_F(ServerTreeViewTest, ServerHintListsTheKnownFieldsWithTheLanguagesLabels)
{
    ServerData server;
    server.Name = "ALPHA";
    server.Ip = "10.1.0.20";
    server.Model = "RX300";
    server.MacText = "02:00:00:00:01:20";
    server.FirmwareVersion = "1.2.7";
    UiLanguage = "English";
    EXPECT_EQ(ServerHintText(server),
        "  LAN board name : ALPHA \n  IP Address : 10.1.0.20 \n  Model Name : RX300 \n  MAC Address : "
        "02:00:00:00:01:20 \n  Firmware Version : 1.2.7 ");
    server.Model.clear();
    server.FirmwareVersion.clear();
    EXPECT_EQ(ServerHintText(server),
        "  LAN board name : ALPHA \n  IP Address : 10.1.0.20 \n  MAC Address : 02:00:00:00:01:20 ");
    UiLanguage = "Japanese";
    EXPECT_EQ(ServerHintText(server),
        " " + std::string(UiTexts[69]) + "ALPHA \n " + std::string(UiTexts[70]) + "10.1.0.20 \n "
            + std::string(UiTexts[72]) + "02:00:00:00:01:20 ");
    UiLanguage = "English";
}

// A board's texts are shown with their control characters (and line separators) replaced,
// so no name can split a row or a hint line; bytes that are no UTF-8 show as U+FFFD. The
// record keeps what arrived, for everything that goes back to the board.
TEST_F(ServerTreeViewTest, ControlCharactersFromTheNetworkAreReplacedOnScreenOnly)
{
    TMainFm& form = CreateQuietForm();
    // Line feed, tab, escape, delete, C1 next-line, line separator, a byte that is no UTF-8.
    const std::string name = "A\nB\t\x1b[\x7f\xc2\x85\xe2\x80\xa8\xff";
    Merge(form, { Found(name, "10.1.0.20", 0x20, "RX\r300") });
    QTreeWidgetItem* node = NodeNamed(form, name);
    ASSERT_NE(node, nullptr);
    const QString r(QChar::ReplacementCharacter);
    EXPECT_EQ(node->text(0), "A" + r + "B" + r + r + "[" + r + r + r + r + " - 10.1.0.20");
    EXPECT_EQ(ServerOf(node)->Name, name);
    EXPECT_EQ(ServerOf(node)->Model, "RX\r300");

    const std::string hint = ServerHintText(*ServerOf(node));
    // Five lines (name, address, model, MAC, firmware): only the hint's own breaks.
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 4) << hint;
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\r'), 0) << hint;
    EXPECT_NE(QString::fromStdString(hint).indexOf("RX" + r + "300"), -1) << hint;

    DeviceHintFields device;
    device.DeviceType = "Printer";
    device.Manufacturer = "Maker\nInc";
    device.Product = "P\x01";
    device.Owner = "PC";
    EXPECT_EQ(QString::fromStdString(DeviceHintText(device)),
        " Device Type : Printer \n Manufacturer : Maker" + r + "Inc \n Product : P" + r + " \n Owner : PC ");
}

TEST(ServerTreeHintRulesTest, DeviceHintNamesTypeOwnerAndAutoConnectEntries)
{
    DeviceHintFields device;
    device.DeviceType = "Printer";
    device.Manufacturer = "Maker";
    device.Product = "Model 5";
    device.Owner = "PC-1";
    EXPECT_EQ(DeviceHintText(device),
        " Device Type : Printer \n Manufacturer : Maker \n Product : Model 5 \n Owner : PC-1 ");
    device.DeviceType = "unknown";
    device.AutoConnectPrinterIndex = 0;
    device.AutoConnectPrinterName = "Office";
    device.AutoConnectFaxIndex = 2;
    device.AutoConnectFaxName = "Fax";
    EXPECT_EQ(DeviceHintText(device),
        " Manufacturer : Maker \n Product : Model 5 \n Owner : PC-1 \n Auto-Connected Printer : Office "
        "\n Auto-Connected Fax : Fax ");
}

TEST_F(ServerTreeViewTest, HintShowsOnlyOverTheLabel)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    const QRect label = Tree(form).LabelRect(local);
    ASSERT_FALSE(label.isEmpty());

    EXPECT_TRUE(HintAt(form, label.center()));
    EXPECT_EQ(form.UDSHintText(), ServerHintText(*ServerOf(local)));
    EXPECT_EQ(ShownHintAsPlainText().toStdString(), ServerHintText(*ServerOf(local)));

    const struct {
        const char* name;
        QPoint at;
    } misses[] = {
        { "blank area right of the caption", QPoint(label.right() + 20, label.center().y()) },
        { "below every node", QPoint(label.center().x(), Viewport(form)->height() - 2) },
        { "left of the label", QPoint(label.left() - 30, label.center().y()) },
    };
    for (const auto& miss : misses) {
        EXPECT_FALSE(HintAt(form, miss.at)) << miss.name;
        EXPECT_TRUE(form.UDSHintText().empty()) << miss.name;
    }
    QToolTip::hideText();
}

TEST_F(ServerTreeViewTest, MarkupInANameIsShownAsItsOwnCharacters)
{
    TMainFm& form = CreateQuietForm();
    SetServerList({ Found("<b>x</b>", "10.1.0.20", 0x20) });
    ShowAndFinishSearchOrFail(form);
    QTreeWidgetItem* node = form.UDSTreeView->topLevelItem(0);
    EXPECT_EQ(node->text(0), "<b>x</b> - 10.1.0.20");
    ASSERT_TRUE(HintAt(form, LabelCentre(form, node)));
    const QString shown = ShownHintAsPlainText();
    EXPECT_TRUE(shown.contains("LAN board name : <b>x</b> ")) << shown.toStdString();
    QToolTip::hideText();
}

// With the information panel shown, the tree is fitted to its few servers; devices and
// servers that come in later make it grow, as far as the panel keeps room for its rows,
// so that no node is hidden while the panel has space to spare.
TEST_F(ServerTreeViewTest, TheTreeGrowsForNewNodesWhileThePanelHasRoomToSpare)
{
    TMainFm& form = ShownFormWithServers();
    form.HideInformation = false;
    form.Action_InfoDetailExecute();
    QTreeWidget* tree = form.UDSTreeView;
    const int before = tree->height();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    for (const char* device : { "PRINTER - Maker - P1", "SCANNER - Maker - S2", "MASS STORAGE - Maker - D3" })
        AddDevice(local, device);
    local->setExpanded(true);
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("REMOTE", "10.2.0.30", 0x30, "RX302"),
                    Found("BRAVO", "10.1.0.21", 0x21), Found("CHARLIE", "10.1.0.22", 0x22) });
    Select(form, local);
    form.Action_UDSClickExecute();

    EXPECT_GT(tree->height(), before);
    // Every node shows.
    QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
    EXPECT_LE(tree->visualItemRect(last).bottom(), tree->viewport()->height());
    EXPECT_LE(tree->visualItemRect(local->child(2)).bottom(), tree->viewport()->height());
    // And the panel keeps its rows.
    const QTreeWidget* info = form.InfoTreeView;
    int rows = 0;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(info)); *it != nullptr; ++it)
        ++rows;
    EXPECT_GE(info->height(), InfoTreeNeededHeight(rows));
}

TEST_F(ServerTreeViewTest, RightClickSelectsAndOpensTheMenuOfTheNodesLevel)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    QTreeWidgetItem* device = AddDevice(local, "PRINTER - Maker - Model");
    local->setExpanded(true);
    UserExpanded = false;

    QTest::mouseClick(Viewport(form), Qt::RightButton, {}, LabelCentre(form, local));
    EXPECT_EQ(form.SelectedNode(), local);
    EXPECT_TRUE(form.Action_Goto->isEnabled()) << "the selection was not applied";
    EXPECT_TRUE(form.PopupMenu_ForServer->isVisible());
    EXPECT_FALSE(form.PopupMenu_ForDevice->isVisible());
    form.PopupMenu_ForServer->hide();

    QTest::mouseClick(Viewport(form), Qt::RightButton, {}, LabelCentre(form, device));
    EXPECT_EQ(form.SelectedNode(), device);
    EXPECT_TRUE(form.PopupMenu_ForDevice->isVisible());
    EXPECT_FALSE(form.PopupMenu_ForServer->isVisible());
    form.PopupMenu_ForDevice->hide();

    // On empty space: nothing at all, the selection stays.
    QTest::mouseClick(Viewport(form), Qt::RightButton, {}, QPoint(5, Viewport(form)->height() - 3));
    EXPECT_EQ(form.SelectedNode(), device);
    EXPECT_FALSE(form.PopupMenu_ForServer->isVisible());
    EXPECT_FALSE(form.PopupMenu_ForDevice->isVisible());
}

TEST_F(ServerTreeViewTest, SingleClickShowsTheServerAfterTheDoubleClickTime)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    ASSERT_FALSE(form.Action_Goto->isEnabled());
    QTest::mouseClick(Viewport(form), Qt::LeftButton, {}, LabelCentre(form, local));
    EXPECT_EQ(form.SelectedNode(), local);
    EXPECT_TRUE(form.Timer_Click->isActive());
    EXPECT_FALSE(form.Action_Goto->isEnabled()) << "the selection ran before the double-click time";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.Timer_Click->isActive(); }, 5000));
    EXPECT_TRUE(form.Action_Goto->isEnabled());
    EXPECT_FALSE(Traced("Action_ConfigureExecute"));
}

TEST_F(ServerTreeViewTest, DoubleClickConfiguresAndCancelsThePendingSingleClick)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    DoubleClick(Viewport(form), LabelCentre(form, local));
    EXPECT_TRUE(Traced("Action_ConfigureExecute"));
    // The first click's pending information action is cancelled, not merely late.
    EXPECT_FALSE(form.Timer_Click->isActive());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.Action_Goto->isEnabled());
}

TEST_F(ServerTreeViewTest, ClicksThatOnlyExpandOrCollapseDoNothingElse)
{
    TMainFm& form = ShownFormWithServers();
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    AddDevice(local, "PRINTER - Maker - Model");

    // A double click on a collapsed node with devices expands it and configures nothing.
    DoubleClick(Viewport(form), LabelCentre(form, local));
    EXPECT_TRUE(local->isExpanded());
    EXPECT_FALSE(Traced("Action_ConfigureExecute"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_Click->isActive(); }, 5000));

    // A double click on the expanded, selected node configures and does not collapse it.
    DoubleClick(Viewport(form), LabelCentre(form, local));
    EXPECT_TRUE(local->isExpanded());
    EXPECT_TRUE(Traced("Action_ConfigureExecute"));

    // The program's own expansion is not the user's.
    local->setExpanded(false);
    UserCollapsed = false;
    ProgramExpanding = true;
    local->setExpanded(true);
    EXPECT_FALSE(ProgramExpanding);
    EXPECT_FALSE(UserExpanded);
    form.UDSTreeViewClick();
    EXPECT_TRUE(form.Timer_Click->isActive());
    form.Timer_Click->stop();
}

TEST_F(ServerTreeViewTest, RefreshListBroadcastsMergesAndReappliesTheSelection)
{
    AddAdapter("10.1.0.5");
    TMainFm& form = CreateQuietForm();
    SetServerList({ Found("ALPHA", "10.1.0.20", 0x20) });
    ShowAndFinishSearchOrFail(form);
    Select(form, NodeNamed(form, "ALPHA"));
    SetServerList({ Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.UDSTreeView->setFocus();

    const struct {
        const char* name;
        std::function<void()> press;
    } ways[] = {
        { "the button", [&] { QTest::mouseClick(form.SBtn_FindServer, Qt::LeftButton); } },
        { "F5", [&] { QTest::keyClick(form.UDSTreeView, Qt::Key_F5); } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SetServerList({ Found("ALPHA", "10.1.0.20", 0x20), Found("BRAVO", "10.1.0.21", 0x21) });
        Net().clearSent();
        way.press();

        int requests = 0;
        for (const auto& send : Net().sent())
            requests += send.bytes.size() == link::TDiscoveryRequest::kSize ? 1 : 0;
        EXPECT_GT(requests, 0) << "no discovery request went out";
        EXPECT_EQ(Captions(form), (std::vector<std::string> { "ALPHA - 10.1.0.20", "BRAVO - 10.1.0.21" }));
        EXPECT_EQ(form.windowTitle(), "Pendrake");
        EXPECT_TRUE(form.SBtn_FindServer->isEnabled());
        EXPECT_TRUE(form.UDSTreeView->isEnabled());
        EXPECT_TRUE(form.Action_Goto->isEnabled());
        EXPECT_TRUE(form.UDSTreeView->hasFocus()) << "the keyboard lost its place";
        SetServerList({ Found("ALPHA", "10.1.0.20", 0x20) });
        ASSERT_TRUE(form.UpdateServerTree());
    }
}

// The tree by keyboard alone: a selection moved by a key runs the click's action (after
// the same wait), Enter on a server configures it, and the Menu key and Shift+F10 open
// the selected node's pop-up menu with its selection applied.
TEST_F(ServerTreeViewTest, TheKeyboardSelectsConfiguresAndOpensMenusAsTheMouseDoes)
{
    TMainFm& form = ShownFormWithServers();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTreeWidget* tree = form.UDSTreeView;
    tree->setFocus();
    ASSERT_EQ(form.SelectedNode(), nullptr);
    ASSERT_FALSE(form.Action_Configure->isEnabled());

    // The arrows: the server under the selection shows once the keys rest.
    QTest::keyClick(tree, Qt::Key_Down);
    QTreeWidgetItem* first = form.SelectedNode();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(form.Timer_Click->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_Click->isActive(); }, 5000));
    EXPECT_TRUE(form.Action_Configure->isEnabled());
    EXPECT_TRUE(form.Action_Goto->isEnabled());
    QTest::keyClick(tree, first == tree->topLevelItem(0) ? Qt::Key_Down : Qt::Key_Up);
    QTreeWidgetItem* second = form.SelectedNode();
    EXPECT_NE(second, first);
    EXPECT_TRUE(form.Timer_Click->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_Click->isActive(); }, 5000));

    // With the information panel shown, a selection asks the server while the window is
    // busy; the keyboard keeps its place in the tree.
    form.HideInformation = false;
    form.Action_InfoDetailExecute();
    tree->setFocus();
    QTest::keyClick(tree, form.SelectedNode() == tree->topLevelItem(0) ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_Click->isActive(); }, 5000));
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(tree->hasFocus());

    // Enter on a server: what a double click does, the pending click cancelled.
    QTreeWidgetItem* local = NodeNamed(form, "ALPHA");
    QTest::keyClick(tree, Qt::Key_Home);
    while (form.SelectedNode() != local && tree->indexOfTopLevelItem(form.SelectedNode()) < tree->topLevelItemCount() - 1)
        QTest::keyClick(tree, Qt::Key_Down);
    ASSERT_EQ(form.SelectedNode(), local);
    EXPECT_FALSE(Traced("Action_ConfigureExecute"));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_TRUE(Traced("Action_ConfigureExecute"));
    EXPECT_FALSE(form.Timer_Click->isActive());

    // The Menu key and Shift+F10, on a server and on a device.
    QTreeWidgetItem* device = AddDevice(local, "PRINTER - Maker - Model");
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } menuKeys[] = { { "Menu key", Qt::Key_Menu, Qt::NoModifier }, { "Shift+F10", Qt::Key_F10, Qt::ShiftModifier } };
    for (const auto& m : menuKeys) {
        SCOPED_TRACE(m.name);
        Select(form, local);
        QTest::keyClick(tree, m.key, m.modifiers);
        EXPECT_TRUE(form.PopupMenu_ForServer->isVisible());
        EXPECT_FALSE(form.PopupMenu_ForDevice->isVisible());
        EXPECT_TRUE(form.Action_Configure->isEnabled()) << "the selection was not applied";
        form.PopupMenu_ForServer->hide();
        Select(form, device);
        QTest::keyClick(tree, m.key, m.modifiers);
        EXPECT_TRUE(form.PopupMenu_ForDevice->isVisible());
        EXPECT_FALSE(form.PopupMenu_ForServer->isVisible());
        form.PopupMenu_ForDevice->hide();
    }
}

} // namespace
