#include "console/Main.h"

#include "console/Appglobals.h"
#include "console/Debugpanel.h"
#include "console/Deviceside.h"
#include "console/Glyphs.h"
#include "console/Infopanel.h"
#include "console/Reconst.h"
#include "console/Servertree.h"
#include "console/Uitexts.h"
#include "console/Waitcloseform.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Firewall.h"
#include "link/Linkshutdown.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Readthread.h"
#include "link/Reg_function.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Workerthread.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <utility>

namespace veltrane::console {

TMainFm* MainFm = nullptr;
int WinVer = 0;
bool DebugMode = false;
std::vector<std::string> WanServerList;
std::vector<std::string> WanOnlineList;
std::vector<std::string> WanOfflineList;
int64_t SearchStartTime = 0;
int SavedInfoHeight = 0;
StartupTimings StartupTiming;

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

    using link::DebugPrint;
    using link::WriteDebugLog;

    // The stored language names that the program knows (exact, case-sensitive).
    constexpr std::array<std::string_view, 9> kKnownLanguages = { "English", "Chinese Traditional",
        "Chinese Simplified", "Japanese", "German", "French", "Dutch", "Italian", "Spanish" };

    bool knownLanguage(const std::string& name)
    {
        for (std::string_view known : kKnownLanguages)
            if (name == known)
                return true;
        return false;
    }

    // The locale identifier of a language setting.
    int localeIdOf(const std::string& language)
    {
        if (language == "Japanese")
            return 1041;
        if (language == "Chinese Traditional")
            return 1028;
        if (language == "Chinese Simplified")
            return 2052;
        if (language == "German")
            return 1031;
        if (language == "French")
            return 1036;
        if (language == "Dutch")
            return 1043;
        if (language == "Italian")
            return 1040;
        if (language == "Spanish")
            return 1034;
        return 1033;
    }

    QString uiText(int number)
    {
        return ToQString(UiTexts[static_cast<std::size_t>(number)]);
    }

    // Runs the calls that workers hand to the GUI thread while it sleeps: discovery must
    // be able to finish its pass while the window waits for it.
    void sleepServingCalls(int ms)
    {
        const int64_t until = SteadyNowMs() + ms;
        for (;;) {
            platform::ServeSynchronizedCalls();
            const int64_t left = until - SteadyNowMs();
            if (left <= 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 10)));
        }
    }

    // The number of servers in the list, read on the GUI thread: the wait for the mutex
    // serves synchronised calls, since its holder may be waiting for one.
    int serverCount()
    {
        link::LockServerListServingCalls();
        std::lock_guard lock(link::ServerListMutex, std::adopt_lock);
        return static_cast<int>(link::ServerInfoList.size());
    }

    // Seconds from 1899-12-30 (the zero of the date-time values) to now.
    int64_t secondsSinceDateZero()
    {
        static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
        return zero.secsTo(QDateTime::currentDateTime());
    }

    TSpeedButton* speedButton(const char* name, const QString& caption, Glyph glyph)
    {
        auto* button = new TSpeedButton;
        button->setObjectName(name);
        button->setText(caption);
        button->setIcon(GlyphIcon(glyph));
        button->resize(TMainFm::kButtonWidth, TMainFm::kButtonHeight);
        return button;
    }

    QAction* menuAction(QMenu* menu, const char* name, const QString& caption)
    {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        return action;
    }

} // namespace

// --- TMainFmLink ---

TMainFmLink::TMainFmLink(TMainFm& form)
    : form_(form)
{
    link::SetConsoleLink(this);
}

TMainFmLink::~TMainFmLink()
{
    if (&link::Console() == this)
        link::SetConsoleLink(nullptr);
}

void TMainFmLink::RefreshServerTree()
{
    form_.RefreshServerTree();
}

void TMainFmLink::ShowNetworkNotReady()
{
    form_.ShowNetworkNotReady();
}

void TMainFmLink::HideNetworkNotReady()
{
    form_.HideNetworkNotReady();
}

void TMainFmLink::GetLocalAddresses()
{
    // Called on the watcher's thread too: it touches no widget. The subnets decide the
    // nodes' places and captions, so the tree wants a merge after it.
    link::RefillLocalAddresses();
    form_.LocalAddressesChanged();
}

bool TMainFmLink::Closing() const
{
    return form_.Closing.load();
}

bool TMainFmLink::NoticeSettled() const
{
    return form_.NoticeSettled();
}

bool TMainFmLink::TreeSettled() const
{
    return form_.TreeSettled();
}

void TMainFmLink::ServerTreeUnchanged()
{
    form_.ServerTreeUnchanged();
}

std::string TMainFmLink::ProgramNameText() const
{
    return ProgramName;
}

// --- TSplitterBar ---

TSplitterBar::TSplitterBar(QWidget* parent, Qt::Orientation drag)
    : QWidget(parent)
    , drag_(drag)
{
    setCursor(drag == Qt::Vertical ? Qt::SplitVCursor : Qt::SplitHCursor);
}

int TSplitterBar::along(const QMouseEvent* event) const
{
    const QPointF at = event->globalPosition();
    return static_cast<int>(drag_ == Qt::Vertical ? at.y() : at.x());
}

void TSplitterBar::mousePressEvent(QMouseEvent* event)
{
    last_ = along(event);
}

void TSplitterBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int position = along(event);
    emit Dragged(position - last_);
    last_ = position;
}

// --- Construction ---

TMainFm::TMainFm(QWidget* owner)
    : QWidget(owner)
{
    // The form's pointer is set before anything else, so the creation can use it.
    MainFm = this;
    setObjectName("MainFm");
    link_ = std::make_unique<TMainFmLink>(*this);

    buildComponents();
    ProgramDirectory = ProgramFolder();
    if (!ProgramDirectory.empty() && chdir(ProgramDirectory.c_str()) != 0)
        DebugPrint("[%d] chdir %s failed", __LINE__, ProgramDirectory.c_str());
    InstallServerTree();
    installSubsystemClaims();
    MsgMemo->clear();
    MsgMemo->hide();
    TrayIconOk = MainIcon();

    try {
        FormCreate();
    } catch (...) {
        abandonStartup();
        throw;
    }
    created_ = true;
    if (pendingActivation_) {
        pendingActivation_ = false;
        QTimer::singleShot(0, this, &TMainFm::ActivateFromSecondStart);
    }
}

