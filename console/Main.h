#pragma once
// TMainFm: the program's main window. Its creation carries the program's start-up
// (language, settings and edition layout, firewall exceptions, socket self-tests, the
// first discovery and the discovery thread); its show handler starts the start-up search
// phase, whose timer then starts the address-change watcher; "-mini" parks it in the
// notification area. Closing it runs the ordered shutdown and saves its settings.
//
// The units of the window are split by what they do: Main.cpp (construction, start-up,
// notification area, shutdown, the console side of the link layer), Mainsettings.cpp
// (the settings and the edition layout), Mainselection.cpp (the selection handler, the
// information panel's showing and sizing, and MainWindowLink), Mainsubsystems.cpp (what
// the installed subsystems take over and hear), Maindebug.cpp (the debug panel's
// handlers), Serveractions.cpp (the server actions), Wanservers.cpp (the servers added by
// hand). The server tree (TServerTree), the information panel (TInfoPanel), the device
// side (TDeviceSide) and the debug panel (TDebugPanel) are classes of their own that the
// window owns; the window's handlers keep their names and forward to them.
// Other subsystems reach the window through MainWindowLink only.
//
// Components carry the names of the form as Qt object names, so tests find them by name.
// All of it runs on the GUI thread, except the link-layer calls of TMainFmLink that the
// interface marks as callable from other threads.

#include "console/Mainwindowlink.h"
#include "console/Mainsettings.h"
#include "console/Msgbox.h"
#include "console/Toolbars.h"
#include "link/Consolelink.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltrane::link {
class TFindTarvelThread;
class TNotifyAddrChangeThread;
} // namespace veltrane::link

namespace veltrane::console {

class TMainFm;
class TServerTree;
class TInfoPanel;
class TDeviceSide;
class TDebugPanel;
class TIcmpClient;
struct PingReplyStatus;

// The main form, once made (Forms.h holds the other forms).
extern TMainFm* MainFm;

// Globals that the main window's unit owns.
extern int WinVer; // the operating-system version flags (link/Netadapter.h)
extern bool DebugMode; // never set in this edition
// The source address of the last ping reply (nothing pings in this edition).
extern std::string LastPingReplyAddress;
// The manually added servers (by address), online and offline.
extern std::vector<std::string> WanServerList;
extern std::vector<std::string> WanOnlineList;
extern std::vector<std::string> WanOfflineList;
// Seconds since 1899-12-30 at which a search began; 0 (never set in this edition), so
// the search phase ends at its first tick.
extern int64_t SearchStartTime;
// The height the information panel gets when it is shown again.
extern int SavedInfoHeight;

// The time start-up took, for the benchmark: from the program entry to the main window's
// first show, and how much of it went to waits of the network protocol.
struct StartupTimings {
    int64_t entryMs = -1; // steady clock at the program entry
    int64_t firstShownMs = -1; // steady clock at the first show event
    int64_t protocolWaitMs = 0; // socket self-tests, re-opening, first discovery broadcast
};
extern StartupTimings StartupTiming;
int64_t SteadyNowMs();

// The link layer's view of the main window.
class TMainFmLink : public link::ConsoleLink {
public:
    explicit TMainFmLink(TMainFm& form);
    ~TMainFmLink() override;
    TMainFmLink(const TMainFmLink&) = delete;
    TMainFmLink& operator=(const TMainFmLink&) = delete;

    void RefreshServerTree() override;
    void ShowNetworkNotReady() override;
    void HideNetworkNotReady() override;
    void GetLocalAddresses() override;
    bool Closing() const override;
    std::string ProgramNameText() const override;
    bool NoticeSettled() const override;
    bool TreeSettled() const override;
    void ServerTreeUnchanged() override;

private:
    TMainFm& form_;
};

// The bar between the server tree and the information tree, whose drag changes the server
// tree's height; and, across (Qt::Horizontal), the bar between the main panel and the
// debug panel, whose drag changes the main panel's width.
class TSplitterBar : public QWidget {
    Q_OBJECT

public:
    explicit TSplitterBar(QWidget* parent = nullptr, Qt::Orientation drag = Qt::Vertical);

signals:
    // How far the bar was dragged along its direction since the last report.
    void Dragged(int delta);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int along(const QMouseEvent* event) const;

