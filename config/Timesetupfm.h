#pragma once
// TTimeSetupFm ("Time Setup"): the server's clock settings. It shows the server's current
// time and lets the user choose the time server (NTP) the server synchronises with and the
// server's time zone. The configuration window opens it modally for the server it holds.
//
// What the dialog cannot show goes back to the server as it was read: a zone code or a
// time-server index this program does not know is shown as no selection and sent unchanged
// unless the user chooses another, and the daylight value (its box is not shown) is sent as
// read. A typed time-server name must not be empty.

#include "link/Configrecords.h"
#include "link/Wire.h"

#include <QDialog>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace veltrane::config {

struct TimeZoneEntry {
    int code; // UTC offset in tenths of an hour; the last digit tells zones of one offset apart
    std::string_view label;
};

inline constexpr int kTimeZoneCount = 42;
extern const std::array<TimeZoneEntry, kTimeZoneCount> TimeZoneTable;

inline constexpr int kNtpServerCount = 10;
extern const std::array<std::string_view, kNtpServerCount> NtpServerList;
// NtpServerIndex of a record that names its time server in CustomNtpServer.
inline constexpr int kCustomNtpServerIndex = 100;
inline constexpr int kCustomNtpServerWidth = 40;

// The item of a zone code in the zone list; -1 for a code the list does not hold.
int TimeZoneCodeToIndex(int code);
// The zone code of an item; 0 for an index outside the list.
int TimeZoneIndexToCode(int index);

class TTimeSetupFm : public QDialog {
    Q_OBJECT

public:
    explicit TTimeSetupFm(QWidget* owner = nullptr);
    ~TTimeSetupFm() override;

    // The server whose clock is shown, set by the opener.
    link::ServerIdChars ServerId {};

    // The record as the last successful read gave it; empty until one succeeds.
    std::optional<link::TTimeConfig> LoadedTime;

    void LoadTimeSetup();
    void FormShow();
    void NTPServerComboBoxChange();
    void TimeZoneComboBoxChange();
    void DaylightCheckBoxClick();
    void ApplyBtnClick();
    // The record Apply would send now; empty when the typed time-server name is empty.
    std::optional<link::TTimeConfig> RecordToSend() const;
    // The list item whose text the time-server box shows; -1 when the text is no item's.
    int SelectedNtpServer() const;
    bool TransactionRunning() const { return transactionRunning_; }

    QLabel* StaticText35 = nullptr;
    QLabel* CurrentTimeSText = nullptr;
    QLabel* StaticText43 = nullptr;
    QLabel* StaticText120 = nullptr;
    QComboBox* NTPServerComboBox = nullptr;
    QLabel* StaticText121 = nullptr;
    QComboBox* TimeZoneComboBox = nullptr;
    QCheckBox* DaylightCheckBox = nullptr;
    QLabel* StaticText122 = nullptr;
    QLabel* StaticText123 = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    // Refused while a read or a write runs: the dialog stays until its transaction ends.
    void done(int result) override;

private:
    bool ntpChangedByUser_ = false;
    bool transactionRunning_ = false;
};

} // namespace veltrane::config
