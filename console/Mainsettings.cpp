#include "console/Mainsettings.h"

#include "console/Appglobals.h"
#include "console/Debugpanel.h"
#include "console/Glyphs.h"
#include "console/Main.h"
#include "console/Reconst.h"
#include "console/Servertree.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Reg_function.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace veltrane::console {

namespace {

    using link::HKEY_CURRENT_USER;
    using link::HKEY_LOCAL_MACHINE;

    constexpr int kLastParkableTop = 2999;

    std::string readUser(const char* name)
    {
        std::string value;
        link::ReadString(HKEY_CURRENT_USER, kSettingsKey, name, value);
        return value;
    }

    void writeUser(const char* name, const std::string& value)
    {
        link::WriteString(HKEY_CURRENT_USER, kSettingsKey, name, value, true, false);
    }

    std::vector<QRect> screenWorkAreas()
    {
        std::vector<QRect> areas;
        if (QScreen* primary = QGuiApplication::primaryScreen())
            areas.push_back(primary->availableGeometry());
        for (QScreen* screen : QGuiApplication::screens())
            if (screen != QGuiApplication::primaryScreen())
                areas.push_back(screen->availableGeometry());
        return areas;
    }

    bool topOnArea(int top, const QRect& area)
    {
        return top >= area.top() && top <= area.top() + area.height() - kMinVisibleEdge;
    }

    bool leftOnArea(int left, const QRect& area)
    {
        return left >= area.left() && left <= area.left() + area.width() - kMinVisibleEdge;
    }

    // The work area that holds the point as a window's top-left corner, if any.
    const QRect* areaHolding(const std::vector<QRect>& areas, int left, int top)
    {
        for (const QRect& area : areas)
            if (leftOnArea(left, area) && topOnArea(top, area))
                return &area;
        return nullptr;
    }

} // namespace

std::optional<int> ParseSettingInt(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > 10)
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

bool ValidToolBarOrder(const std::string& order)
{
    return order.size() == 3 && order.find('1') != std::string::npos && order.find('2') != std::string::npos
        && order.find('3') != std::string::npos;
}

std::string ToolBarOrderFromLefts(const std::array<int, 3>& lefts, const std::string& previousOrder)
{
    const std::string previous = ValidToolBarOrder(previousOrder) ? previousOrder : "123";
    std::string order = previous;
    std::stable_sort(order.begin(), order.end(), [&](char a, char b) {
        return lefts[static_cast<std::size_t>(a - '1')] < lefts[static_cast<std::size_t>(b - '1')];
    });
    return order;
}

namespace {
    // Bar indices 0..2 in the order of `order`, "123" when it is not valid.
    std::array<std::size_t, 3> barsInOrder(const std::string& order)
    {
        const std::string valid = ValidToolBarOrder(order) ? order : "123";
        std::array<std::size_t, 3> bars {};
        for (std::size_t i = 0; i < bars.size(); ++i)
            bars[i] = static_cast<std::size_t>(valid[i] - '1');
        return bars;
    }

    // The bars shown (wider than 0) stand as `current` says, each row clear of its ends
    // and its bars clear of each other, reading in `order`, in `rows` rows none empty.
    bool standsClear(const ToolBarRows& current, const std::string& order, const std::array<int, 3>& widths,
        int rowWidth, int rows)
    {
        std::vector<std::size_t> shown;
        for (std::size_t bar : barsInOrder(order))
            if (widths[bar] > 0)
                shown.push_back(bar);
        const auto place = [&](std::size_t bar) { return std::pair(current.places[bar].row, current.places[bar].left); };
        if (!std::is_sorted(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return place(a) < place(b); }))
            return false;
        for (int row = 0; row < rows; ++row) {
            std::vector<BandSpan> spans;
            for (std::size_t bar : shown)
                if (current.places[bar].row == row)
                    spans.push_back({ current.places[bar].left, widths[bar] });
            if (spans.empty() || spans.back().left + spans.back().width + kBandTrail > rowWidth)
                return false;
            for (std::size_t i = 0; i < spans.size(); ++i)
                if (i > 0 && spans[i].left == spans[i - 1].left)
                    return false;
            const std::vector<int> spread = SpreadBands(spans);
            for (std::size_t i = 0; i < spans.size(); ++i)
                if (spread[i] != spans[i].left)
                    return false;
        }
        return std::all_of(shown.begin(), shown.end(), [&](std::size_t bar) { return current.places[bar].row < rows; });
    }
} // namespace