    Qt::Orientation drag_;
    int last_ = 0;
};

class TMainFm : public QWidget, public MainWindowLink {
    Q_OBJECT

public:
    // Sizes of the form.
    static constexpr int kMinWidth = 680;
    static constexpr int kMinHeight = 400;
    static constexpr int kControlBarHeight = 52;
    static constexpr int kToolBarHeight = 52;
    static constexpr int kButtonHeight = 48;
    static constexpr int kButtonWidth = 120;
    static constexpr int kButtonSpacing = 10;
    static constexpr int kJapaneseHPageWidth = 155;
    static constexpr int kJapaneseConfigWidth = 150;
    // A band's grip left of its bar, and its grip and margin together (Toolbars.h).
    static constexpr int kFirstBarLeft = kBandGrip;
    static constexpr int kBarExtraWidth = kBandGrip + kBandTrail;
    static constexpr int kSplitterHeight = 4;
    static constexpr int kMinTreeHeight = 80;
    static constexpr int kDesignTreeHeight = 420;
    // The top edges that park the window for "-mini": set at creation, then at the move
    // to the notification area. A parked window is hidden; its top edge only records that
    // it is parked (it is never moved off the screen, where a window manager might move
    // it back), see FormTop.
    static constexpr int kParkedTop = 3000;
    static constexpr int kTrayParkedTop = 3001;
    // The tip field of the notification-area icon record holds this many characters.
    static constexpr int kTrayTipLength = 127;

    // The start-up search phase waits up to kSearchRounds times this long for the first
    // servers. Tests may shorten it.
    static constexpr int kSearchRounds = 10;
    static inline int SearchRoundMs = 500;
    // The discovery thread's pause between passes is ten steps of this length. Tests may
    // shorten it.
    static inline int DiscoveryPauseStepMs = 500;
    // For tests: called as the last step of FormCreate, when the threads run already.
    static inline void (*FormCreateHookForTests)() = nullptr;
    // What FormCreate sets DebugMode to. The program never changes it; the tests' setting
    // (tests/support/Debugmodeon.h) does, before the form is made.
    static inline bool DebugModeForTests = false;
    // The debug window's size.
    static constexpr int kDebugWidth = 1120;
    static constexpr int kDebugHeight = 700;
    // For tests: Print Test Page writes a PDF file here instead of printing, when set.
    static inline QString TestPagePdfForTests;

    // Construction and FormCreate, as the program entry makes the main form. An exception
    // of the start-up leaves no thread running and no socket open, and is passed on.
    explicit TMainFm(QWidget* owner);
    ~TMainFm() override;

    // --- Components ---
    // The components of auto-connect and the network scanner (their actions, menu items,
    // tool buttons and timers) are built and laid out here but kept by name only: the
    // subsystem that claims one takes it over (Mainwindowlink.h).
    QMenuBar* MainMenu = nullptr;
    QMenu* FileMenu = nullptr;
    QAction* FileExit = nullptr;
    QMenu* Tools1 = nullptr;
    QAction* Configure = nullptr;
    QAction* AddWANServer1 = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* HelpAbout = nullptr;

    TControlBar* ControlBar1 = nullptr;
    TToolBar* ToolBar1 = nullptr;
    TToolBar* ToolBar2 = nullptr;
    TToolBar* ToolBar3 = nullptr;
    TSpeedButton* SBtn_FindServer = nullptr;
    TSpeedButton* SBtn_HPage = nullptr;
    TSpeedButton* SBtn_Config = nullptr;
    TSpeedButton* SBtn_Zelva = nullptr;
    TSpeedButton* SBtn_Connect = nullptr;
    TSpeedButton* SBtn_Disconnect = nullptr;
    TSpeedButton* SBtn_Request = nullptr;
    TSpeedButton* SBtn_NetDisk = nullptr;