TMainFm::~TMainFm()
{
    if (!shutdownRan_)
        abandonStartup();
    if (MainFm == this)
        MainFm = nullptr;
}

void TMainFm::InstallServerTree()
{
    serverTree_->SetHandlers({
        .applySelection = [this] { Action_UDSClickExecute(); },
        .configure = [this] { Action_ConfigureExecute(); },
        .selectionDropped =
            [this] {
                if (!HideInformation)
                    infoPanel_->Reset();
            },
        .serversDropped = [this](const std::vector<ServerData>& servers) { announceServersDropped(servers); },
        .serverMenu = PopupMenu_ForServer,
        .deviceMenu = PopupMenu_ForDevice,
    });
    InstallServerActions();
}

bool TMainFm::UpdateServerTree()
{
    const bool merged = serverTree_->Update();
    growTreeToItsNodes();
    return merged;
}
QTreeWidgetItem* TMainFm::SelectedNode() const { return serverTree_->SelectedNode(); }
void TMainFm::UDSTreeViewMouseMove(const QPoint& pos) { serverTree_->MouseMove(pos); }
bool TMainFm::AppShowHint(const QPoint& globalPos) { return serverTree_->ShowHint(globalPos); }
void TMainFm::UDSTreeViewMouseDown(Qt::MouseButton button, const QPoint& pos) { serverTree_->MouseDown(button, pos); }
void TMainFm::UDSTreeViewClick() { serverTree_->Click(); }
void TMainFm::UDSTreeViewDblClick() { serverTree_->DblClick(); }
void TMainFm::Timer_ClickTimer() { serverTree_->ClickTimer(); }
void TMainFm::UDSTreeViewExpanding(QTreeWidgetItem* node) { serverTree_->Expanding(node); }
bool TMainFm::UDSTreeViewCollapsing(QTreeWidgetItem* node) { return serverTree_->Collapsing(node); }
void TMainFm::ShowInfoDetail(QTreeWidgetItem* serverNode, bool showProgress) { infoPanel_->ShowDetail(serverNode, showProgress); }
void TMainFm::BuildInfoTree(int configType) { infoPanel_->Build(configType); }
void TMainFm::SetInfoTreeImages(int configType) { infoPanel_->SetImages(configType); }
QTreeWidgetItem* TMainFm::FindInfoNode(const std::string& groupText, int childIndex) const { return infoPanel_->FindNode(groupText, childIndex); }
void TMainFm::MarkInfoUnknown(int configType, const std::string& groupText) { infoPanel_->MarkUnknown(configType, groupText); }
void TMainFm::getDevList(QTreeWidgetItem* serverNode) { deviceSide_->getDevList(serverNode); }
void TMainFm::DisconnectAllDevice(QTreeWidgetItem* serverNode) { deviceSide_->DisconnectAllDevice(serverNode); }
int TMainFm::ConnectUDS(QTreeWidgetItem* serverNode) { return deviceSide_->ConnectUDS(serverNode); }
void TMainFm::Action_ConnectExecute() { deviceSide_->Action_ConnectExecute(); }
void TMainFm::Action_DisconnectExecute() { deviceSide_->Action_DisconnectExecute(); }
void TMainFm::Action_NetDiskExecute() { deviceSide_->Action_NetDiskExecute(); }
void TMainFm::Action_RequestExecute() { deviceSide_->Action_RequestExecute(); }
const std::string& TMainFm::BusVersionText() const { return deviceSide_->BusVersionText(); }
int TMainFm::ConnectServerBus(const ServerIdentity& server) { return deviceSide_->ConnectServerBus(server); }
void TMainFm::ReadDeviceList(const ServerIdentity& server) { deviceSide_->ReadDeviceList(server); }
const std::string& TMainFm::UDSHintText() const { return serverTree_->HintText(); }
bool TMainFm::UDSHintOn() const { return serverTree_->HintOn(); }

void TMainFm::GetLocalAddresses()
{
    link::RefillLocalAddresses();
}

void TMainFm::RefreshServerListClick()
{
    setCaption(ApplicationTitle() + " - Searching...");
    SBtn_FindServer->setEnabled(false);
    searchWithTreeDisabled();
    SBtn_FindServer->setEnabled(true);
    setCaption(ApplicationTitle());
    if (SelectedNode() != nullptr)
        Action_UDSClickExecute();
}

void TMainFm::buildComponents()
{
    setWindowIcon(MainIcon());
    buildActions();
    buildMenus();
    buildToolBars();

    MainPanel = new QWidget(this);
    MainPanel->setObjectName("MainPanel");
    DebugSplitter = new TSplitterBar(this, Qt::Horizontal);
    DebugSplitter->setObjectName("DebugSplitter");
    DebugSplitter->hide();
    buildDebugPanel();

    serverTree_ = std::make_unique<TServerTree>(MainPanel, this);
    UDSTreeView = serverTree_->View();
    Timer_Click = serverTree_->ClickWait();
    Splitter = new TSplitterBar(MainPanel);
    Splitter->setObjectName("Splitter");
    connect(Splitter, &TSplitterBar::Dragged, this,
        [this](int dy) { SetUDSTreeViewHeight(UDSTreeViewHeight() + dy); });
    infoPanel_ = std::make_unique<TInfoPanel>(MainPanel);
    InfoTreeView = infoPanel_->View();
    deviceSide_ = std::make_unique<TDeviceSide>(*serverTree_, *this,
        TDeviceSide::Components { Action_Connect, Action_Disconnect, Action_NetDisk, Action_Request, SBtn_Connect,
            SBtn_Disconnect },
        [](const std::string& address) {
            // Delete Server drops the bus of an address on the online list.
            if (std::erase(WanOfflineList, address) > 0)
                WanOnlineList.push_back(address);
        },
        [this](const std::string& version) { busVersionRead(version); });

    MsgMemo = new QPlainTextEdit(MainPanel);
    MsgMemo->setObjectName("MsgMemo");
    MsgMemo->installEventFilter(this);
    MsgMemo->setReadOnly(true);
    MsgMemo->setFrameShape(QFrame::NoFrame);
    MsgMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MsgMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QFont font = MsgMemo->font();
        font.setBold(true);
        MsgMemo->setFont(font);
        QPalette palette = MsgMemo->palette();
        palette.setColor(QPalette::Text, Qt::red);
        MsgMemo->setPalette(palette);
    }

    buildTimers();

    TrayIconData = new QSystemTrayIcon(this);
    TrayIconData->setObjectName("TrayIconData");
    TrayIconData->setIcon(MainIcon());
    TrayIconData->setContextMenu(PopupMenu);
    connect(
        TrayIconData, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click or double click on the icon opens the window, as the menu's first item does.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                OpenVLClick();
        });

    resize(kMinWidth, 700);
    LayoutForm();
}