ToolBarRows WrapToolBars(const std::string& order, const std::array<int, 3>& widths, int rowWidth)
{
    ToolBarRows result;
    int end = kBandGrip - kBandGap; // where the row's last band ends, before its margin
    int row = 0;
    bool rowUsed = false;
    for (std::size_t bar : barsInOrder(order)) {
        const int width = std::max(widths[bar], 0);
        if (width == 0) {
            result.places[bar] = { rowUsed ? end : kBandGrip, row };
            continue;
        }
        int left = end + kBandGap;
        if (rowUsed && left + width + kBandTrail > rowWidth) {
            ++row;
            left = kBandGrip;
        }
        result.places[bar] = { left, row };
        end = left + width;
        rowUsed = true;
    }
    result.rows = row + 1;
    return result;
}

ToolBarRows FlowToolBars(
    const ToolBarRows& current, const std::string& order, const std::array<int, 3>& widths, int rowWidth)
{
    const ToolBarRows wrapped = WrapToolBars(order, widths, rowWidth);
    if (!standsClear(current, order, widths, rowWidth, wrapped.rows))
        return wrapped;
    ToolBarRows result = current;
    result.rows = wrapped.rows;
    // Hidden bars keep their places while every bar reads after the one before it in the
    // order, a hidden one beside a shown one not at the same place (two hidden may share one).
    const std::array<int, 3> positions = ToolBarReadingPositions(current);
    const std::array<std::size_t, 3> bars = barsInOrder(order);
    bool inPlace = true;
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const bool bothHidden = widths[bars[i - 1]] <= 0 && widths[bars[i]] <= 0;
        const int before = positions[bars[i - 1]];
        const int at = positions[bars[i]];
        inPlace = inPlace && (bothHidden ? before <= at : before < at);
    }
    if (inPlace)
        return result;
    ToolBarPlace end { kBandGrip, 0 };
    for (std::size_t bar : barsInOrder(order)) {
        if (widths[bar] > 0)
            end = { current.places[bar].left + widths[bar], current.places[bar].row };
        else
            result.places[bar] = end;
    }
    return result;
}

std::array<int, 3> ToolBarReadingPositions(const ToolBarRows& rows)
{
    // Far more than any left edge: a bar on a later row always reads after one above it.
    constexpr int kRowSpan = 1 << 20;
    std::array<int, 3> positions {};
    for (std::size_t bar = 0; bar < positions.size(); ++bar)
        positions[bar] = rows.places[bar].row * kRowSpan + rows.places[bar].left;
    return positions;
}

WindowPlacement PlaceMainWindow(const WindowPlacementInput& input)
{
    WindowPlacement placement;
    const QRect primary = input.workAreas.empty() ? QRect(0, 0, input.current.width(), input.current.height())
                                                  : input.workAreas.front();
    const std::optional<int> top = ParseSettingInt(input.top);
    const std::optional<int> left = ParseSettingInt(input.left);

    // The stored position decides the screen whose work area caps the size.
    QRect target = primary;
    if (top && left && *top > 0 && *left > 0)
        if (const QRect* area = areaHolding(input.workAreas, *left, *top))
            target = *area;

    auto dimension = [](const std::string& text, int current, int minimum, int limit, bool& write) {
        int value = current;
        if (text.empty()) {
            write = true;
        } else if (const std::optional<int> stored = ParseSettingInt(text); stored && *stored > 0) {
            value = *stored;
        }
        // Never larger than the work area; the window's minimum still applies where it fits.
        return std::max(std::min(value, limit), std::min(minimum, limit));
    };
    placement.size.setWidth(dimension(
        input.width, input.current.width(), input.minimum.width(), target.width(), placement.writeWidth));
    placement.size.setHeight(dimension(input.height, input.current.height(), input.minimum.height(),
        target.height(), placement.writeHeight));

    // Centred on the primary work area, measured from its own corner.
    const int centredTop
        = std::max(primary.top(), primary.top() + (primary.height() - placement.size.height()) / 2);
    const int centredLeft
        = std::max(primary.left(), primary.left() + (primary.width() - placement.size.width()) / 2);
    placement.savedTop = centredTop;
    placement.position = QPoint(centredLeft, centredTop);

    const bool topOnSomeArea = top && *top >= 0
        && std::any_of(input.workAreas.begin(), input.workAreas.end(),
            [&](const QRect& a) { return topOnArea(*top, a); });
    const bool leftOnSomeArea = left && *left >= 0
        && std::any_of(input.workAreas.begin(), input.workAreas.end(),
            [&](const QRect& a) { return leftOnArea(*left, a); });
    bool useTop = topOnSomeArea && *top > 0;
    bool useLeft = leftOnSomeArea && *left > 0;
    bool topValid = topOnSomeArea;
    bool leftValid = leftOnSomeArea;
    // Each edge alone may lie on some screen while the corner lies on none (screens of
    // different sizes side by side): then the window is centred.
    const int cornerLeft = useLeft ? *left : centredLeft;
    const int cornerTop = useTop ? *top : centredTop;
    if ((useTop || useLeft) && areaHolding(input.workAreas, cornerLeft, cornerTop) == nullptr) {
        useTop = useLeft = false;
        topValid = topValid && *top == 0;
        leftValid = leftValid && *left == 0;
    }
    if (useTop) {
        placement.position.setY(*top);
        placement.savedTop = *top;
    } else if (!topValid) {
        placement.writeTop = centredTop >= 0 && centredTop <= kLastParkableTop;
    }
    if (useLeft)
        placement.position.setX(*left);
    else if (!leftValid)
        placement.writeLeft = centredLeft >= 0;
    return placement;
}