    QWidget* MainPanel = nullptr;
    // The debug panel with its components (Debugpanel.h), shown in debug mode only.
    TDebugPanel* DebugPanel = nullptr;
    TIcmpClient* IdIcmpClient1 = nullptr;
    QTreeWidget* UDSTreeView = nullptr;
    TSplitterBar* Splitter = nullptr;
    QTreeWidget* InfoTreeView = nullptr;
    QPlainTextEdit* MsgMemo = nullptr;

    // The notification-area icon's menu, and the pop-up menus of the server tree.
    QMenu* PopupMenu = nullptr;
    QAction* OpenVL = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* PopupMenu_ForServer = nullptr;
    QAction* MItem_Setting = nullptr;
    QAction* MItem_Goto = nullptr;
    QAction* MItem_DeleteWANServer = nullptr;
    QMenu* PopupMenu_ForDevice = nullptr;
    QAction* MItem_Connect = nullptr;
    QAction* MItem_Disconnect = nullptr;

    // ActionList.
    QAction* Action_Configure = nullptr;
    QAction* Action_Goto = nullptr;
    QAction* Action_Connect = nullptr;
    QAction* Action_Disconnect = nullptr;
    QAction* Action_Request = nullptr;
    QAction* Action_NetDisk = nullptr;

    QTimer* Timer_MBusUpdate = nullptr;
    QTimer* Timer_MiniWindow = nullptr;
    QTimer* Timer_Click = nullptr;

    // The notification-area icon (the record TrayIconData: icon and tip).
    QSystemTrayIcon* TrayIconData = nullptr;

    // --- State ---
    std::string ComputerName;
    std::string UserName;
    std::string FileVersion;
    std::string ProductVersion;
    std::string InstallDirectory;
    std::string ProgramDirectory;
    // Set once closing has begun; threads and waits poll it.
    std::atomic<bool> Closing { false };
    bool ShuttingDownOS = false;
    bool HideInformation = true;
    int WanBusy = 0;
    int SavedTop = 0;
    QIcon TrayIconOk;
    QString TrayTip;
    std::string SelFirmwareVersion;
    std::string SelModel;
    // The search phase's tick counter.
    int SearchTicks = 0;
    // The program entry sets it: closing the main window then ends the event loop.
    bool QuitOnClose = false;

    // --- Start-up (Main.cpp) ---
    void FormCreate();
    void FormShow();
    void Timer_MBusUpdateTimer();
    void Timer_MiniWindowTimer();
    void OpenVLClick();
    void Exit1Click();
    void FileExitClick();
    void PopupMenuPopup();
    void StartFindTarvelThread();
    void StartNotifyAddrChangeThread();
    static std::string ByteToText(uint8_t value);
    // A later start of the program asked for the window: show it, also when it is parked
    // in the notification area, restore it when minimised, else raise it.
    void ActivateFromSecondStart();
    // True once FormCreate has run in full.
    bool Created() const { return created_; }
    // The notification area can hold the icon.
    static bool TrayAvailable();
    // Replaces the desktop's answer to TrayAvailable (tests: a desktop with and without one).
    static inline bool (*TrayAvailableForTests)() = nullptr;

    // --- The link layer's synchronised operations ---
    void RefreshServerTree();
    void ShowNetworkNotReady();
    void HideNetworkNotReady();
    // What the discovery thread reads in their place, from its own thread: whether
    // HideNetworkNotReady and RefreshServerTree would change nothing now, and the trace
    // of a pass whose tree update was left out.
    bool NoticeSettled() const { return noticeSettled_.load(); }
    bool TreeSettled() const;
    void ServerTreeUnchanged();
    // The local address table was refilled (on any thread): the next pass merges again.
    void LocalAddressesChanged();

