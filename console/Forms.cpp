/*
 * Builds the program's forms from one static table of makers, in which each entry pairs a FormInfo
 * row with a function that creates the form and a function that stores its global pointer. Most
 * forms are the console's own classes, made with no owner. The remaining forms come from the first
 * installed subsystem that makes one under the form's name, else from a TFormShell. FormTable
 * copies the rows, in the same order. FormSet keeps its owned forms at the same indices as the
 * makers, which lets CreateAll resume and DestroyAll clear the matching pointer.
 */
#include "console/Forms.h"

#include "console/Aboutbox.h"
#include "console/Addwanserverdlg.h"
#include "console/Configuredlg.h"
#include "console/Main.h"
#include "console/Mainwindowlink.h"
#include "console/Msgbox.h"
#include "console/Requestdlg.h"
#include "console/Statusform.h"
#include "console/Waitcloseform.h"

#include <QTimer>

#include <functional>

namespace veltrane::console {

// Null until FormSet::CreateAll sets them, and null again after DestroyAll or after the form's
// creation throws.
QWidget* ShowAutoConnectDlg = nullptr;
QWidget* AutoConnectSavingFm = nullptr;
QWidget* AutoShareFm = nullptr;
QWidget* AddPrinterForm = nullptr;
QWidget* PrinterSetupForm = nullptr;
QWidget* AutoConnectFm = nullptr;
QWidget* DataSrcDlg = nullptr;
QWidget* NetScanFm = nullptr;
QWidget* SaveFileFm = nullptr;
QWidget* NetWIASaveFm = nullptr;
QWidget* NetWIASetFm = nullptr;
QWidget* AutoPrintApplyDlg = nullptr;

namespace {

    // How each form is made and where its pointer lives.
    struct FormMaker {
        FormInfo info;
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<void(QWidget*)> setPointer;
    };

    // A form of its own class, made with no owner.
    template <typename Form> FormMaker form(const char* formClass, const char* name, Form** pointer)
    {
        // The cast in the pointer setter is sound only because the maker itself makes a Form; the
        // setter is only handed what this maker returned, or null.
        return FormMaker { { formClass, name }, [] { return std::make_unique<Form>(nullptr); },
            [pointer](QWidget* made) { *pointer = static_cast<Form*>(made); } };
    }

    // A form that an upper subsystem brings: the first installed subsystem that makes it,
    // else an empty shell.
    FormMaker brought(const char* formClass, const char* name, QWidget** pointer)
    {
        return FormMaker { { formClass, name },
            [formClass, name]() -> std::unique_ptr<QWidget> {
                // Asks the subsystems in the order InstalledSubsystems lists them and keeps the
                // first non-null form. The name is set on it so the window's object name always
                // matches the table's name, whatever the subsystem gave it.
                for (WindowSubsystem* subsystem : InstalledSubsystems())
                    if (std::unique_ptr<QWidget> form = subsystem->MakeForm(name)) {
                        form->setObjectName(name);
                        return form;
                    }
                return std::make_unique<TFormShell>(formClass, name);
            },
            [pointer](QWidget* form) { *pointer = form; } };
    }