void TMainFm::buildActions()
{
    auto action = [this](const char* name, const char* caption) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        return a;
    };
    Action_Configure = action("Action_Configure", "Configure Server");
    Action_Goto = action("Action_Goto", "Go to Homepage");
    Action_Connect = action("Action_Connect", "Connect");
    Action_Disconnect = action("Action_Disconnect", "Disconnect");
    Action_Request = action("Action_Request", "Request to Connect");
    // Declared disabled: nothing in this edition enables it.
    action("Action_AConnectScan", "Network Scanner")->setEnabled(false);
    Action_NetDisk = action("Action_NetDisk", "Network Storage");
    action("Action_SetPrinter", "Set Printer");
    Action_InfoDetail = action("Action_InfoDetail", "Server Information");
    Action_UDSClick = action("Action_UDSClick", "UDSClick");
    action("Action_AConnectPrintSet", "Set Auto-Connect Printer");
    action("Action_AConnectPrintDel", "Delete Auto-Connect Printer");
    action("Action_AConnectFaxSet", "Set Auto-Connect Fax");
    action("Action_AConnectFaxDel", "Delete Auto-Connect Fax");
    // Nothing is selected yet.
    Action_Goto->setEnabled(false);
    Action_Configure->setEnabled(false);
    connect(Action_InfoDetail, &QAction::triggered, this, [this] { Action_InfoDetailExecute(); });
    connect(Action_UDSClick, &QAction::triggered, this, [this] { Action_UDSClickExecute(); });
}

void TMainFm::buildMenus()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");
    MainMenu->setNativeMenuBar(false);
    FileMenu = MainMenu->addMenu("&System");
    FileMenu->setObjectName("FileMenu");
    FileExit = menuAction(FileMenu, "FileExit", "Exit");
    connect(FileExit, &QAction::triggered, this, &TMainFm::FileExitClick);
    Tools1 = MainMenu->addMenu("&Tools");
    Tools1->setObjectName("Tools1");
    Configure = menuAction(Tools1, "Configure", "&Configuration...");
    menuAction(Tools1, "AutoConnectPrinterList1", "Auto-Connect Printer List");
    menuAction(Tools1, "AutoConnectFaxList1", "Auto-Connect Fax List");
    AddWANServer1 = menuAction(Tools1, "AddWANServer1", "Manually Add Servers");
    HelpMenu = MainMenu->addMenu("&Help");
    HelpMenu->setObjectName("HelpMenu");
    HelpAbout = menuAction(HelpMenu, "HelpAbout", "&About...");

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    OpenVL = menuAction(PopupMenu, "OpenVL", "Open Veltrane");
    Exit1 = menuAction(PopupMenu, "Exit1", "Exit");
    connect(OpenVL, &QAction::triggered, this, &TMainFm::OpenVLClick);
    connect(Exit1, &QAction::triggered, this, &TMainFm::Exit1Click);
    connect(PopupMenu, &QMenu::aboutToShow, this, &TMainFm::PopupMenuPopup);

    PopupMenu_ForServer = new QMenu(this);
    PopupMenu_ForServer->setObjectName("PopupMenu_ForServer");
    MItem_Setting = menuAction(PopupMenu_ForServer, "MItem_Setting", "Configure Server");
    MItem_Goto = menuAction(PopupMenu_ForServer, "MItem_Goto", "Go to Homepage");
    menuAction(PopupMenu_ForServer, "MItem_AddPrinter", "Set Printer")->setVisible(false);
    MItem_DeleteWANServer = menuAction(PopupMenu_ForServer, "MItem_DeleteWANServer", "Delete Server");
    connect(MItem_Setting, &QAction::triggered, Action_Configure, &QAction::trigger);
    connect(MItem_Goto, &QAction::triggered, Action_Goto, &QAction::trigger);

    PopupMenu_ForDevice = new QMenu(this);
    PopupMenu_ForDevice->setObjectName("PopupMenu_ForDevice");
    MItem_Connect = menuAction(PopupMenu_ForDevice, "MItem_Connect", "Connect");
    MItem_Disconnect = menuAction(PopupMenu_ForDevice, "MItem_Disconnect", "Disconnect");
    MItem_Request = menuAction(PopupMenu_ForDevice, "MItem_Request", "Request to Connect");
    // The scanner's and auto-connect's items (kept by name: Main.h) trigger their actions.
    const auto itemOf = [this](const char* item, const char* caption, const char* action) {
        connect(menuAction(PopupMenu_ForDevice, item, caption), &QAction::triggered, component<QAction>(action),
            &QAction::trigger);
    };
    itemOf("MItem_AConnectScan", "Network Scanner", "Action_AConnectScan");
    itemOf("MItem_AConnectPrintSet", "Set Auto-Connect Printer", "Action_AConnectPrintSet");
    itemOf("MItem_AConnectPrintDel", "Delete Auto-Connect Printer", "Action_AConnectPrintDel");
    itemOf("MItem_AConnectFaxSet", "Set Auto-Connect Fax", "Action_AConnectFaxSet");
    itemOf("MItem_AConnectFaxDel", "Delete Auto-Connect Fax", "Action_AConnectFaxDel");
    menuAction(PopupMenu_ForDevice, "MItem_SetImportImageFromWIA", "Set import image from Netrwork Scanner");
    menuAction(PopupMenu_ForDevice, "MItem_SetImportImageFromTWAIN", "Set import image from Netrwork Scanner");
    menuAction(PopupMenu_ForDevice, "MItem_DelImportImageFromNetworkScanner",
        "Delete import image from Netrwork Scanner");
    connect(MItem_Connect, &QAction::triggered, Action_Connect, &QAction::trigger);
    connect(MItem_Disconnect, &QAction::triggered, Action_Disconnect, &QAction::trigger);
    connect(MItem_Request, &QAction::triggered, Action_Request, &QAction::trigger);

    // The auto-connect tool buttons' menus: the Set and Delete items of their kind.
    const auto autoConnectMenu = [this](const char* name,
                                     std::initializer_list<std::pair<const char*, const char*>> items) {
        auto* menu = new QMenu(this);
        menu->setObjectName(name);
        for (const auto& [item, action] : items) {
            QAction* target = component<QAction>(action);
            connect(menuAction(menu, item, target->text()), &QAction::triggered, target, &QAction::trigger);
        }
    };
    autoConnectMenu("PopupMenu_ForAutoConnectPrinter",
        { { "MenuItem9", "Action_AConnectPrintSet" }, { "MenuItem10", "Action_AConnectPrintDel" } });
    autoConnectMenu("PopupMenu_ForAutoConnectFax",
        { { "MenuItem6", "Action_AConnectFaxSet" }, { "MenuItem7", "Action_AConnectFaxDel" } });
}

