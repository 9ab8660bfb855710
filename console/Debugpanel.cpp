/*
 * Builds the debug panel's widgets and supplies the helpers behind them: the summary lines of a
 * server or device node, a case-blind search over the memo's lines, and the writer of the debug
 * memo file. The constructor gives each widget the object name of its member and stacks everything
 * in one column. FindInMemo copies Memo's blocks into a list, lets FindMemoText find the match,
 * and turns the returned document offset into a selection. WriteDebugMemoFile writes through
 * QSaveFile, so the new text replaces the file only at commit; just before that, the former file
 * becomes the backup.
 */
#include "console/Debugpanel.h"

#include "console/Appglobals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace veltrane::console {

// --- Summaries ---

std::string BusHandleHex(int32_t handle)
{
    // Sixteen hex digits and the terminator fill the 17 bytes exactly. The cast through int64_t
    // sign-extends: -1 prints as sixteen F's, and 5 prints as "0000000000000005".
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, static_cast<uint64_t>(static_cast<int64_t>(handle)));
    return text;
}

// The lines come in a fixed order: identity, bus handle, USB port count, network type, software
// bus, configd type, storage mode, then version and ID. Any non-zero NetworkType reads as
// wireless, and any non-zero SoftwareBus reads as present.
std::vector<std::string> ServerSummaryLines(const ServerData& server)
{
    std::vector<std::string> lines {
        " Server Name : [" + server.Name + "] - IP : [" + server.Ip + "] - Mac : [" + server.MacText
            + "] - Location : [" + server.Location + "]",
        " TcpBus Handle : [" + BusHandleHex(server.BusHandle) + "]",
        " USB Port : [" + std::to_string(server.UsbPortCount) + "]",
        server.NetworkType != 0 ? " Network Type : [Wireless]" : " Network Type : [Only LAN]",
        server.SoftwareBus != 0 ? " Software Bus : [Has]" : " Software Bus : [No]",
    };
    switch (server.ConfigdType) {
    case 0:
        lines.emplace_back(" Configd Type : [RX302]");
        break;
    case 1:
        lines.emplace_back(" Configd Type : [UDS]");
        break;
    case 2:
        lines.emplace_back(" Configd Type : [UDS + Storage]");
        break;
    // Any other ConfigdType adds no line, so the summary is one line shorter.
    default:
        break;
    }
    // Any non-zero StorageMode is shown as Tethra mode.
    lines.emplace_back(
        server.StorageMode != 0 ? " StorageMode : [Tethra Mode]" : " StorageMode : [Server Mode]");
    lines.push_back(" Configd Ver. : [" + server.ConfigdVersion + "] - ID : [" + server.Id + "]");
    return lines;
}

std::vector<std::string> DeviceSummaryLines(const DeviceData& device)
{
    // The tabs line up the values in InfoMemo. Vid and Pid already hold hex digits, so only "0x"
    // is put before them.
    return {
        " DNo : D - M - P : \t" + device.DeviceNo + " : " + device.DeviceType + " - " + device.Manufacturer
            + " - " + device.Product,
        " Owner : \t\t" + device.Owner,
        " Vid - Pid - SNo : \t0x" + device.Vid + " - 0x" + device.Pid + " - " + device.Serial,
        " Lock Type/Count : " + std::to_string(device.LockType) + " / " + std::to_string(device.LockCount),
        " Device Identity  : \t" + device.Identity,
    };
}

// --- The memo search ---

std::optional<MemoMatch> FindMemoText(const QStringList& lines, const QString& text, int firstLine)
{
    // indexOf finds an empty text at position 0 of every line, so without this check an empty find
    // box would select at the start of the first line.
    if (text.isEmpty())
        return std::nullopt;
    int start = 0;
    const int count = static_cast<int>(lines.size());
    for (int line = 0; line < count; ++line) {
        if (line >= firstLine) {
            // A case-blind search keeps the places of the line as it stands (upper-casing
            // may change a text's length: "ß" becomes "SS").
            const qsizetype at = lines[line].indexOf(text, 0, Qt::CaseInsensitive);
            if (at >= 0)
                return MemoMatch { line, start + static_cast<int>(at), static_cast<int>(text.size()) };
        }
        // The document counts one character for each line break.
        start += static_cast<int>(lines[line].size()) + 1;
    }
    return std::nullopt;
}

// --- The debug memo file ---

std::string DebugMemoPath()
{
    // XDG_STATE_HOME is used only when it is an absolute path. Otherwise HOME is used, and when
    // HOME is unset or empty, Qt's home path.
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        state = std::string(home) + "/.local/state";
    else
        state = QDir::homePath().toStdString() + "/.local/state";
    return state + "/veltrane/DebugMemo.log";
}

