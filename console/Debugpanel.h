#pragma once
// The main window's debug panel (DebugPanel), right of the main panel: the application
// label with the upload gauge and three server and device buttons, a memo the program
// never writes (ALMemo), the summary of the selected node (InfoMemo), the log memo (Memo)
// with its search, and the row of small buttons below it. The panel is shown only in debug
// mode, which the program never enters (tests/support/Debugmodeon.h turns it on).
//
// TDebugPanel owns the widgets and what they do by themselves (the memo's search, the
// gauge, the summaries); the main window connects the buttons to its handlers, which
// forward here or to the subsystems that took a button over. Also here: the summary lines
// of a server and a device node, the memo search as a function of the lines, and the
// debug memo file written when the window closes.

#include "console/Devicedata.h"
#include "console/Serverdata.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace veltrane::console {

// --- The summaries in InfoMemo ---

// " Server Name : [...] - IP : [...] ...", one line a field, as the panel shows a server.
std::vector<std::string> ServerSummaryLines(const ServerData& server);
// " DNo : D - M - P : \t..." and the rest, as the panel shows a device.
std::vector<std::string> DeviceSummaryLines(const DeviceData& device);
// A bus handle as 16 upper-case hexadecimal digits (sign-extended: no bus reads
// "FFFFFFFFFFFFFFFF").
std::string BusHandleHex(int32_t handle);

// --- The memo search ---

// Where a search text was found: its line and its place in the memo's document, which
// counts one character per line break.
struct MemoMatch {
    int line = 0;
    int start = 0;
    int length = 0;
    bool operator==(const MemoMatch&) const = default;
};

// The first line from firstLine on that holds `text`, case ignored, and the match's place
// in the lines joined by single line breaks. An empty text is found nowhere.
std::optional<MemoMatch> FindMemoText(const QStringList& lines, const QString& text, int firstLine);

// --- The debug memo file ---

// Where the log memo goes when the window closes: DebugMemo.log under
// $XDG_STATE_HOME/veltrane (default ~/.local/state/veltrane).
std::string DebugMemoPath();
// The backup beside it: the same path with its last character replaced by "~".
std::string DebugMemoBackupPath(const std::string& path);
// Writes the text as the file's whole content, keeping its former content as the one
// backup. The new file takes the old one's place in one step (a crash leaves the old file
// or the new one, never a part); the folder is made when missing. False when the text
// could not be stored; the former file is then left as it was.
bool WriteDebugMemoFile(const std::string& path, const QString& text);

// --- The ping client ---

// A reply to a ping: its source address (dotted) and time-to-live.
struct PingReplyStatus {
    std::string FromIpAddress;
    int TimeToLive = 0;
};

// The ping client of the panel (IdIcmpClient1). It is never opened: nothing in the
// program pings, so it holds no socket and nothing emits its reply.
class TIcmpClient : public QObject {
    Q_OBJECT

public:
    explicit TIcmpClient(QObject* parent);
    int ReceiveTimeout = 100; // milliseconds

signals:
    void Reply(const PingReplyStatus& status);
};

// --- The panel ---

class TDebugPanel : public QWidget {
    Q_OBJECT

public:
    explicit TDebugPanel(QWidget* parent);

    QWidget* Panel_AppInfo = nullptr;
    QLabel* AppInfoLabel = nullptr;
    QProgressBar* CGauge = nullptr;
    QPushButton* BitBtn_Use1 = nullptr; // Restart Server
    QPushButton* BitBtn_Use2 = nullptr; // Upgrade Firmware
    QPushButton* BitBtn_Use3 = nullptr; // Print Test Page
    QPlainTextEdit* ALMemo = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QWidget* Panel_DebugBtn = nullptr;
    QPushButton* Btn_ClearMemo = nullptr;
    QPushButton* Btn_StopMemo = nullptr;
    QLineEdit* Edit_FindText = nullptr;
    QPushButton* Btn_FindMemo = nullptr;
    QPushButton* Btn_Next = nullptr;
    QPushButton* Btn_Test = nullptr;
    QPushButton* Btn_DeviceDriverInfo = nullptr;
    QLabel* Label_BroadCast = nullptr;
    QLabel* Label_PCListen = nullptr;

    void ClearMemo();
    // "Stop Memo" becomes "Go Memo" and back.
    void ToggleStopMemo();
    // Searches Edit_FindText's text in Memo from the first line, or (next) from the line
    // after the caret's, and selects the first match with Memo focused. False, and
    // nothing changed, when there is none.
    bool FindInMemo(bool next);
    // Replaces InfoMemo's lines.
    void ShowSummary(const std::vector<std::string>& lines);
    void AddInfoLine(const std::string& line);
    // The gauge at percent, clamped to 0..100.
    void SetGauge(int percent);
};

} // namespace veltrane::console
