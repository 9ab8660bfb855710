// The User Accounts page of the configuration window: the administrator's name and
// password, and the server's list of user accounts (a panel this edition hides).
//
// Passwords never reach the trace: the requests carry them as the servers expect, and the
// edits and the list's password texts are emptied when the window closes.

#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "link/Configops.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

namespace veltrane::config {

using console::ToQString;

namespace {

    // Read-Write. The list shows 0 or 2 as Read-Write and any other value as Read Only. Add sends
    // the combo index plus 1, so Read Only is 1 and Read-Write is 2.
    constexpr int kPermissionReadWrite = 2;
    // The list shows this for every password: the password itself is never shown.
    constexpr const char* kHiddenPassword = "***************";

    void Message(const QString& text)
    {
        platform::ShowMessageBox(link::ApplicationTitle(), text.toStdString());
    }

    // The first 16 bytes of a text as the account records hold it.
    std::string Field16(const QString& text)
    {
        // Cuts by bytes of the UTF-8 text, not by characters. A text within kLoginFieldWidth bytes
        // passes whole; a longer one keeps only its first kLoginFieldWidth bytes.
        std::string bytes = text.toStdString();
        if (bytes.size() > link::TRequestHeader::kLoginFieldWidth)
            bytes.resize(link::TRequestHeader::kLoginFieldWidth);
        return bytes;
    }

} // namespace

// Every handler is connected with the form as its context object, so the connections end when the
// form is destroyed.
void TVeltraneForm::BuildUserAccountPage()
{
    GroupBox_User = MakeGroup(UserAccountTabSt, "GroupBox_User", QString(), 4, 4, kPageGroupWidth, 196);
    StaticText53 = MakeLabel(GroupBox_User, "StaticText53", "Set Administrator", 12, 12, 300);
    StaticText63 = MakeLabel(GroupBox_User, "StaticText63", "New Administrator", 12, 44, 160);
    UserEdit = MakeEdit(GroupBox_User, "UserEdit", 15, 175, 42);
    StaticText72 = MakeLabel(GroupBox_User, "StaticText72", "New Password", 12, 76, 160);
    NewPasswdEdit = MakeSecretEdit(GroupBox_User, "NewPasswdEdit", 15, 175, 74);
    StaticText73 = MakeLabel(GroupBox_User, "StaticText73", "Confirm Password", 12, 108, 160);
    RePasswdEdit = MakeSecretEdit(GroupBox_User, "RePasswdEdit", 15, 175, 106);
    StaticText8 = MakeLabel(GroupBox_User, "StaticText8", "15 letters [max]", 335, 44, 190);
    SetBitBtn = MakeButton(GroupBox_User, "SetBitBtn", "Set", 175, 150);
    connect(SetBitBtn, &QPushButton::clicked, this, [this] { SetBitBtnClick(); });

    Panel_Account = MakePanel(UserAccountTabSt, "Panel_Account", 4, 208, kPageGroupWidth, 130);
    MakeLabel(Panel_Account, "AccountListCaption", "User Account List", 4, 0, 150);
    QLabel* note
        = MakeLabel(Panel_Account, "AccountListNote", "( Note : Allows up to 25 user accounts. )", 160, 0, 300);
    QPalette red = note->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    note->setPalette(red);
    MakeLabel(Panel_Account, "AddUserLabel", "User Name", 4, 20, 70);
    AddUserLEdit = MakeEdit(Panel_Account, "AddUserLEdit", 15, 4, 36, 110);
    MakeLabel(Panel_Account, "AddPasswdLabel", "Password", 120, 20, 70);
    AddPasswdLEdit = MakeEdit(Panel_Account, "AddPasswdLEdit", 15, 120, 36, 110);
    MakeLabel(Panel_Account, "AddRightLabel", "Permission", 236, 20, 70);
    AddRightComboBox = MakeCombo(Panel_Account, "AddRightComboBox", { "Read Only", "Read-Write" }, 236, 36, 100);
    AddRightComboBox->setCurrentIndex(0);
    AddBitBtn = MakeButton(Panel_Account, "AddBitBtn", "Add    ", 342, 34, 60);
    DeleteBitBtn = MakeButton(Panel_Account, "DeleteBitBtn", "Delete", 406, 34, 60);
    // Stays disabled until a row is selected; UserListViewSelectItem keeps it in step with the
    // selection.
    DeleteBitBtn->setEnabled(false);
    UResetBitBtn = MakeButton(Panel_Account, "UResetBitBtn", "Reload ", 406, 64, 60);
    // A read-only list with one selectable row at a time. The # column is 22 pixels wide and the
    // three text columns are 90 each.
    UserListView = new QTreeWidget(Panel_Account);
    UserListView->setObjectName("UserListView");
    UserListView->setGeometry(4, 64, 396, 64);
    UserListView->setRootIsDecorated(false);
    UserListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    UserListView->setSelectionMode(QAbstractItemView::SingleSelection);
    UserListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UserListView->setHeaderLabels({ "#", "User Name", "Password", "Permission" });
    UserListView->header()->resizeSection(0, 22);
    for (int column = 1; column < 4; ++column)
        UserListView->header()->resizeSection(column, 90);
    connect(AddBitBtn, &QPushButton::clicked, this, [this] { AddBitBtnClick(); });
    connect(DeleteBitBtn, &QPushButton::clicked, this, [this] { DeleteBitBtnClick(); });
    connect(UResetBitBtn, &QPushButton::clicked, this, [this] { UResetBitBtnClick(); });
    connect(UserListView, &QTreeWidget::itemSelectionChanged, this, [this] { UserListViewSelectItem(); });
}

void TVeltraneForm::SetBitBtnClick()
{
    // Nothing is sent while another transaction runs or while this page is not the one shown.
    if (Busy() || !PageShown(UserAccountTabSt))
        return;
    const QString user = UserEdit->text();
    const QString password = NewPasswdEdit->text();
    const QString retyped = RePasswdEdit->text();
    if (user.trimmed().isEmpty()) {
        Message(Tx("ユーザー名が入力されていません。", "User Name is empty !"));
        return;
    }
    const QString different = Tx("入力されたパスワードは一致しません。", "Password is different !");
    // Exactly one of the two fields is blank, for example password "abc" and confirmation "":
    // reported as a mismatch before the empty check.
    if (password.trimmed().isEmpty() != retyped.trimmed().isEmpty()) {
        Message(different);
        return;
    }
    // An administrator without a password (or with blanks only) leaves the server open
    // to anyone on the network: refused.
    if (password.trimmed().isEmpty()) {
        Message(Tx("パスワードが入力されていません。", "Password is empty !"));
        return;
    }
    // Compared exactly, after the blank checks: " abc" and "abc" differ.
    if (password != retyped) {
        Message(different);
        return;
    }

    enum class Outcome { ChangeRefused, LoggedIn, LoginRefused };
    Outcome outcome = Outcome::ChangeRefused;
    {
        // The wait cursor and the transaction both end at the closing brace, so no message box
        // opens while they are held.
        const WaitCursor busy(SetBitBtn);
        const TransactionScope transaction(*this, busy_);
        // The second call is made only when the first returns CONFIG_OK. A refused first call
        // counts as ChangeRefused; a refused second call counts as LoginRefused.
        if (link::Login(ServerId, Field16(user), Field16(password), 1) == link::CONFIG_OK) {
            outcome = link::Login(ServerId, Field16(user), Field16(password), 0) == link::CONFIG_OK
                ? Outcome::LoggedIn
                : Outcome::LoginRefused;
        }
    }
    if (outcome == Outcome::ChangeRefused) {
        Message("Error in setting New Password !");
        return;
    }
    // The account is changed: the typed password is not kept.
    NewPasswdEdit->setText(QString());
    RePasswdEdit->setText(QString());
    if (outcome == Outcome::LoggedIn) {
        // LoginUser follows the new name only when the login with it succeeded.
        LoginUser = user;
        Message(Tx("パスワードは設定されました。", "Success in setting New Password !"));
        return;
    }
    // The server took the new account but not the login with it: this window can send
    // nothing more, so it says so and ends the use (the close logs out).
    Message(Tx("パスワードは設定されましたが、新しいパスワードでログインできませんでした。\n\nもう一度ログインしてください。",
        "Success in setting New Password !\n\nLogging in with the new password failed.\nPlease login again."));
    // Closing the form ends its use of the server.
    done(QDialog::Accepted);
}

void TVeltraneForm::LoadUserAccounts()
{
    const TransactionScope transaction(*this, busy_);
    // The list and the stored passwords are emptied first, so a failed read leaves no stale rows
    // or passwords behind.
    UserListView->clear();
    ClearAccountSecrets();
    link::TUserAccountTable table;
    if (link::GetUserAccounts(ServerId, &table) != link::CONFIG_OK) {
        // The list stays empty and Add keeps its state.
        UserListViewSelectItem();
        return;
    }
    int row = 0;
    for (const link::TUserAccountEntry& entry : table.Entries) {
        // Entries with an empty name are skipped, and rows stop at kMaxUserAccounts. Entries named
        // "a", "" and "b" give rows #1 a and #2 b.
        if (entry.UserName.empty() || row >= kMaxUserAccounts)
            continue;
        auto* item = new QTreeWidgetItem(UserListView);
        item->setText(0, QString::number(row + 1));
        item->setText(1, ToQString(entry.UserName));
        item->setText(2, kHiddenPassword);
        item->setText(3,
            entry.Permission == 0 || entry.Permission == kPermissionReadWrite ? "Read-Write" : "Read Only");
        // Indexed by the row's position in the list. Delete uses that position to find the
        // password it sends.
        AccountPasswords[static_cast<std::size_t>(row)] = ToQString(entry.Password);
        ++row;
    }
    // Add is disabled once the list holds kMaxUserAccounts rows.
    AddBitBtn->setEnabled(UserListView->topLevelItemCount() < kMaxUserAccounts);
    // Brings the Delete button in line with the rebuilt list, which has no selected row.
    UserListViewSelectItem();
}

void TVeltraneForm::AddBitBtnClick()
{
    if (Busy() || !PageShown(UserAccountTabSt))
        return;
    const QString name = AddUserLEdit->text();
    const QString password = AddPasswdLEdit->text();
    if (UserListView->topLevelItemCount() >= kMaxUserAccounts) {
        Message("Too many user account !");
        return;
    }
    if (name.trimmed().isEmpty() && password.trimmed().isEmpty()) {
        Message("User Name and Password are empty !");
        return;
    }
    if (name.trimmed().isEmpty()) {
        Message("User Name is empty !");
        return;
    }
    // The messages name the reserved accounts in plain double quotes.
    if (name.toLower() == "admin") {
        Message("User Name should not be \"admin\" !");
        return;
    }
    if (name.toLower() == "anonymous") {
        Message("User Name should not be \"anonymous\" !");
        return;
    }
    if (password.trimmed().isEmpty()) {
        Message("Password is empty !");
        return;
    }
    // Compared against the listed names, ignoring case: "Bob" is refused when "bob" is listed.
    for (int i = 0; i < UserListView->topLevelItemCount(); ++i) {
        if (UserListView->topLevelItem(i)->text(1).compare(name, Qt::CaseInsensitive) == 0) {
            Message("User existed already !");
            return;
        }
    }
    // The edits are emptied before sending, so the typed password does not stay in the edit even
    // if the request fails.
    AddUserLEdit->clear();
    AddPasswdLEdit->clear();
    const WaitCursor busy(AddBitBtn);
    SendUserAccount("Add", name, password, AddRightComboBox->currentIndex() + 1);
}

void TVeltraneForm::DeleteBitBtnClick()
{
    if (Busy() || !PageShown(UserAccountTabSt))
        return;
    QTreeWidgetItem* item = UserListView->currentItem();
    // The current item must also be selected. The row bound keeps the AccountPasswords index
    // within the array.
    if (item == nullptr || !item->isSelected())
        return;
    const int row = UserListView->indexOfTopLevelItem(item);
    if (row < 0 || row >= kMaxUserAccounts)
        return;
    const WaitCursor busy(DeleteBitBtn);
    // Sends the row's name together with the password stored for that row at load time, with
    // permission 0.
    SendUserAccount("Delete", item->text(1), AccountPasswords[static_cast<std::size_t>(row)], 0);
}

void TVeltraneForm::UserListViewSelectItem()
{
    DeleteBitBtn->setEnabled(!UserListView->selectedItems().isEmpty());
}

void TVeltraneForm::UResetBitBtnClick()
{
    if (Busy() || !PageShown(UserAccountTabSt))
        return;
    const WaitCursor busy(UResetBitBtn);
    // One transaction covers both reloads; the e-mail page is read again along with the account
    // list.
    const TransactionScope transaction(*this, busy_);
    LoadEmailPage();
    LoadUserAccounts();
}

bool TVeltraneForm::SendUserAccount(
    const QString& command, const QString& userName, const QString& password, int permission)
{
    const TransactionScope transaction(*this, busy_);
    link::TUserAccountRequest request;
    request.Command = command.toStdString();
    request.UserName = Field16(userName);
    request.Password = Field16(password);
    request.Permission = permission;
    // On success the list is read again, so it shows the server's accounts rather than a local
    // guess.
    if (link::SetUserAccounts(ServerId, request) == link::CONFIG_OK) {
        LoadUserAccounts();
        return true;
    }
    // Any command other than "Add" is reported as a failed delete.
    Message(command == "Add" ? "Add User Account Failed !" : "Delete User Account Failed !");
    return false;
}

void TVeltraneForm::ClearAccountSecrets()
{
    // Empties every stored row password and the three password edits; the user-name edits keep
    // their text.
    for (QString& password : AccountPasswords)
        password.clear();
    // setText, unlike clear, also empties the edit's undo history.
    for (QLineEdit* edit : { NewPasswdEdit, RePasswdEdit, AddPasswdLEdit })
        edit->setText(QString());
}

} // namespace veltrane::config
