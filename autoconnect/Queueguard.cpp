#include "autoconnect/Queueguard.h"

#include "autoconnect/Spoolercalls.h"
#include "console/Formparts.h"
#include "console/Uitexts.h"
#include "platform/MessageBox.h"

#include <memory>

namespace veltrane::autoconnect {

using namespace veltrane::platform;

std::optional<QueueGuard> GuardOfOpen(SpoolError error, uint32_t rights)
{
    switch (error) {
    case SPOOL_SUCCESS:
        return rights == PRINTER_ACCESS_USE ? QueueGuard::CannotHold : QueueGuard::Holds;
    case SPOOL_ERROR_ACCESS_DENIED:
        return QueueGuard::CannotHold;
    case SPOOL_RPC_S_SERVER_UNAVAILABLE:
        return QueueGuard::Unreachable;
    case SPOOL_ERROR_INVALID_PRINTER_NAME:
        return QueueGuard::Unknown;
    default:
        return std::nullopt;
    }
}

QueueGuard CheckQueueGuard(const std::string& queue)
{
    PrinterHandle printer = kNoPrinterHandle;
    const SpoolError error = Spooler().OpenPrinter(queue, PRINTER_ALL_ACCESS, printer);
    if (error == SPOOL_SUCCESS)
        Spooler().ClosePrinter(printer);
    return GuardOfOpen(error, PRINTER_ALL_ACCESS).value_or(QueueGuard::Unknown);
}

std::string QueueGuardNotice(QueueGuard guard, const std::string& queue)
{
    const QString name = QString::fromStdString(queue);
    switch (guard) {
    case QueueGuard::CannotHold:
        return console::Tx(
            "プリンター「%1」のジョブは、デバイスが接続されるまで保留できません。このユーザーには"
            "キューを停止する権限がありません。ジョブが来ると自動接続はデバイスを接続しますが、"
            "ジョブが先にプリンターのポートへ送られることがあります。キューを停止する権限は、"
            "印刷スケジューラーの管理者グループ（Debian では lpadmin）またはキューのポリシーで"
            "与えられます。",
            "Jobs for the printer \"%1\" cannot be held until its device is connected: this user may not "
            "stop the queue. Auto-connect still connects the device when a job comes, but the job may "
            "reach the printer's port first. The right to stop the queue comes from the print "
            "scheduler's administrator group (lpadmin on Debian) or from the queue's policy.")
            .arg(name)
            .toStdString();
    case QueueGuard::Unreachable:
        return console::Tx(
            "印刷スケジューラーに接続できません。スケジューラーが応答するまで、プリンター「%1」の"
            "ジョブは保留されません。スケジューラーに再び接続できれば、自動接続はすぐにジョブを"
            "保留します。",
            "The print scheduler cannot be reached: jobs for the printer \"%1\" are not held until it "
            "answers. Auto-connect holds them as soon as it reaches the scheduler again.")
            .arg(name)
            .toStdString();
    case QueueGuard::Holds:
    case QueueGuard::Unknown:
        break;
    }
    return {};
}

void TellQueueGuard(SpoolerCalls& calls, const std::string& queue)
{
    // Written by the check's thread, read on the GUI thread once it is handed on.
    auto guard = std::make_shared<QueueGuard>(QueueGuard::Unknown);
    calls.Run([guard, queue] { *guard = CheckQueueGuard(queue); },
        [guard, queue] {
            const std::string notice = QueueGuardNotice(*guard, queue);
            if (!notice.empty())
                platform::ShowMessageBox(console::ProgramName, notice);
        });
}

} // namespace veltrane::autoconnect