    // --- Settings and layout (Mainsettings.cpp) ---
    void LoadMainFormSettings();
    void SaveMainFormSettings();
    // The edition layout: which bars, buttons, actions and menu items this edition shows.
    void ApplyEditionLayout();
    // Widens each button of the bars to show its caption in full, sets each bar's width to
    // its visible buttons (the window at least as wide as the widest bar) and places the
    // bars in the current order from left 11.
    void FitToolBars();
    // Places the bars in `order`: where they stand while they read in it and leave each
    // other room, otherwise from left 11, on further rows of the control bar when the
    // window is too narrow for them side by side (FlowToolBars).
    void PlaceToolBars(const std::string& order);
    // The order of the bars as "123".."321", from their left edges, row by row.
    std::string CurrentToolBarOrder() const;
    std::string ToolBarOrder() const { return toolBarOrder_; }
    // A tool bar was dragged in the control bar: its cursor becomes the four-way one, and
    // nothing sets it back; the order becomes the one the bars now read in.
    void ControlBar1BandMove(QWidget* control, const QRect& rect);

    // --- Server tree (TServerTree; these forward to it) ---
    bool UpdateServerTree();
    void GetLocalAddresses();
    void RefreshServerListClick();
    QTreeWidgetItem* SelectedNode() const;
    void UDSTreeViewMouseMove(const QPoint& pos);
    bool AppShowHint(const QPoint& globalPos);
    void UDSTreeViewMouseDown(Qt::MouseButton button, const QPoint& pos);
    void UDSTreeViewClick();
    void UDSTreeViewDblClick();
    void Timer_ClickTimer();
    void UDSTreeViewExpanding(QTreeWidgetItem* node);
    bool UDSTreeViewCollapsing(QTreeWidgetItem* node);
    const std::string& UDSHintText() const;
    bool UDSHintOn() const;

    // --- Server actions (Serveractions.cpp) ---
    void Action_GotoExecute();
    void Action_ConfigureExecute();
    void ConfigureClick();
    void HelpAboutClick();
    void SBtn_ZelvaClick();

    // --- Servers added by hand (Wanservers.cpp) ---
    void AddWANServer1Click();
    void MItem_DeleteWANServerClick();

    // --- Devices and the server's bus (TDeviceSide; these forward to it) ---
    void getDevList(QTreeWidgetItem* serverNode);
    void DisconnectAllDevice(QTreeWidgetItem* serverNode);
    int ConnectUDS(QTreeWidgetItem* serverNode);
    void Action_ConnectExecute();
    void Action_DisconnectExecute();
    void Action_NetDiskExecute();
    void Action_RequestExecute();
    // The bus driver's version, read once by the first ConnectUDS that finds a bus.
    const std::string& BusVersionText() const;

    // --- Information panel (Mainselection.cpp; the contents forward to TInfoPanel) ---
    void Action_InfoDetailExecute();
    void Action_UDSClickExecute();
    void ShowInfoDetail(QTreeWidgetItem* serverNode, bool showProgress);
    void BuildInfoTree(int configType);
    void SetInfoTreeImages(int configType);
    QTreeWidgetItem* FindInfoNode(const std::string& groupText, int childIndex) const;
    void MarkInfoUnknown(int configType, const std::string& groupText);
    bool InfoPanelShown() const { return infoShown_; }

    // --- What later subsystems may do to the window (Mainselection.cpp) ---
    std::optional<ServerIdentity> SelectedServerIdentity() const override;
    std::optional<DeviceCopy> SelectedDevice() const override;
    bool SetServerTcpSocket(const std::string& macText, int32_t socket) override;
    void RefreshServerList() override;
    bool ReselectServer(const std::string& macText) override;
    bool ReselectDevice(const DeviceCopy& device) override;
    void ReapplySelection() override;
    void SetWindowEnabled(bool enabled) override;
    void SetServerTreeEnabled(bool enabled) override;
    void SetToolBarsEnabled(bool enabled) override;
    QWidget* DialogParent() override;
    bool IsClosing() const override;
    std::string ComputerNameText() const override;
    std::vector<ServerIdentity> ServerNodes() const override;
    std::vector<DeviceNodeInfo> DeviceNodes() const override;
    std::vector<DeviceCopy> DeviceRecords() const override;
    std::vector<ServerIdentity> ServerRecords() const override;
    int ConnectServerBus(const ServerIdentity& server) override;
    void ReadDeviceList(const ServerIdentity& server) override;
    QObject* ClaimedComponent(const std::string& name) const override;
    bool InformationHidden() const override;
    void SetInformationHidden(bool hidden) override;
    void ShowOrHideInformation() override;
    std::string InstalledProductVersion() const override;