void TMainFm::buildToolBars()
{
    ControlBar1 = new TControlBar(kControlBarHeight, this);
    ControlBar1->setObjectName("ControlBar1");
    connect(ControlBar1, &TControlBar::BandMove, this, &TMainFm::ControlBar1BandMove);
    auto bar = [this](const char* name) {
        auto* toolBar = new TToolBar;
        toolBar->setObjectName(name);
        ControlBar1->AddBand(toolBar);
        toolBar->resize(0, kToolBarHeight);
        return toolBar;
    };
    ToolBar1 = bar("ToolBar1");
    ToolBar2 = bar("ToolBar2");
    ToolBar3 = bar("ToolBar3");

    SBtn_FindServer = speedButton("SBtn_FindServer", "Refresh\nList", Glyph::Refresh);
    SBtn_HPage = speedButton("SBtn_HPage", "Go to\nWeb page", Glyph::WebPage);
    SBtn_Config = speedButton("SBtn_Config", "Configure\nLAN board", Glyph::Configure);
    TSpeedButton* aConnectPrint
        = speedButton("SBtn_AConnectPrint", "Auto-Connect\nPrinter", Glyph::AutoConnectPrinter);
    TSpeedButton* aConnectFax = speedButton("SBtn_AConnectFax", "Auto-Connect\nFax", Glyph::AutoConnectFax);
    SBtn_Zelva = speedButton("SBtn_Zelva", "Zelva", Glyph::Zelva);
    for (TSpeedButton* button : { SBtn_FindServer, SBtn_HPage, SBtn_Config, aConnectPrint, aConnectFax, SBtn_Zelva })
        ToolBar1->AddButton(button);
    SBtn_Connect = speedButton("SBtn_Connect", "Connect", Glyph::Connect);
    SBtn_Disconnect = speedButton("SBtn_Disconnect", "Disconnect", Glyph::Disconnect);
    SBtn_Request = speedButton("SBtn_Request", "Request to\nConnect", Glyph::Request);
    for (TSpeedButton* button : { SBtn_Connect, SBtn_Disconnect, SBtn_Request })
        ToolBar2->AddButton(button);
    TSpeedButton* aConnectScan = speedButton("SBtn_AConnectScan", "Network\nScanner", Glyph::Scanner);
    SBtn_NetDisk = speedButton("SBtn_NetDisk", "Network\nStorage", Glyph::Storage);
    for (TSpeedButton* button : { aConnectScan, SBtn_NetDisk })
        ToolBar3->AddButton(button);

    // A button follows its action's enabled state and runs the action when clicked.
    auto bind = [](TSpeedButton* button, QAction* action) {
        button->setEnabled(action->isEnabled());
        connect(action, &QAction::enabledChanged, button, &QWidget::setEnabled);
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
    };
    bind(SBtn_Config, Action_Configure);
    bind(SBtn_HPage, Action_Goto);
    bind(SBtn_Connect, Action_Connect);
    bind(SBtn_Disconnect, Action_Disconnect);
    bind(SBtn_Request, Action_Request);
    bind(aConnectScan, component<QAction>("Action_AConnectScan"));
    bind(SBtn_NetDisk, Action_NetDisk);
    connect(SBtn_FindServer, &QToolButton::clicked, this, &TMainFm::RefreshServerListClick);
    // Every tool-bar action has a key: Refresh List is F5 (as a refresh is elsewhere);
    // Configure and Go to web page are in the server's pop-up menu (Menu key, Shift+F10),
    // and Enter on a server configures it. A disabled button ignores its key.
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setObjectName("RefreshListShortcut");
    connect(refresh, &QShortcut::activated, SBtn_FindServer, &QAbstractButton::click);
}

void TMainFm::buildTimers()
{
    auto timer = [this](const char* name, int interval, bool singleShot = false) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        t->setSingleShot(singleShot);
        return t;
    };
    Timer_MBusUpdate = timer("Timer_MBusUpdate", 500);
    Timer_MiniWindow = timer("Timer_MiniWindow", 500);
    timer("Timer_DelPrintDialog", 1000);
    timer("Timer_AskUser", 2000);
    Timer_Request = timer("Timer_Request", 10000);
    connect(Timer_MBusUpdate, &QTimer::timeout, this, &TMainFm::Timer_MBusUpdateTimer);
    connect(Timer_MiniWindow, &QTimer::timeout, this, &TMainFm::Timer_MiniWindowTimer);
    closeRetry_ = timer("CloseRetry", 0, true);
    connect(closeRetry_, &QTimer::timeout, this, &TMainFm::closeRetryTimer);
}

