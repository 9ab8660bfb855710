#pragma once
// TAddWANServerDlg ("Manually Add Servers"): asks for the IPv4 address of a server that
// discovery cannot find because it sits on another network. Add closes it with the OK
// result and the address in ServerIp; Cancel, Esc and the close box leave ServerIp empty.
// Every showing starts with an empty address and Add off until octets 1 to 3 hold numbers.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace veltrane::console {

class TIPPanel;

class TAddWANServerDlg : public QDialog {
    Q_OBJECT

public:
    explicit TAddWANServerDlg(QWidget* owner = nullptr);
    ~TAddWANServerDlg() override;

    QLabel* NoteLabel = nullptr;
    QLabel* ServerIPLabel = nullptr;
    TIPPanel* ServerIPPanel = nullptr;
    QPushButton* AddBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The address the dialog returns; empty after Cancel.
    QString ServerIp;

    void FormShow();
    void ServerIPPanelClick();
    void AddBtnClick();
    void CancelBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    // Places the controls for their texts; the dialog grows as they need.
    void fitTexts();
};

// The form, once made (Forms.h).
extern QWidget* AddWANServerDlg;

} // namespace veltrane::console