    // --- The debug panel (Maindebug.cpp) ---
    void Btn_DeviceDriverInfoClick();
    void Btn_ClearMemoClick();
    void Btn_StopMemoClick();
    // Find Memo and Next; the sender's name "Btn_Next" searches on from the caret's line.
    void Btn_FindMemoClick(QObject* sender);
    void Btn_TestClick();
    void BitBtn_Use1Click();
    void BitBtn_Use2Click();
    void BitBtn_Use3Click();
    void IdIcmpClient1Reply(QObject* sender, const PingReplyStatus& status);
    // The firmware upload's progress: the panel's gauge at percent (0..100).
    void MainGaugeProgress(int percent) override;
    bool InDebugMode() const override;
    void AddDebugInfoLine(const std::string& line) override;

    // --- Shutdown (Main.cpp) ---
    // The ordered shutdown; true: the window may close. It runs once: a later request
    // finds it done and lets the window close at once. A request that arrives while the
    // GUI thread waits for a server or a discovery reply (whose waits run pending events)
    // is not refused but put off: Closing and DiscoveryStopFlag are set at once, so the
    // wait and the threads give up, and the shutdown runs (and the window closes) as
    // soon as the wait has returned to an event loop.
    bool FormCloseQuery();
    // A close request is taken and the shutdown has not run yet.
    bool ClosePending() const { return Closing.load() && !shutdownRan_; }
    // Stops the link layer's threads in order and only then closes the sockets and
    // releases the socket library (link::ShutDownLinkLayer). Call it once Closing is set.
    void TerminateAllThread();
    void WriteDebugMemo();

    // The window's top edge as the form knows it: kParkedTop or kTrayParkedTop while the
    // window is parked for "-mini", else its outer top edge.
    int FormTop() const;
    void SetFormTop(int top);

    // --- Layout of the form ---
    int UDSTreeViewHeight() const;
    void SetUDSTreeViewHeight(int height);
    // The height of everything but the main panel: menu and control bar.
    int ChromeHeight() const;
    // Places menu, control bar, main panel and its trees for the current size.
    void LayoutForm();

