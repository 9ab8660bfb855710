#pragma once
// The WIA-style scan's tests: the scanner tests' base (SANE's `test` backend, private
// folders, message boxes answered OK and recorded) with the two step windows, whose
// showings a test scripts: each showing of the name step runs the next scripted step (a
// step that leaves the window open is followed by the next one, and Cancel when none is
// left); each showing of the transfer step runs the transfer at once (not after its
// second) and then the next scripted end, Close unless the script says otherwise.

#include "platform/DebugOutput.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiascan.h"
#include "scanner/Netwiasetform.h"
#include "scanner/Wiadevicedlg.h"
#include "scan_fixture.h"

#include <QEvent>
#include <QMetaObject>
#include <QPlainTextEdit>

#include <deque>
#include <functional>
#include <mutex>

namespace veltrane::testing {

// Runs action at every showing of widget, queued (a modal loop runs by then).
class OnEveryShow : public QObject {
public:
    OnEveryShow(QWidget* widget, std::function<void()> action)
        : action_(std::move(action))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, [this] { action_(); }, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> action_;
};

class WiaTest : public ScanTest {
protected:
    using NameStep = std::function<void(scanner::TNetWIASetFm&)>;
    enum class TransferEnd { Close, Back, Wait };

    void SetUp() override
    {
        ScanTest::SetUp();
        scanner::ClearNextDeviceDialogAnswers();
        scanner::ScanVid = "1D6B";
        scanner::ScanPid = "0104";
        previousCapture_ = platform::SetDebugCapture([this](std::string_view line) {
            std::lock_guard lock(traceMutex_);
            traces_.emplace_back(line);
        });
        setForm_ = std::make_unique<scanner::TNetWIASetFm>();
        saveForm_ = std::make_unique<scanner::TNetWIASaveFm>();
        setForm_->FilePathEdit->setText(QString::fromStdString(pictures_ + "/"));
        setHook_ = std::make_unique<OnEveryShow>(setForm_.get(), [this] { runNameSteps(); });
        saveHook_ = std::make_unique<OnEveryShow>(saveForm_.get(), [this] { runTransfer(); });
    }

    void TearDown() override
    {
        scanner::ShutdownWia();
        setHook_.reset();
        saveHook_.reset();
        setForm_.reset();
        saveForm_.reset();
        scanner::ClearNextDeviceDialogAnswers();
        platform::SetDebugCapture(previousCapture_);
        ScanTest::TearDown();
    }

    // The test backend's feeder or flatbed in colour at dpi, small pages; extra options
    // after the usual ones.
    static platform::ScanOptions Settings(const std::string& source, int dpi = 100,
        std::vector<std::pair<std::string, std::string>> extra = {})
    {
        platform::ScanOptions options;
        options.Source = source;
        options.Mode = "Color";
        options.Resolution = dpi;
        // The backend keeps an option's value from one opening to the next: every test
        // says what it reads back. Its descriptor lets a cancel wait until its reader runs.
        options.Extra = { { "test-picture", "Color pattern" }, { "br-x", "20" }, { "br-y", "25" },
            { "read-return-value", "Default" }, { "select-fd", "yes" } };
        options.Extra.insert(options.Extra.end(), extra.begin(), extra.end());
        return options;
    }
    static platform::ScanOptions Feeder(int dpi = 100) { return Settings("Automatic Document Feeder", dpi); }
    // A name step that names the group in the pictures folder and presses Next (format:
    // 0 JPG, 1 BMP).
    NameStep Next(const std::string& name, int format)
    {
        return [this, name, format](scanner::TNetWIASetFm& form) {
            form.FileNameEdit->setText(QString::fromStdString(name));
            form.FilePathEdit->setText(QString::fromStdString(pictures_ + "/"));
            form.FileFmtComboBox->setCurrentIndex(format);
            form.NextBtn->click();
        };
    }
    static NameStep Back()
    {
        return [](scanner::TNetWIASetFm& form) { form.BackBtn->click(); };
    }

    // Runs one Network Scanner run's WIA part on the device: the manager, the passes while
    // they go back, the shutdown. The number of passes.
    int RunWia(const std::string& deviceId = "test:0", platform::ScanDriverApi* driver = nullptr,
        const std::string& deviceName = {})
    {
        scanner::CreateWiaDeviceManager(driver);
        int passes = 0;
        int result = 0;
        do {
            ++passes;
            result = scanner::WiaScan(deviceId, *setForm_, *saveForm_, deviceName);
        } while (result == 1);
        scanner::ShutdownWia();
        return passes;
    }

    std::string Log() const { return saveForm_->Memo1->toPlainText().toStdString(); }
    bool Logged(const std::string& part) const { return Log().find(part) != std::string::npos; }

    int TraceCount(const std::string& part)
    {
        std::lock_guard lock(traceMutex_);
        int n = 0;
        for (const std::string& line : traces_)
            n += line.find(part) != std::string::npos;
        return n;
    }

    std::deque<NameStep> nameSteps_;
    std::deque<TransferEnd> transferEnds_;
    // Runs at each transfer step before its transfer (a test may change things there).
    std::function<void(scanner::TNetWIASaveFm&)> beforeTransfer_;
    std::unique_ptr<scanner::TNetWIASetFm> setForm_;
    std::unique_ptr<scanner::TNetWIASaveFm> saveForm_;

private:
    void runNameSteps()
    {
        while (setForm_->isVisible()) {
            if (nameSteps_.empty()) {
                setForm_->CancelBtn->click();
                return;
            }
            const NameStep step = nameSteps_.front();
            nameSteps_.pop_front();
            step(*setForm_);
        }
    }

    void runTransfer()
    {
        const TransferEnd end = transferEnds_.empty() ? TransferEnd::Close : transferEnds_.front();
        if (!transferEnds_.empty())
            transferEnds_.pop_front();
        if (end == TransferEnd::Wait) {
            // The step's own timer starts the transfer; the end is awaited.
            EXPECT_TRUE(QTest::qWaitFor([] { return scanner::WiaTransferEnded; }, 300000));
        } else {
            saveForm_->Timer->stop();
            if (beforeTransfer_)
                beforeTransfer_(*saveForm_);
            saveForm_->TransferPages();
        }
        if (end == TransferEnd::Back && saveForm_->BackBtn->isEnabled())
            saveForm_->BackBtn->click();
        else
            saveForm_->CancelBtn->click();
    }

    std::unique_ptr<OnEveryShow> setHook_;
    std::unique_ptr<OnEveryShow> saveHook_;
    platform::DebugCapture previousCapture_;
    std::mutex traceMutex_;
    std::vector<std::string> traces_;
};

} // namespace veltrane::testing