std::string DebugMemoBackupPath(const std::string& path)
{
    // An empty path is returned as is, because back() on an empty string is not allowed.
    if (path.empty())
        return path;
    std::string backup = path;
    // The last character is replaced, not added to: "DebugMemo.log" becomes "DebugMemo.lo~".
    backup.back() = '~';
    return backup;
}

bool WriteDebugMemoFile(const std::string& path, const QString& text)
{
    const QString file = QString::fromStdString(path);
    const QString folder = QFileInfo(file).absolutePath();
    // The state folder holds what the user's own programs keep: the user's alone.
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);

    // QSaveFile writes to a temporary file beside the target and leaves the target alone until
    // commit.
    QSaveFile save(file);
    if (!save.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    // A short write cancels: the temporary file is dropped and the former file stays as it was.
    if (save.write(bytes) != bytes.size()) {
        save.cancelWriting();
        return false;
    }
    // The former file becomes the backup through a second name for it, so that the file
    // itself stays in place until the new one replaces it. A file system without hard
    // links gets a copy instead.
    const QByteArray current = QFile::encodeName(file);
    const QByteArray backup = QFile::encodeName(QString::fromStdString(DebugMemoBackupPath(path)));
    // A backup is made only when a former file exists, so the first write leaves none.
    if (QFileInfo::exists(file)) {
        // The second name is made under a temporary ".new" name and then renamed over the backup,
        // which replaces an old backup in one step. A leftover ".new" is removed first, because
        // link fails when the name exists.
        const QByteArray linking = backup + ".new";
        ::unlink(linking.constData());
        if (::link(current.constData(), linking.constData()) == 0) {
            // When the rename fails, the extra name is removed and the old backup stays.
            if (::rename(linking.constData(), backup.constData()) != 0)
                ::unlink(linking.constData());
        } else {
            // QFile::copy does not overwrite an existing file, so the old backup is removed first.
            QFile::remove(QString::fromLocal8Bit(backup));
            QFile::copy(file, QString::fromLocal8Bit(backup));
        }
    }
    // commit puts the temporary file in the target's place; its result is the function's result.
    return save.commit();
}

// --- The ping client ---

TIcmpClient::TIcmpClient(QObject* parent)
    : QObject(parent)
{
    setObjectName("IdIcmpClient1");
}

// --- The panel ---

namespace {

    // Each helper gives the new widget the object name that its member is called by.
    QPushButton* button(QWidget* owner, const char* name, const char* caption)
    {
        auto* b = new QPushButton(QString::fromLatin1(caption), owner);
        b->setObjectName(name);
        return b;
    }

    QPlainTextEdit* memo(QWidget* owner, const char* name, bool bothScrollBars)
    {
        auto* m = new QPlainTextEdit(owner);
        m->setObjectName(name);
        // Memos are read-only, and their vertical scroll bar is always shown.
        m->setReadOnly(true);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (bothScrollBars) {
            // Long log lines scroll rather than wrap: a line of the memo is a line of the log.
            m->setLineWrapMode(QPlainTextEdit::NoWrap);
            m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
        return m;
    }

    QLabel* label(QWidget* owner, const char* name, const char* caption)
    {
        auto* l = new QLabel(QString::fromLatin1(caption), owner);
        l->setObjectName(name);
        // Plain text, so a caption holding "<" is never taken as rich text.
        l->setTextFormat(Qt::PlainText);
        return l;
    }

} // namespace

TDebugPanel::TDebugPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("DebugPanel");

    Panel_AppInfo = new QWidget(this);
    Panel_AppInfo->setObjectName("Panel_AppInfo");
    AppInfoLabel = label(Panel_AppInfo, "AppInfoLabel", "AppInfoLabel");
    CGauge = new QProgressBar(Panel_AppInfo);
    CGauge->setObjectName("CGauge");
    // The range 0..100 matches the clamp in SetGauge. The palette's highlight colours the bar's
    // fill dark blue.
    CGauge->setRange(0, 100);
    CGauge->setValue(0);
    CGauge->setFormat("%p%");
    {
        QPalette palette = CGauge->palette();
        palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
        CGauge->setPalette(palette);
    }
    BitBtn_Use1 = button(Panel_AppInfo, "BitBtn_Use1", "Restart Server");
    BitBtn_Use2 = button(Panel_AppInfo, "BitBtn_Use2", "Upgrade Firmware");
    BitBtn_Use3 = button(Panel_AppInfo, "BitBtn_Use3", "Print Test Page");
    auto* appInfo = new QGridLayout(Panel_AppInfo);
    appInfo->setContentsMargins(4, 4, 4, 4);
    // The label spans three columns in row 0, the gauge does the same in row 1, and the three
    // buttons share row 2.
    appInfo->addWidget(AppInfoLabel, 0, 0, 1, 3);
    appInfo->addWidget(CGauge, 1, 0, 1, 3);
    appInfo->addWidget(BitBtn_Use1, 2, 0);
    appInfo->addWidget(BitBtn_Use2, 2, 1);
    appInfo->addWidget(BitBtn_Use3, 2, 2);