    // Threads the window started (null when not started).
    link::TFindTarvelThread* FindThread() const { return findThread_.get(); }
    link::TNotifyAddrChangeThread* AddrChangeThread() const { return addrThread_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // See MsgMemo being shown and the application's icon being set, either of which
    // ends the notice's settled state.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // One discovery request and a merge with the tree disabled meanwhile; the tree keeps
    // the keyboard focus it had.
    void searchWithTreeDisabled();
    // FindTarvelSend, while the window paints (sendDiscoveryRequests in Mainselection.cpp).
    void sendDiscoveryRequests();
    // A wait runs below the current handler: one of the link layer's (whose messages are
    // processed) or sendDiscoveryRequests's.
    bool waitRunning() const;
    int discoveryWaits_ = 0;
    // Components that only the window's own units use.
    QAction* Action_InfoDetail = nullptr;
    QAction* Action_UDSClick = nullptr;
    TSplitterBar* DebugSplitter = nullptr;
    QAction* MItem_Request = nullptr;
    QTimer* Timer_Request = nullptr;

    void buildComponents();
    void buildMenus();
    void buildToolBars();
    void buildActions();
    void buildTimers();
    void layoutMainPanel();
    // Where the tool bars go at the window's width, in the current order (FlowToolBars).
    ToolBarRows toolBarRows() const;
    // Moves the bars to their rows; the control bar's height for them.
    int placeToolBars();
    // The debug panel's components connected to the window's handlers (Maindebug.cpp).
    void buildDebugPanel();
    // Restart Server and Upgrade Firmware: a server of this PC's subnet selected, then the
    // configuration subsystem's claim of the button.
    void runServerButton(const char* name, const char* caption);
    // Shows the debug panel right of the main panel, which keeps the window's present
    // width, and sizes the window for both (the debug layout of LoadMainFormSettings).
    void showDebugPanel();
    // The window's bus-version text was read: in debug mode the application label shows it.
    void busVersionRead(const std::string& version);
    // Prints the test page of Print Test Page on the named printer (or into the tests'
    // PDF file).
    void printTestPage(const std::string& printerName, const QStringList& lines);
    void setEnglishCaptions();
    void setJapaneseCaptions();
    void runSelfTests();
    void reopenSockets();
    // Stops what a failed start-up had begun, so that nothing keeps running.
    void abandonStartup();
    void setCaption(const std::string& text);
    // Shrinks the tree of a shown panel to what its nodes need and gives the panel
    // SavedInfoHeight and what the tree gave up, growing the window to hold both.
    void fitShownInfoPanel();
    // With the panel shown: grows the tree to show every node when the panel can give the
    // room without hiding its own rows (devices or servers came in).
    void growTreeToItsNodes();
    // The close request that came during a wait: sets the flags, shows the closing notice
    // and starts closeRetry_, whose handler closes the window once no wait runs below it.
    void deferClose();
    void closeRetryTimer();
    // Closes the windows that run a modal loop above this one.
    void closeModalWindows();
    // Server tree: the drop and update-or-add steps of the merge, the server actions' wiring.
    void InstallServerTree();
    void InstallServerActions();
    // What the selection of `node` allows, and the information panel (Mainselection.cpp).
    void applySelection(QTreeWidgetItem* node);
    // The installed subsystems (Mainsubsystems.cpp): their claims connected to the named
    // components, the enable tests of an applied selection, and the window's events.
    void installSubsystemClaims();
    // Runs the claim of the named component; false when no subsystem took it over.
    bool runClaim(const std::string& name);
    WindowSelection currentSelection() const;
    void applyClaimedEnabling(const WindowSelection& selection);
    void announceSelection(const WindowSelection& selection);
    void announceServersDropped(const std::vector<ServerData>& servers);
    // Stops the timers the subsystems took over and tells them the window closes (once).
    void announceClosing();
    // The component of the form with this object name, or null.
    template <typename T> T* component(const char* name) const { return findChild<T*>(QString::fromLatin1(name)); }

    std::string toolBarOrder_ = "123";
    // The main panel's width while the debug panel is shown beside it.
    int mainPanelWidth_ = kMinWidth;
    bool debugShown_ = false;
    bool infoShown_ = true;
    int treeHeight_ = kDesignTreeHeight;
    int parkedTop_ = 0;
    bool created_ = false;
    bool pendingActivation_ = false;
    // FormCloseQuery's sequence has run (or begun).
    bool shutdownRan_ = false;
    QTimer* closeRetry_ = nullptr;
    static constexpr int kCloseRetryMs = 10;
    static constexpr int kMaxModalWindows = 8;

    // The components the installed subsystems took over, with their claims.
    struct Claimed {
        WindowClaim claim;
        QObject* component = nullptr;
    };
    std::vector<Claimed> claims_;
    bool closingAnnounced_ = false;

    // HideNetworkNotReady found the note hidden and the normal icons showing, and nothing
    // showed the note or set the application's icon since (the tray icon is set only by
    // the start-up and HideNetworkNotReady).
    std::atomic<bool> noticeSettled_ { false };
    // The passes of the discovery thread that reached the tree, handed over or not.
    std::atomic<int> treePasses_ { 0 };

    std::unique_ptr<TServerTree> serverTree_;
    std::unique_ptr<TInfoPanel> infoPanel_;
    std::unique_ptr<TDeviceSide> deviceSide_;
    // Declared before the threads: the threads are stopped (destroyed) first, while the
    // link still reaches this window.
    std::unique_ptr<TMainFmLink> link_;
    // The discovery thread object outlives the watcher, which may still hold a pause on it.
    std::unique_ptr<link::TFindTarvelThread> findThread_;
    std::unique_ptr<link::TNotifyAddrChangeThread> addrThread_;
};

} // namespace veltrane::console