// --- TMainFm: loading and saving ---

void TMainFm::LoadMainFormSettings()
{
    QApplication::setWindowIcon(MainIcon());
    OpenVL->setText(ToQString(LoadResourceString(AppOpen)));
    setWindowTitle(ToQString(ApplicationTitle()));
    writeUser("VeltraneTitle", ApplicationTitle());
    // The tree at the top with the information tree below it.
    resize(width(), UiLanguage == "Japanese" ? 680 : 700);
    infoShown_ = true;
    InfoTreeView->show();
    Splitter->show();
    LayoutForm();
    // What the panel had before any toggle: the height it keeps when hidden just below,
    // and the least a shown panel gets.
    const int designInfoHeight = InfoTreeView->height();
    SavedInfoHeight = designInfoHeight;
    link::GetComputerNameText(ComputerName);
    link::GetUserNameText(UserName);
    link::GetFileVersionText(FileVersion);
    Action_InfoDetail->setEnabled(true);
    const std::string hide = readUser("Hide Information");
    if (hide.empty()) {
        writeUser("Hide Information", ByteToText(HideInformation ? 1 : 0));
    } else {
        const std::optional<int> value = ParseSettingInt(hide);
        HideInformation = value && *value > 0;
    }
    Action_InfoDetailExecute();
    ApplyEditionLayout();
    // Bars as wide as their buttons, the window as wide as the bars.
    FitToolBars();
    int barsWidth = 2;
    for (TToolBar* bar : { ToolBar1, ToolBar2, ToolBar3 })
        barsWidth += bar->width() + (bar->width() > 0 ? kBarExtraWidth : 0);
    resize(std::max(barsWidth, kMinWidth), height());
    LayoutForm();
    std::string order = readUser("ToolBar Order");
    if (!ValidToolBarOrder(order)) {
        order = "123";
        writeUser("ToolBar Order", order);
    }
    PlaceToolBars(order);
    // The debug panel beside the main panel in debug mode; otherwise it stays hidden, out
    // of the way on the right.
    if (DebugMode) {
        showDebugPanel();
    } else {
        debugShown_ = false;
        DebugPanel->hide();
        DebugSplitter->hide();
        LayoutForm();
    }
    link::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "Product Version", ProductVersion);
    WindowPlacementInput input;
    input.width = readUser("MainForm Width");
    input.height = readUser("MainForm Height");
    input.top = readUser("MainForm Top");
    input.left = readUser("MainForm Left");
    input.current = size();
    input.minimum = minimumSize();
    input.workAreas = screenWorkAreas();
    const std::string state = readUser("MainForm WindowState");
    const std::string treeHeight = readUser("UDSTreeView Height");
    const WindowPlacement placement = PlaceMainWindow(input);
    if (placement.writeWidth)
        writeUser("MainForm Width", link::IntToText(placement.size.width()));
    if (placement.writeHeight)
        writeUser("MainForm Height", link::IntToText(placement.size.height()));
    resize(placement.size);
    LayoutForm();
    SavedTop = placement.savedTop;
    if (placement.writeTop)
        writeUser("MainForm Top", link::IntToText(placement.position.y()));
    if (placement.writeLeft)
        writeUser("MainForm Left", link::IntToText(placement.position.x()));
    move(placement.position);
    if (state.empty()) {
        writeUser("MainForm WindowState", "0");
    } else if (const std::optional<int> value = ParseSettingInt(state)) {
        if (*value == 1)
            setWindowState(Qt::WindowMinimized);
        else if (*value == 2)
            setWindowState(Qt::WindowMaximized);
    }
    if (treeHeight.empty()) {
        writeUser("UDSTreeView Height", link::IntToText(UDSTreeViewHeight()));
    } else if (const std::optional<int> value = ParseSettingInt(treeHeight); value && *value > 0) {
        SetUDSTreeViewHeight(*value);
    }
    // The stored tree height may come from a session with the panel hidden, where the tree
    // filled the window, and leave a shown panel a strip below it: the panel is then sized
    // as showing it sizes it. A stored layout that leaves the panel its height stays.
    if (infoShown_ && InfoTreeView->height() < designInfoHeight) {
        SavedInfoHeight = designInfoHeight;
        fitShownInfoPanel();
    }
    // The notice lies over the tree, just below its top edge.
    MsgMemo->setGeometry(8, UDSTreeView->y() + 8, std::max(0, MainPanel->width() - 16), 30);
    MsgMemo->setReadOnly(true);
}