    ALMemo = memo(this, "ALMemo", false);
    InfoMemo = memo(this, "InfoMemo", false);
    Memo = memo(this, "Memo", true);

    Panel_DebugBtn = new QWidget(this);
    Panel_DebugBtn->setObjectName("Panel_DebugBtn");
    Btn_ClearMemo = button(Panel_DebugBtn, "Btn_ClearMemo", "Clear Memo");
    Btn_StopMemo = button(Panel_DebugBtn, "Btn_StopMemo", "Stop Memo");
    Edit_FindText = new QLineEdit(Panel_DebugBtn);
    Edit_FindText->setObjectName("Edit_FindText");
    Btn_FindMemo = button(Panel_DebugBtn, "Btn_FindMemo", "Find Memo");
    Btn_Next = button(Panel_DebugBtn, "Btn_Next", "Next");
    Btn_Test = button(Panel_DebugBtn, "Btn_Test", "Test");
    Btn_DeviceDriverInfo = button(Panel_DebugBtn, "Btn_DeviceDriverInfo", "Device Driver Info");
    Label_BroadCast = label(Panel_DebugBtn, "Label_BroadCast", "BroadCast : ");
    Label_PCListen = label(Panel_DebugBtn, "Label_PCListen", "PC Listen : ");
    auto* buttons = new QGridLayout(Panel_DebugBtn);
    buttons->setContentsMargins(4, 4, 4, 4);
    buttons->addWidget(Btn_ClearMemo, 0, 0);
    buttons->addWidget(Btn_StopMemo, 0, 1);
    buttons->addWidget(Edit_FindText, 0, 2);
    buttons->addWidget(Btn_FindMemo, 0, 3);
    buttons->addWidget(Btn_Next, 0, 4);
    buttons->addWidget(Btn_Test, 1, 0);
    // The longest caption takes two columns, so that it shows whole.
    buttons->addWidget(Btn_DeviceDriverInfo, 1, 1, 1, 2);
    buttons->addWidget(Label_BroadCast, 1, 3);
    buttons->addWidget(Label_PCListen, 1, 4);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(Panel_AppInfo);
    // Stretch factors 1, 2 and 4 share the leftover height among the three memos; both panels keep
    // their natural height.
    column->addWidget(ALMemo, 1);
    column->addWidget(InfoMemo, 2);
    column->addWidget(Memo, 4);
    column->addWidget(Panel_DebugBtn);
}

void TDebugPanel::ClearMemo()
{
    Memo->clear();
}

void TDebugPanel::ToggleStopMemo()
{
    // The caption itself is the state. Any caption other than "Stop Memo" toggles to "Stop Memo".
    Btn_StopMemo->setText(Btn_StopMemo->text() == "Stop Memo" ? "Go Memo" : "Stop Memo");
}

bool TDebugPanel::FindInMemo(bool next)
{
    // A QPlainTextEdit block is one line. Document positions count one character between blocks,
    // which is the offset FindMemoText returns.
    QStringList lines;
    for (QTextBlock block = Memo->document()->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text());
    // Next starts on the line after the caret's, so a second match on the same line is skipped.
    // The search never wraps back to the top.
    const int firstLine = next ? Memo->textCursor().blockNumber() + 1 : 0;
    const std::optional<MemoMatch> match = FindMemoText(lines, Edit_FindText->text(), firstLine);
    if (!match)
        return false;
    // Memo gets the focus so that the selection shows as the active one.
    Memo->setFocus();
    QTextCursor cursor = Memo->textCursor();
    // The anchor goes to the match start, and KeepAnchor moves the position to its end. The
    // caret's block is then the match's line, which the next Next starts after.
    cursor.setPosition(match->start);
    cursor.setPosition(match->start + match->length, QTextCursor::KeepAnchor);
    Memo->setTextCursor(cursor);
    return true;
}

void TDebugPanel::ShowSummary(const std::vector<std::string>& lines)
{
    // The memo is emptied first; each AddInfoLine then appends one paragraph.
    InfoMemo->clear();
    for (const std::string& line : lines)
        AddInfoLine(line);
    // A summary reads from its first line: appending left the memo at its end.
    InfoMemo->moveCursor(QTextCursor::Start);
    InfoMemo->ensureCursorVisible();
}

void TDebugPanel::AddInfoLine(const std::string& line)
{
    InfoMemo->appendPlainText(ToQString(line));
}

void TDebugPanel::SetGauge(int percent)
{
    // Example: 150 shows as 100, and -5 as 0.
    CGauge->setValue(std::clamp(percent, 0, 100));
}

} // namespace veltrane::console