// --- Layout ---

int TMainFm::ChromeHeight() const
{
    return MainMenu->sizeHint().height() + toolBarRows().rows * kControlBarHeight;
}

int TMainFm::UDSTreeViewHeight() const
{
    return UDSTreeView->height();
}

void TMainFm::SetUDSTreeViewHeight(int height)
{
    treeHeight_ = std::max(height, kMinTreeHeight);
    layoutMainPanel();
}

void TMainFm::LayoutForm()
{
    const int menuHeight = MainMenu->sizeHint().height();
    MainMenu->setGeometry(0, 0, width(), menuHeight);
    // The control bar has a row for each row of tool bars.
    const int controlBarHeight = placeToolBars();
    ControlBar1->setGeometry(0, menuHeight, width(), controlBarHeight);
    const int top = menuHeight + controlBarHeight;
    const int panelHeight = std::max(0, height() - top);
    if (debugShown_) {
        // The main panel keeps its width; the debug panel takes what the window has beyond it.
        const int mainWidth = std::max(0, std::min(mainPanelWidth_, width() - kSplitterHeight));
        MainPanel->setGeometry(0, top, mainWidth, panelHeight);
        DebugSplitter->setGeometry(mainWidth, top, kSplitterHeight, panelHeight);
        const int debugLeft = mainWidth + kSplitterHeight;
        DebugPanel->setGeometry(debugLeft, top, std::max(0, width() - debugLeft), panelHeight);
    } else {
        MainPanel->setGeometry(0, top, width(), panelHeight);
    }
    layoutMainPanel();
}

void TMainFm::layoutMainPanel()
{
    const int panelWidth = MainPanel->width();
    const int panelHeight = MainPanel->height();
    if (infoShown_) {
        const int tree = std::max(0, std::min(treeHeight_, panelHeight - kSplitterHeight));
        UDSTreeView->setGeometry(0, 0, panelWidth, tree);
        Splitter->setGeometry(0, tree, panelWidth, kSplitterHeight);
        InfoTreeView->setGeometry(
            0, tree + kSplitterHeight, panelWidth, std::max(0, panelHeight - tree - kSplitterHeight));
    } else {
        UDSTreeView->setGeometry(0, 0, panelWidth, panelHeight);
    }
    MsgMemo->setGeometry(8, MsgMemo->y(), std::max(0, panelWidth - 16), MsgMemo->height());
    MsgMemo->raise();
}

void TMainFm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutForm();
}

int TMainFm::FormTop() const
{
    return parkedTop_ != 0 ? parkedTop_ : y();
}

void TMainFm::SetFormTop(int top)
{
    if (top == kParkedTop || top == kTrayParkedTop) {
        // Parked: the window is hidden and stays where it is; only the top edge says so.
        parkedTop_ = top;
        return;
    }
    parkedTop_ = 0;
    move(x(), top);
}

void TMainFm::setCaption(const std::string& text)
{
    setWindowTitle(ToQString(text));
}

// --- FormCreate ---

void TMainFm::FormCreate()
{
    using link::HKEY_CURRENT_USER;
    using link::HKEY_LOCAL_MACHINE;

    WanServerList.clear();
    WanOnlineList.clear();
    WanOfflineList.clear();
    setMinimumSize(kMinWidth, kMinHeight);
    WanBusy = 0;

    // The stored language is put right where it is unknown, though the window itself
    // follows the system locale: the program name comes from the stored one.
    std::string machineLanguage;
    link::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", machineLanguage);
    std::string userLanguage;
    link::ReadString(HKEY_CURRENT_USER, kSettingsKey, "Language", userLanguage);
    UiLanguage = userLanguage;
    if (!knownLanguage(machineLanguage)) {
        machineLanguage = "English";
        link::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", machineLanguage, true, false);
    }
    if (!knownLanguage(UiLanguage)) {
        UiLanguage = machineLanguage;
        link::WriteString(HKEY_CURRENT_USER, kSettingsKey, "Language", UiLanguage, true, false);
    }

    // From here on the language is the system locale's.
    UiLanguage = SystemLanguageId() == "0411" ? "Japanese" : "English";

    if (UiLanguage == "English")
        setEnglishCaptions();

    // Satellite resource modules: this edition ships none, so the built-in texts stay.
    DebugPrint("[%d] locale %d: built-in resource strings", __LINE__, localeIdOf(UiLanguage));

    FillSignalLevelNames();
    DebugMode = DebugModeForTests;

    LoadMainFormSettings();

    link::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "Install Directory", InstallDirectory);

    // The server list starts empty; the list's mutex and the pop-up messages' mutex
    // live as long as the program.
    {
        link::LockServerListServingCalls();
        std::lock_guard lock(link::ServerListMutex, std::adopt_lock);
        link::ServerInfoList.clear();
    }
    MainBusHandle = -1;

    // A firewall exception that fails is only logged: the self-tests below tell the user.
    const bool appAdded = link::AddApp(ProgramFilePath(), ProgramName);
    WriteDebugLog(std::string("AddApp : ") + (appAdded ? "success" : "failed"));
    const bool portAdded = link::AddUDPPort(link::kServerUdpPort, ProgramName + " UDP Port");
    WriteDebugLog(std::string("AddUDPPort : ") + (portAdded ? "success" : "failed"));

    const int64_t selfTestStart = SteadyNowMs();
    runSelfTests();
    link::CloseAllSockets();
    StartupTiming.protocolWaitMs += SteadyNowMs() - selfTestStart;

    // "-mini": parked off the screen until the timer moves it to the notification area.
    if (HasParameter(kMiniSwitch)) {
        Timer_MiniWindow->start();
        SetFormTop(kParkedTop);
    }

    BuildInfoTree(-1);
    SetInfoTreeImages(-1);
    InfoTreeView->collapseAll();

    link::GetWindowsVersion(&WinVer);

    // The self-tests closed the sockets they opened: they are opened again for discovery.
    const int64_t reopenStart = SteadyNowMs();
    reopenSockets();
    StartFindTarvelThread();
    StartupTiming.protocolWaitMs += SteadyNowMs() - reopenStart;

    GetLocalAddresses();

    if (FormCreateHookForTests != nullptr)
        FormCreateHookForTests();
}