    const std::vector<FormMaker>& makers()
    {
        // The order of this table is the creation order and the index shared with FormSet::forms_;
        // inserting or moving a row changes both.
        static const std::vector<FormMaker> table = {
            // The main form sets its own pointer as the first step of its constructor.
            { { "TMainFm", "MainFm" }, [] { return std::make_unique<TMainFm>(nullptr); },
                [](QWidget* form) { MainFm = static_cast<TMainFm*>(form); } },
            brought("TShowAutoConnectDlg", "ShowAutoConnectDlg", &ShowAutoConnectDlg),
            { { "TWaitCloseFm", "WaitCloseFm" }, [] { return std::make_unique<TWaitCloseFm>(nullptr); },
                [](QWidget* form) { WaitCloseFm = static_cast<TWaitCloseFm*>(form); } },
            brought("TAutoConnectSavingFm", "AutoConnectSavingFm", &AutoConnectSavingFm),
            brought("TAutoShareFm", "AutoShareFm", &AutoShareFm),
            { { "TStatusForm", "StatusForm" }, [] { return std::make_unique<TStatusForm>(nullptr); },
                [](QWidget* form) { StatusForm = static_cast<TStatusForm*>(form); } },
            brought("TAddPrinterForm", "AddPrinterForm", &AddPrinterForm),
            brought("TPrinterSetupForm", "PrinterSetupForm", &PrinterSetupForm),
            form("TAboutBox", "AboutBox", &AboutBox),
            form("TConfigureDlg", "ConfigureDlg", &ConfigureDlg),
            { { "TRequestDlg", "RequestDlg" },
                [] {
                    // Cancel stops the main window's request timer.
                    return std::make_unique<TRequestDlg>([] {
                        // The dialog may be cancelled when the main form is gone or has no such
                        // timer; then nothing is stopped.
                        if (QTimer* timer = MainFm != nullptr ? MainFm->findChild<QTimer*>("Timer_Request") : nullptr)
                            timer->stop();
                    });
                },
                [](QWidget* form) { RequestDlg = form; } },
            { { "TRequestRecvDlg", "RequestRecvDlg" }, [] { return std::make_unique<TRequestRecvDlg>(); },
                [](QWidget* form) { RequestRecvDlg = form; } },
            form("TMsgBox", "MsgBox", &MsgBox),
            brought("TAutoConnectFm", "AutoConnectFm", &AutoConnectFm),
            brought("TDataSrcDlg", "DataSrcDlg", &DataSrcDlg),
            brought("TNetScanFm", "NetScanFm", &NetScanFm),
            brought("TSaveFileFm", "SaveFileFm", &SaveFileFm),
            brought("TNetWIASaveFm", "NetWIASaveFm", &NetWIASaveFm),
            brought("TNetWIASetFm", "NetWIASetFm", &NetWIASetFm),
            brought("TAutoPrintApplyDlg", "AutoPrintApplyDlg", &AutoPrintApplyDlg),
            { { "TAddWANServerDlg", "AddWANServerDlg" }, [] { return std::make_unique<TAddWANServerDlg>(nullptr); },
                [](QWidget* form) { AddWANServerDlg = form; } },
        };
        return table;
    }

} // namespace

const std::vector<FormInfo>& FormTable()
{
    // Built once on first use from the makers, so it cannot disagree with them.
    static const std::vector<FormInfo> table = [] {
        std::vector<FormInfo> rows;
        for (const FormMaker& maker : makers())
            rows.push_back(maker.info);
        return rows;
    }();
    return table;
}

TFormShell::TFormShell(const QString& formClass, const QString& name)
    : formClass_(formClass)
{
    setObjectName(name);
    // Lets code that only sees a QWidget find which class the shell stands for.
    setProperty("formClass", formClass);
}

FormSet::~FormSet()
{
    DestroyAll();
}

void FormSet::CreateAll()
{
    // Starts at the number of forms already owned, so a second call makes nothing after a full run
    // and, after a throw, retries from the form that failed.
    for (std::size_t index = forms_.size(); index < makers().size(); ++index) {
        const FormMaker& maker = makers()[index];
        std::unique_ptr<QWidget> form;
        try {
            form = maker.make();
        } catch (...) {
            // Clears the pointer before passing the exception on, so the pointer cannot refer to a
            // partly made form.
            maker.setPointer(nullptr);
            throw;
        }
        maker.setPointer(form.get());
        forms_.push_back(std::move(form));
    }
}

void FormSet::DestroyAll()
{
    while (!forms_.empty()) {
        // The index is taken before the pop so the matching maker's pointer is cleared; it still
        // points at the form while that form is being destroyed.
        const std::size_t index = forms_.size() - 1;
        forms_.pop_back();
        makers()[index].setPointer(nullptr);
    }
}

std::vector<QWidget*> FormSet::Forms() const
{
    // Non-owning pointers: they stay valid only until DestroyAll or the FormSet's destruction.
    std::vector<QWidget*> forms;
    for (const auto& form : forms_)
        forms.push_back(form.get());
    return forms;
}

} // namespace veltrane::console