void TMainFm::SaveMainFormSettings()
{
    // A maximised or minimised window keeps its normal size and place.
    QSize size = this->size();
    QPoint position(pos().x(), FormTop());
    if ((isMaximized() || isMinimized()) && normalGeometry().isValid()) {
        const QPoint frameOffset = geometry().topLeft() - pos();
        size = normalGeometry().size();
        position.setX(normalGeometry().x() - frameOffset.x());
        if (position.y() == y())
            position.setY(normalGeometry().y() - frameOffset.y());
    }
    writeUser("MainForm Width", link::IntToText(size.width()));
    writeUser("MainForm Height", link::IntToText(size.height()));
    // A window parked for "-mini" keeps the stored position.
    if (position.y() >= 0 && position.y() <= kLastParkableTop)
        writeUser("MainForm Top", link::IntToText(position.y()));
    if (position.x() >= 0)
        writeUser("MainForm Left", link::IntToText(position.x()));
    writeUser("UDSTreeView Height", link::IntToText(UDSTreeViewHeight()));
    if (!isMinimized())
        writeUser("MainForm WindowState", isMaximized() ? "2" : "0");
    writeUser("Hide Information", ByteToText(HideInformation ? 1 : 0));
    writeUser("ToolBar Order", CurrentToolBarOrder());
}

void TMainFm::ApplyEditionLayout()
{
    // Components kept by name (those of auto-connect and the scanner, Main.h), hidden.
    const auto hide = [this](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (auto* action = component<QAction>(name))
                action->setVisible(false);
            else if (auto* widget = component<QWidget>(name))
                widget->hide();
        }
    };
    Action_Goto->setVisible(true);
    hide({ "Action_SetPrinter" });
    Action_NetDisk->setVisible(false);
    // The device side: connect, disconnect, request.
    SBtn_Connect->hide();
    Action_Connect->setVisible(false);
    SBtn_Disconnect->hide();
    Action_Disconnect->setVisible(false);
    SBtn_Request->hide();
    Action_Request->setVisible(false);
    for (TSpeedButton* button : ToolBar2->Buttons())
        button->hide();
    ToolBar2->hide();
    // The first bar's buttons: glyph left of the caption.
    for (TSpeedButton* button : ToolBar1->Buttons()) {
        button->SetSpacing(kButtonSpacing);
        button->resize(kButtonWidth, kButtonHeight);
    }
    ToolBar1->SetButtonHeight(kButtonHeight);
    ToolBar1->resize(ToolBar1->width(), kToolBarHeight);
    ControlBar1->resize(ControlBar1->width(), kControlBarHeight);
    // Auto-connect, scanner, storage and the third bar.
    hide({ "SBtn_AConnectFax", "Action_AConnectFaxSet", "Action_AConnectFaxDel", "AutoConnectFaxList1" });
    hide({ "SBtn_AConnectPrint", "Action_AConnectPrintSet", "Action_AConnectPrintDel", "AutoConnectPrinterList1" });
    hide({ "SBtn_AConnectScan", "Action_AConnectScan" });
    SBtn_NetDisk->hide();
    Action_NetDisk->setVisible(false);
    for (TSpeedButton* button : ToolBar3->Buttons())
        button->hide();
    ToolBar3->hide();
    SBtn_Zelva->hide();
    // The device pop-up's items of those actions go with them.
    hide({ "MItem_AConnectPrintSet", "MItem_AConnectPrintDel", "MItem_AConnectFaxSet", "MItem_AConnectFaxDel",
        "MItem_AConnectScan" });
    UDSTreeView->setRootIsDecorated(false);
    UDSTreeView->setIndentation(TServerTree::kIndent);
    AddWANServer1->setVisible(false);
    MItem_DeleteWANServer->setVisible(false);
    hide({ "MItem_SetImportImageFromWIA", "MItem_SetImportImageFromTWAIN",
        "MItem_DelImportImageFromNetworkScanner" });
}