void TMainFm::setEnglishCaptions()
{
    SBtn_FindServer->setText(uiText(311));
    SBtn_HPage->setText(uiText(312));
    SBtn_Config->setText(uiText(299));
    MItem_Setting->setText(uiText(313));
    MItem_Goto->setText(uiText(317));
}

void TMainFm::runSelfTests()
{
    link::InitNetwork();
    if (link::OpenSocket(false)) {
        const bool udpPassed = link::CheckUDPSocket();
        const bool tcpPassed = link::CheckTCPSocket();
        if (!udpPassed || !tcpPassed) {
            std::string text
                = "Please setup the firewall to permit these port for " + ApplicationTitle() + " !";
            if (!udpPassed)
                text += "\n\nUDP Out Port : 7303";
            if (!tcpPassed)
                text += "\n\nTCP Out Port : 80; 20005; 7305";
            platform::ShowMessageBox(ApplicationTitle(), text);
        }
        return;
    }
    if (link::CheckUDPPort(link::kServerUdpPort))
        WriteDebugLog("OpenSocket : UDP port 7303 is used by another program");
    else if (link::IsNetworkConnected() == 0)
        WriteDebugLog("OpenSocket : the network is not ready");
    else
        WriteDebugLog("OpenSocket : failed");
}

void TMainFm::reopenSockets()
{
    link::InitNetwork();
    if (link::OpenSocket(false))
        return;
    if (link::CheckUDPPort(link::kServerUdpPort)) {
        // Another program holds 7303: any free port still lets discovery go out.
        link::InitNetwork();
        link::OpenSocket(true);
    } else {
        WriteDebugLog("OpenSocket : failed; the network is not ready");
    }
}

void TMainFm::StartFindTarvelThread()
{
    try {
        link::FindTarvelSend();
        auto thread = std::make_unique<link::TFindTarvelThread>(DiscoveryPauseStepMs);
        thread->SetPriority(platform::ThreadPriority::Higher);
        thread->Start();
        link::FindTarvelThread.store(thread.get());
        findThread_ = std::move(thread);
    } catch (...) {
        // The program runs on without the thread.
        DebugPrint("[%d] StartFindTarvelThread failed", __LINE__);
    }
}

void TMainFm::StartNotifyAddrChangeThread()
{
    // Never once closing has begun: the shutdown may have passed the watcher's stop.
    if (addrThread_ || Closing.load())
        return;
    try {
        auto thread = std::make_unique<link::TNotifyAddrChangeThread>();
        thread->SetPriority(platform::ThreadPriority::Lower);
        thread->Start();
        link::NotifyAddrChangeThread.store(thread.get());
        addrThread_ = std::move(thread);
    } catch (...) {
        DebugPrint("[%d] StartNotifyAddrChangeThread failed", __LINE__);
    }
}

std::string TMainFm::ByteToText(uint8_t value)
{
    return std::to_string(value);
}

void TMainFm::abandonStartup()
{
    Closing.store(true);
    link::DiscoveryStopFlag.store(true);
    Timer_MBusUpdate->stop();
    Timer_MiniWindow->stop();
    announceClosing();
    TerminateAllThread();
    if (TrayIconData != nullptr)
        TrayIconData->hide();
}

// --- FormShow and the search phase ---

void TMainFm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (StartupTiming.firstShownMs < 0)
        StartupTiming.firstShownMs = SteadyNowMs();
    FormShow();
}

void TMainFm::FormShow()
{
    if (FormTop() == kTrayParkedTop)
        SetFormTop(SavedTop);
    // The start-up search: the tree takes no clicks until its timer has listed the servers.
    Timer_MBusUpdate->start();
    SBtn_FindServer->setEnabled(false);
    UDSTreeView->setEnabled(false);
    // No socket open means no network: the notice says so over the empty tree.
    const bool socketsOpen = link::sk_max.load() != 0;
    if (socketsOpen) {
        if (isVisible() && MsgMemo->isVisible())
            MsgMemo->hide();
    } else if (UDSTreeView->topLevelItemCount() == 0 && isVisible() && MsgMemo->isHidden()) {
        MsgMemo->setPlainText(ToQString(LoadResourceString(SNetwork_NotReady)));
        MsgMemo->show();
    }
    if (socketsOpen) {
        QApplication::setWindowIcon(TrayIconOk);
        TrayIconData->setIcon(TrayIconOk);
        TrayTip = ToQString(ApplicationTitle());
    } else {
        TrayTip = ToQString(ApplicationTitle() + " - \n" + LoadResourceString(SNetwork_NotReady));
    }
    TrayTip.truncate(kTrayTipLength);
    TrayIconData->setToolTip(TrayTip);
    if (UiLanguage == "Japanese")
        setJapaneseCaptions();
}

