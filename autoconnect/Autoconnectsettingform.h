#pragma once
// TAutoConnectFm, "Auto-Connect Setting": edits the per-device settings record of one USB
// device behind a server. It fills itself from the stored record and from what device
// identification finds for the device (its printer and fax queues, its scanner's WIA name
// and TWAIN source), lets the user change the queues through the printer choice in its
// pick-only mode and the TWAIN source through the scanner's source picker or a search,
// and stores the record on Apply.
//
// The scanner side (TWAIN readiness, the data sources, the picker) is reached through the
// interface of Twainsourceaccess.h, which the program entry installs. A Change or a search
// attaches the device to this computer for the time it needs: it claims and locks the
// device only when this computer does not hold it already, waits a bounded time for the
// server to report this computer as the owner, and afterwards gives back only what it
// claimed itself. Everything here is for the GUI thread.

#include "autoconnect/Autoconnectinfo.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QWidget;

namespace veltrane::autoconnect {

class TAutoConnectFm : public QDialog {
    Q_OBJECT

public:
    explicit TAutoConnectFm(QWidget* owner = nullptr);

    // Set by the opener before each showing.
    int32_t BusHandle = -1; // the server's bus; -1 when it has none
    std::string DeviceNo; // the device's number on that bus
    std::string Owner; // the computer that holds the device; empty when free
    AutoConnectInfo* Setting = nullptr; // the record to edit, owned by the opener

    QLabel* Label_Server = nullptr;
    QLabel* Label_Device = nullptr;
    QWidget* Panel_Main = nullptr;
    QWidget* Panel_AutoPrint = nullptr;
    QGroupBox* GroupBox_AutoPrint = nullptr;
    QCheckBox* CheckBox_AutoPrintEnabled = nullptr;
    QLineEdit* Edit_AutoPrintDriver = nullptr;
    QLabel* Label_PrinterPort = nullptr;
    QPushButton* Btn_AutoPrintChange = nullptr;
    QLabel* Label_AutoPrintNote = nullptr;
    QLabel* Label_AutoPrintNote_NotFound = nullptr;
    QWidget* Panel_AutoFax = nullptr;
    QCheckBox* CheckBox_AutoFaxEnabled = nullptr;
    QLineEdit* Edit_AutoFaxDriver = nullptr;
    QLabel* Label_FaxPort = nullptr;
    QPushButton* Btn_AutoFaxChange = nullptr;
    QLabel* Label_AutoFaxNote = nullptr;
    QLabel* Label_AutoFaxNote_NotFound = nullptr;
    QWidget* Panel_AutoScan = nullptr;
    QGroupBox* GroupBox_AutoScan = nullptr;
    QRadioButton* RBtn_WIA = nullptr;
    QLineEdit* Edit_WIA = nullptr;
    QRadioButton* RBtn_Twain = nullptr;
    QLineEdit* Edit_Twain = nullptr;
    QPushButton* Btn_AutoScanChange = nullptr;
    QPushButton* Btn_AutoGet = nullptr;
    QCheckBox* CheckBox_AutoScanToTwain = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void FormShow();
    void ApplyBtnClick();
    void Btn_AutoPrintChangeClick();
    void Btn_AutoFaxChangeClick();
    void CheckBox_AutoPrintEnabledClick();
    void CheckBox_AutoFaxEnabledClick();
    void Btn_AutoScanChangeClick();
    void Btn_AutoGetClick();
    void Edit_Change(QLineEdit* edit);

    // Attaches the device and searches the TWAIN data sources for its source: the source
    // named twainName exactly, else one whose name holds twainName, else one whose name
    // holds wiaName (sources of the WIA bridge left out). True when the search ran and the
    // device was given back as it was found; `source` is then the source found (unchanged
    // when none fits).
    bool FindTwainSourceForDevice(int32_t busHandle, const std::string& deviceNo, std::string& source,
        const std::string& twainName, const std::string& wiaName, const std::string& owner);

    // The record operations every part of the program uses (Autoconnectinfo.h).
    static bool ReadDeviceReg(const std::string& baseKey, AutoConnectInfo& info);
    static bool WriteDeviceReg(const std::string& baseKey, const AutoConnectInfo& info);

    // The waits of a Change or a search (1000 ms after the lock, 200 ms per step of the
    // ownership wait), serving the GUI thread's events meanwhile; tests put a clock of
    // their own in place.
    static std::function<void(int ms)> SleepForTests;
    // Steps of the ownership wait before it gives up.
    static constexpr int kOwnershipWaitSteps = 100;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The device attached for a Change or a search.
    enum class Attach { Ready, ClaimFailed, LockFailed, NotOwned };
    Attach attach(int32_t busHandle, const std::string& deviceNo, const std::string& owner, bool& claimed);
    // Gives back what attach claimed; false, with the failed step's words, when that failed.
    bool detach(int32_t busHandle, const std::string& deviceNo, bool claimed, std::string& failure);
    bool waitForOwnership(int32_t busHandle, const std::string& deviceNo);
    // The share window, pick-only, for the printer or fax edit.
    void changeQueue(bool isPrinter);
    // Radio buttons after a search: each on when its edit holds a name; one chosen.
    void chooseScanInterface();
    void placePanels();
    // The TWAIN source search of FormShow and Setup: Edit_Twain := what it found.
    void searchTwainSource(const std::string& twainName, const std::string& wiaName);
};

} // namespace veltrane::autoconnect
