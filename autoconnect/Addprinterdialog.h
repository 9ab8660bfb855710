#pragma once
// The "Set Printer" dialog: for the server selected in the main window it reads which USB
// ports have a printer share and which raw TCP port serves each, lets the user choose the
// USB port, the protocol (LPR, raw TCP, the SMB network path) and whether the port names
// the server by host name or address, shows the port and queue names that result, and
// hands them to the Printer Port Setup dialog.
//
// Share names and the server's name come from the network: a share name that would not
// stay one path component, or a host name that is no DNS name, never reaches a port name
// (the share counts as none, Host Name cannot be chosen), and the dialog says so.

#include "link/Configrecords.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QTabWidget;

namespace veltrane::autoconnect {

class TPrinterSetupForm;

class TAddPrinterForm : public QDialog {
    Q_OBJECT

public:
    // Apply opens the Printer Port Setup dialog that setupForm gives (none: Apply does
    // nothing); both forms are made once, in no fixed order.
    TAddPrinterForm(QWidget* owner, std::function<TPrinterSetupForm*()> setupForm);

    // Filled by the Set Printer action before each opening.
    std::string HostName;
    int32_t UsbPortCount = 0;
    std::array<char, 16> ServerIp {}; // NUL-terminated
    link::ServerIdChars ServerId {};
    // Filled by the dialog: per USB port (0 USB1, 1 USB2) its printer share and raw port.
    std::array<std::string, 2> ShareName;
    std::array<std::string, 2> RawPortText;
    // The WinVer flags (link/Netadapter.h) the dialog follows; the reported system's.
    int WinVer = 0;

    QTabWidget* PageControl = nullptr;
    QWidget* SetupPrinterTabSt = nullptr;
    QComboBox* PortComboBox = nullptr;
    QGroupBox* AddressGroup = nullptr;
    QRadioButton* IPHostRBtn1 = nullptr; // Host Name
    QRadioButton* IPHostRBtn2 = nullptr; // IP Address
    QGroupBox* ProtocolGroup = nullptr;
    QRadioButton* LPRRadioBtn = nullptr;
    QRadioButton* RawTCPRadioBtn = nullptr;
    QRadioButton* PathRadioBtn = nullptr;
    QLineEdit* Port1LEdit = nullptr; // the SMB path
    QLineEdit* Port2LEdit = nullptr; // the LPR port name
    QLineEdit* Port3LEdit = nullptr; // the raw port name
    QLineEdit* QueueLEdit = nullptr;
    QLabel* PortSText = nullptr;
    QLabel* IPSText = nullptr;
    // Says what of the server could not be read or used.
    QLabel* LoadNoteSText = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QPushButton* ResetBtn = nullptr;

    // Sets ServerIp from a text, cut to 15 characters.
    void SetServerIp(const std::string& ip);
    std::string ServerIpText() const;

    void InitForServer();
    bool LoadPrinterShares();
    bool LoadRawPorts();
    void UpdatePortNames();
    void FormShow();
    void PortComboBoxSelect();
    void PathRadioBtnClick();
    void IPHostRBtnClick();
    void PageControlChange();
    void ApplyBtnClick();
    void ResetBtnClick();
    // Hover look: blue text and a hand over a control, black text and an arrow after it.
    void MouseEnter(QWidget* control);
    void MouseLeave(QWidget* control);

protected:
    void showEvent(QShowEvent* event) override;

private:
    int ChosenPort() const;
    bool ChosenPortHasShare() const;
    void SetProtocolControlsEnabled(bool enabled);
    void ShowNote(const QString& text);
    void LayOutProtocols();

    std::function<TPrinterSetupForm*()> setupForm_;
    // The reasons the note gives, gathered while a server's settings load.
    QStringList notes_;
    // A get for the server shown failed: Apply stays off.
    bool loadFailed_ = false;
};

} // namespace veltrane::autoconnect