void TMainFm::setJapaneseCaptions()
{
    FileMenu->setTitle(uiText(4));
    FileExit->setText(uiText(5));
    Exit1->setText(uiText(5));
    Tools1->setTitle(uiText(6));
    Configure->setText(uiText(7));
    HelpMenu->setTitle(uiText(10));
    HelpAbout->setText(uiText(11));
    SBtn_Config->setText(uiText(12));
    component<TSpeedButton>("SBtn_AConnectPrint")->setText(uiText(13));
    SBtn_Connect->setText(uiText(19));
    Action_Connect->setText(uiText(19));
    SBtn_Disconnect->setText(uiText(20));
    Action_Disconnect->setText(uiText(20));
    SBtn_Request->setText(uiText(21));
    component<TSpeedButton>("SBtn_AConnectScan")->setText(uiText(22));
    SBtn_FindServer->setText(uiText(24));
    SBtn_HPage->setText(uiText(25));
    Action_Configure->setText(uiText(26));
    Action_Request->setText(uiText(27));
    component<QAction>("Action_AConnectScan")->setText(uiText(28));
    Action_NetDisk->setText(uiText(29));
    Action_Goto->setText(uiText(30));
    SBtn_HPage->resize(kJapaneseHPageWidth, SBtn_HPage->height());
    SBtn_Config->resize(kJapaneseConfigWidth, SBtn_Config->height());
    MItem_Setting->setText(uiText(26));
    MItem_Goto->setText(uiText(30));
    // The Japanese captions are wider: every button is sized to show its caption in full
    // and the bars follow their buttons, in the order they stand.
    FitToolBars();
}

void TMainFm::Timer_MBusUpdateTimer()
{
    DebugPrint("[%d] timer...", __LINE__);
    const int64_t elapsed = secondsSinceDateZero() - SearchStartTime;
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(elapsed)));
    ++SearchTicks;
    const bool odd = SearchTicks % 2 != 0;
    if (UiLanguage == "Japanese")
        setCaption(ApplicationTitle() + std::string(UiTexts[odd ? 1 : 2]));
    else
        setCaption(ApplicationTitle() + std::string(UiTexts[odd ? 288 : 289]));
    DebugPrint("[%d] Seconds:%d", __LINE__, n);
    if (n <= 2 && n >= 0)
        return;

    Timer_MBusUpdate->stop();
    SBtn_FindServer->setEnabled(true);
    for (int round = 0; round < kSearchRounds; ++round) {
        if (UpdateServerTree() && serverCount() > 0)
            break;
        sleepServingCalls(SearchRoundMs);
    }
    WriteDebugLog("ServerInfoList count : " + link::IntToText(serverCount()));
    StartNotifyAddrChangeThread();
    UDSTreeView->setEnabled(true);
    setCaption(ApplicationTitle());
    DebugPrint("[%d] start-up search over", __LINE__);
}

// --- Notification area ---

bool TMainFm::TrayAvailable()
{
    if (TrayAvailableForTests != nullptr)
        return TrayAvailableForTests();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TMainFm::Timer_MiniWindowTimer()
{
    Timer_MiniWindow->stop();
    SetFormTop(kTrayParkedTop);
    if (!TrayAvailable()) {
        // A desktop without a notification area has no icon to bring a hidden window back:
        // the window goes to the task bar minimised instead.
        showMinimized();
        DebugPrint("[%d] no notification area: minimised", __LINE__);
        return;
    }
    TrayIconData->show();
    hide();
    DebugPrint("[%d] moved to the notification area", __LINE__);
}

void TMainFm::OpenVLClick()
{
    TrayIconData->hide();
    showNormal();
    raise();
    activateWindow();
    DebugPrint("[%d] OpenVLClick: window shown", __LINE__);
}

void TMainFm::PopupMenuPopup()
{
    activateWindow();
}

void TMainFm::Exit1Click()
{
    close();
}

void TMainFm::FileExitClick()
{
    close();
}

void TMainFm::ActivateFromSecondStart()
{
    if (!created_) {
        pendingActivation_ = true;
        return;
    }
    if (Closing.load())
        return;
    // Still waiting to be parked: it is not parked any more.
    if (Timer_MiniWindow->isActive()) {
        Timer_MiniWindow->stop();
        SetFormTop(kTrayParkedTop);
    }
    if (isHidden()) {
        DebugPrint("[%d] activated by a second start: shown from the notification area", __LINE__);
        OpenVLClick();
    } else if (isMinimized()) {
        DebugPrint("[%d] activated by a second start: restored", __LINE__);
        showNormal();
        raise();
        activateWindow();
    } else {
        DebugPrint("[%d] activated by a second start: raised", __LINE__);
        raise();
        activateWindow();
    }
}

// --- The link layer's synchronised operations ---

void TMainFm::RefreshServerTree()
{
    // A pass that found the servers as the tree shows them changes nothing: the tree is
    // left alone, for disabling and enabling it repaints it whole. Either way the check
    // tells the discovery thread whether its next pass may leave the call out.
    if (!serverTree_->CheckSettled()) {
        UDSTreeView->setEnabled(false);
        UpdateServerTree();
        UDSTreeView->setEnabled(true);
        serverTree_->CheckSettled();
    }
    // How many servers the tree lists after each pass of the discovery thread; counted
    // only when the trace is read.
    const int pass = ++treePasses_;
    if (platform::DebugOutputWanted())
        DebugPrint("[%d] RefreshServerTree %d: %d servers in the tree", __LINE__, pass, serverTree_->ServerCount());
}

bool TMainFm::TreeSettled() const
{
    return serverTree_->Settled();
}

void TMainFm::LocalAddressesChanged()
{
    if (serverTree_)
        serverTree_->Unsettle();
}

void TMainFm::ServerTreeUnchanged()
{
    // On the discovery thread: the tree holds what it held at its last check.
    const int pass = ++treePasses_;
    DebugPrint("[%d] Unchanged pass %d: %d servers in the tree", __LINE__, pass, serverTree_->SettledServerCount());
}

void TMainFm::ShowNetworkNotReady()
{
    DebugPrint(
        "[%d] ShowMsgMemo Start count:%d top:%d", __LINE__, UDSTreeView->topLevelItemCount(), MsgMemo->y());
    if (UDSTreeView->topLevelItemCount() > 0 || !isVisible() || !MsgMemo->isHidden())
        return;
    DebugPrint("[%d] MsgMemo Visible.", __LINE__);
    MsgMemo->setGeometry(MsgMemo->x(), 70, MsgMemo->width(), 50);
    const std::string text = LoadResourceString(SNetwork_NotReady);
    MsgMemo->setPlainText(ToQString(text));
    MsgMemo->show();
    MsgMemo->raise();
    DebugPrint("[%d] MsgMemo: %s", __LINE__, text.c_str());
}

void TMainFm::HideNetworkNotReady()
{
    if (isVisible() && MsgMemo->isVisible())
        MsgMemo->hide();
    // Every pass restores the normal icons; setting them again while they show tells
    // every window and the tray of a change that is none.
    if (QApplication::windowIcon().cacheKey() != TrayIconOk.cacheKey())
        QApplication::setWindowIcon(TrayIconOk);
    if (TrayIconData->icon().cacheKey() != TrayIconOk.cacheKey())
        TrayIconData->setIcon(TrayIconOk);
    const QString tip = ToQString(ApplicationTitle());
    if (TrayTip != tip || TrayIconData->toolTip() != tip) {
        TrayTip = tip;
        TrayIconData->setToolTip(TrayTip);
    }
    // A note left shown while the window is hidden waits for a pass that finds it visible.
    noticeSettled_.store(MsgMemo->isHidden());
}

bool TMainFm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == MsgMemo && event->type() == QEvent::Show)
        noticeSettled_.store(false);
    return QWidget::eventFilter(watched, event);
}