void TMainFm::FitToolBars()
{
    int widest = 0;
    for (TToolBar* bar : { ToolBar1, ToolBar2, ToolBar3 }) {
        for (TSpeedButton* button : bar->Buttons())
            button->FitCaption();
        bar->resize(bar->VisibleButtonsWidth(), kToolBarHeight);
        bar->ArrangeButtons();
        if (!bar->isHidden())
            widest = std::max(widest, bar->width());
    }
    // Bars that do not fit side by side go onto rows of their own; the window is never so
    // narrow that a single bar is cut.
    setMinimumWidth(std::max(static_cast<int>(kMinWidth), kFirstBarLeft + widest + kBarExtraWidth));
    PlaceToolBars(toolBarOrder_);
}

void TMainFm::PlaceToolBars(const std::string& order)
{
    toolBarOrder_ = ValidToolBarOrder(order) ? order : "123";
    LayoutForm();
}

ToolBarRows TMainFm::toolBarRows() const
{
    const std::array<const TToolBar*, 3> bars = { ToolBar1, ToolBar2, ToolBar3 };
    ToolBarRows current;
    std::array<int, 3> widths {};
    for (std::size_t i = 0; i < bars.size(); ++i) {
        current.places[i] = { bars[i]->x(), bars[i]->y() / kControlBarHeight };
        widths[i] = bars[i]->isHidden() ? 0 : bars[i]->width();
    }
    return FlowToolBars(current, toolBarOrder_, widths, width());
}

int TMainFm::placeToolBars()
{
    const ToolBarRows rows = toolBarRows();
    const std::array<TToolBar*, 3> bars = { ToolBar1, ToolBar2, ToolBar3 };
    for (std::size_t i = 0; i < bars.size(); ++i)
        bars[i]->move(rows.places[i].left, rows.places[i].row * kControlBarHeight);
    ControlBar1->update();
    return rows.rows * kControlBarHeight;
}

void TMainFm::ControlBar1BandMove(QWidget*, const QRect&)
{
    // Deliberate: once a bar has been dragged the four-way cursor stays over the whole
    // control bar, its buttons included, for the rest of the run. Nothing resets it; this
    // is how the program has always marked the bars as movable, so leave it so.
    ControlBar1->setCursor(Qt::SizeAllCursor);
    // The order follows where the user put the bar; the bars are placed anew when it went
    // into another row or no longer leaves the others room.
    toolBarOrder_ = CurrentToolBarOrder();
    LayoutForm();
}

std::string TMainFm::CurrentToolBarOrder() const
{
    // Where the bars stand: a bar on a lower row comes after those above it.
    ToolBarRows rows;
    const std::array<const TToolBar*, 3> bars = { ToolBar1, ToolBar2, ToolBar3 };
    for (std::size_t i = 0; i < bars.size(); ++i)
        rows.places[i] = { bars[i]->x(), bars[i]->y() / kControlBarHeight };
    return ToolBarOrderFromLefts(ToolBarReadingPositions(rows), toolBarOrder_);
}

} // namespace veltrane::console
