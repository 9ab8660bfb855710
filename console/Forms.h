#pragma once
// Every form of the program, created once at start-up in a fixed order (the main form
// first) and reached through one global pointer each, named after the form's class
// without its leading T. No form is destroyed before the program ends.
//
// The forms of auto-connect and the scanner are made by the installed subsystem that
// brings them (WindowSubsystem::MakeForm); one that no subsystem brings is an empty shell:
// a hidden window carrying the form's name, so the creation order and the pointers are in
// place. The configuration window's dialogs are no forms of this table: they are made
// where they are used.

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace veltrane::console {

// The console's own forms declare their pointers with their classes (MainFm in Main.h,
// WaitCloseFm, MsgBox, StatusForm, AboutBox, ConfigureDlg, RequestDlg, RequestRecvDlg,
// AddWANServerDlg in theirs), so that a unit that shows a form needs no other form; the
// forms that the upper subsystems bring are declared here.
extern QWidget* ShowAutoConnectDlg;
extern QWidget* AutoConnectSavingFm;
extern QWidget* AutoShareFm;
extern QWidget* AddPrinterForm;
extern QWidget* PrinterSetupForm;
extern QWidget* AutoConnectFm;
extern QWidget* DataSrcDlg;
extern QWidget* NetScanFm;
extern QWidget* SaveFileFm;
extern QWidget* NetWIASaveFm;
extern QWidget* NetWIASetFm;
extern QWidget* AutoPrintApplyDlg;

// One row of the creation table: the form's class and its name (the global pointer's
// name and the window's object name).
struct FormInfo {
    std::string formClass;
    std::string name;
};
// The 21 forms in creation order.
const std::vector<FormInfo>& FormTable();

// A form that no installed subsystem brings: hidden, empty, named. Its "formClass"
// property names the class it stands for.
class TFormShell : public QDialog {
    Q_OBJECT

public:
    TFormShell(const QString& formClass, const QString& name);
    QString FormClass() const { return formClass_; }

private:
    QString formClass_;
};

// Owns every form. CreateAll makes them in the table's order, each once, and sets its
// pointer; the main form's creation runs in full before the next form is made. An
// exception from a form's creation leaves the forms made before it in place (DestroyAll
// frees them) and is passed on. DestroyAll frees the forms in reverse order and clears
// the pointers.
class FormSet {
public:
    FormSet() = default;
    ~FormSet();
    FormSet(const FormSet&) = delete;
    FormSet& operator=(const FormSet&) = delete;

    void CreateAll();
    void DestroyAll();
    // The forms made so far, in creation order.
    std::vector<QWidget*> Forms() const;

private:
    std::vector<std::unique_ptr<QWidget>> forms_;
};

} // namespace veltrane::console