bool TMainFm::event(QEvent* event)
{
    // Whoever sets the application's icon, every top-level window hears of it.
    if (event->type() == QEvent::ApplicationWindowIconChange)
        noticeSettled_.store(false);
    return QWidget::event(event);
}

// --- Shutdown ---

void TMainFm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery()) {
        event->accept();
        if (QuitOnClose)
            QCoreApplication::quit();
    } else {
        event->ignore();
    }
}

bool TMainFm::FormCloseQuery()
{
    DebugPrint("line %d FormCloseQuery() start\n", __LINE__);
    if (shutdownRan_)
        return true;
    if (waitRunning()) {
        // A wait for a server runs below this handler and would go on with the sockets,
        // the tree and the forms that the shutdown frees: the request is taken now and
        // the shutdown follows once the wait is over.
        deferClose();
        return false;
    }
    shutdownRan_ = true;
    closeRetry_->stop();
    WriteDebugLog("ShuttingDownOS : " + ByteToText(ShuttingDownOS ? 1 : 0));
    if (WaitCloseFm != nullptr) {
        WaitCloseFm->show();
        if (ShuttingDownOS)
            WaitCloseFm->hide();
    }
    DebugPrint("line %d FormCloseQuery()\n", __LINE__);
    Closing.store(true);
    link::DiscoveryStopFlag.store(true);
    Timer_MBusUpdate->stop();
    Timer_MiniWindow->stop();
    closeModalWindows();
    // The subsystems stop what they run (and their timers, Timer_DelPrintDialog among
    // them) while the threads of the link layer and every node of the tree still exist.
    announceClosing();
    UDSTreeView->clearSelection();
    DebugPrint("line %d FormCloseQuery()\n", __LINE__);
    // The threads end before the sockets close: a thread still sending on a closed
    // descriptor could reach whatever reuses its number.
    TerminateAllThread();
    DebugPrint("line %d FormCloseQuery()\n", __LINE__);
    WanServerList.clear();
    WanOnlineList.clear();
    WanOfflineList.clear();
    {
        link::LockServerListServingCalls();
        std::lock_guard lock(link::ServerListMutex, std::adopt_lock);
        link::ServerInfoList.clear();
    }
    DebugPrint("line %d FormCloseQuery()\n", __LINE__);
    UDSTreeView->clear();
    if (WaitCloseFm != nullptr)
        WaitCloseFm->close();
    TrayIconData->hide();
    DebugPrint("line %d FormCloseQuery()\n", __LINE__);
    SaveMainFormSettings();
    WriteDebugMemo();
    return true;
}

void TMainFm::deferClose()
{
    if (closeRetry_->isActive())
        return;
    DebugPrint("[%d] close request during a wait: the shutdown follows it", __LINE__);
    // The threads and every wait see the request at once; a wait for a server ends at
    // its next read, a discovery wait within a slice.
    Closing.store(true);
    link::DiscoveryStopFlag.store(true);
    Timer_MBusUpdate->stop();
    Timer_MiniWindow->stop();
    if (WaitCloseFm != nullptr && !ShuttingDownOS)
        WaitCloseFm->show();
    closeRetry_->start(0);
}

void TMainFm::closeRetryTimer()
{
    // Fired inside another wait's message processing: that wait is not over yet.
    if (waitRunning()) {
        closeRetry_->start(kCloseRetryMs);
        return;
    }
    close();
}

bool TMainFm::waitRunning() const
{
    return platform::InsideMessagePump() || discoveryWaits_ > 0;
}

void TMainFm::closeModalWindows()
{
    // A window above this one with a loop of its own (the configuration window, the login
    // dialog, a message box) closes with it, so that its loop ends; each gets its own
    // close handler. One that refuses to close is left.
    for (int window = 0; window < kMaxModalWindows; ++window) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this || !modal->close())
            return;
    }
}

void TMainFm::TerminateAllThread()
{
    // The discovery thread, then the address-change watcher (each asked to end and waited
    // for, serving their synchronised calls meanwhile), and only then the sockets and the
    // socket library. The bus driver's read thread and the further thread are never
    // created in this edition.
    auto logStop = [](const char* thread) {
        WriteDebugLog(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString() + " stop " + thread);
    };
    link::LinkShutdownHooks hooks;
    hooks.stopping = [&logStop](link::LinkThread thread) {
        DebugPrint(" (%d): TerminateAllThread", __LINE__);
        logStop(thread == link::LinkThread::Discovery ? "FindTarvelThread" : "NotifyAddrChangeThread");
    };
    hooks.stopped = [](link::LinkThread) {
        if (WaitCloseFm != nullptr && WaitCloseFm->isVisible())
            WaitCloseFm->repaint();
    };
    link::ShutDownLinkLayer(findThread_.get(), addrThread_.get(), hooks);
}


} // namespace veltrane::console
