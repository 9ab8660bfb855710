// The WIA-style scan through SANE's `test` backend: the feeder's pages as a numbered JPG
// group, the flatbed's one page, going back, the device in use, the transfer step's
// progress, links and log.

#include "scanner/Jpegfile.h"
#include "scanner/Scanmessages.h"
#include "tests/support/UrlRecorder.h"
#include "wia_fixture.h"

#include <QLabel>
#include <QProgressBar>

namespace veltrane::testing {
namespace {

    using scanner::TNetWIASaveFm;

    // The backend's feeder at 150 dpi yields ten pages here; the first takes the bare name and
    // pages 2 to 10 take _001 to _009, so the name step shows Name_009.jpg at the end. One pass is
    // counted because the transfer ends with Close, not Back.
    TEST_F(WiaTest, FeederPagesBecomeANumberedJpgGroupAtTheDevicesResolutionAndTheLastNameStays)
    {
        scanner::SetNextDeviceDialogAnswer(Feeder(150));
        nameSteps_ = { Next("Name", 0) };
        // Wait lets the transfer step's own timer start the transfer, and the fixture then waits
        // for WiaTransferEnded instead of calling TransferPages itself.
        transferEnds_ = { TransferEnd::Wait };
        EXPECT_EQ(RunWia(), 1);

        std::vector<std::string> expected { "Name.jpg" };
        // Nine suffixed names plus the bare one make the ten files the log reports.
        for (int page = 1; page <= 9; ++page)
            expected.push_back("Name_00" + std::to_string(page) + ".jpg");
        EXPECT_EQ(FilesIn(pictures_), expected);
        for (const std::string& name : expected) {
            // The JPEG density must equal the dpi asked of the device dialog, not a fixed default.
            EXPECT_EQ(scanner::GetJpegDensity(PicturePath(name)), 150) << name;
            EXPECT_TRUE(scanner::DecodeJpegFile(PicturePath(name), 8).has_value()) << name;
        }
        EXPECT_EQ(scanner::WiaXRes, 150);
        EXPECT_EQ(saveForm_->Edit_FileName->text().toStdString(), "Name_009.jpg");
        EXPECT_EQ(saveForm_->Edit_Location->text().toStdString(), pictures_ + "/");
        EXPECT_TRUE(Logged("idtGetData() Start !!! Source Select & FEEDER(1)"));
        EXPECT_TRUE(Logged("idtGetData() Finish !!!10 pages"));
        EXPECT_TRUE(Logged("Save JPEG Finish !!!10 th page"));
        // The save bar counts saved pages, so ten pages leave it at 10.
        EXPECT_EQ(saveForm_->ProgressBar_Save->value(), 10);
        // After a finished transfer, Back is offered again and Cancel has become Close.
        EXPECT_TRUE(saveForm_->BackBtn->isEnabled());
        EXPECT_EQ(saveForm_->CancelBtn->text(), "Close");
        EXPECT_FALSE(saveForm_->ScanImage->pixmap().isNull());
        EXPECT_TRUE(test::ShownMessageTexts().empty());
    }

    TEST_F(WiaTest, TheFlatbedGivesOnePageWhateverTheStatus)
    {
        scanner::SetNextDeviceDialogAnswer(Settings("Flatbed"));
        nameSteps_ = { Next("Flat", 1) };
        // No transfer end is scripted, so the fixture ends the transfer step with Close.
        RunWia();
        EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Flat.bmp" });
        EXPECT_TRUE(Logged("idtGetData() Start !!! Source Select & FLATBED(2)"));
        EXPECT_TRUE(Logged("idtGetData() Finish !!!1 pages"));
        // A BMP group is left as the device wrote it, with the resolution in its header.
        const std::vector<uint8_t> bytes = ReadBytes(PicturePath("Flat.bmp"));
        // 54 bytes is the 14-byte file header plus the 40-byte info header.
        ASSERT_GE(bytes.size(), 54u);
        // Offset 38 holds the horizontal pixels per metre: 100 dpi / 0.0254 m per inch = 3937.
        EXPECT_EQ(Le32At(bytes, 38), 3937u);
    }

    // The Feeder answer is never scanned: Back in the name step returns 1 and opens the dialog
    // again, the Flatbed pass ends its transfer with Back, and the third dialog is cancelled,
    // which shows the message and ends the loop.
    TEST_F(WiaTest, BackInTheNameStepAndAfterATransferStartsAgainAtTheDeviceDialog)
    {
        scanner::SetNextDeviceDialogAnswer(Feeder());
        scanner::SetNextDeviceDialogAnswer(Settings("Flatbed"));
        scanner::SetNextDeviceDialogAnswer(std::nullopt);
        nameSteps_ = { Back(), Next("Again", 1) };
        transferEnds_ = { TransferEnd::Back };
        EXPECT_EQ(RunWia(), 3);
        EXPECT_EQ(scanner::ShownDeviceDialogs().size(), 3u);
        EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Again.bmp" });
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "The user canceled the scan dialog box." });
        // Each pass gave its items back.
        EXPECT_EQ(scanner::WiaRootItem, nullptr);
        EXPECT_EQ(scanner::WiaCallback, nullptr);
    }

    TEST_F(WiaTest, TheDeviceDialogOffersTheDevicesSourcesAndAClosedNameStepEndsTheScan)
    {
        scanner::SetNextDeviceDialogAnswer(Feeder());
        // Closing the name step, rather than pressing Next or Cancel, ends the scan without going
        // back, so one pass is run and the transfer step is never shown.
        nameSteps_ = { [](scanner::TNetWIASetFm& form) { form.close(); } };
        EXPECT_EQ(RunWia(), 1);
        ASSERT_EQ(scanner::ShownDeviceDialogs().size(), 1u);
        const platform::ScanChoices offered = scanner::ShownDeviceDialogs().front();
        // These choices are read from the test backend, not fixed in the dialog.
        EXPECT_EQ(offered.Sources, (std::vector<std::string> { "Flatbed", "Automatic Document Feeder" }));
        EXPECT_EQ(offered.Modes, (std::vector<std::string> { "Gray", "Color" }));
        EXPECT_EQ(offered.MinResolution, 1);
        EXPECT_EQ(offered.MaxResolution, 1200);
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_FALSE(saveForm_->isVisible());
    }

    TEST_F(WiaTest, ADeviceInUseElsewhereIsOfflineAndAGoneOneIsSaid)
    {
        platform::ScanStatus status = platform::ScanStatus::Good;
        // Holding test:0 open through the driver makes the scan's own open find it busy until the
        // reset below.
        std::unique_ptr<platform::ScanDevice> holder = platform::ScanDriver().Open("test:0", status);
        ASSERT_NE(holder, nullptr);
        // Each message names the device and gives the reason in words.
        RunWia("test:0", nullptr, "Mintra Scanmate 7");
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> { "This scanner was used by someone !\n\nScanner: Mintra Scanmate 7\n"
                                       "(Another program or computer is using it.)" });
        // The open fails before the device dialog, so no dialog is recorded.
        EXPECT_TRUE(scanner::ShownDeviceDialogs().empty());
        holder.reset();

        // A device that went away since it was chosen: the user who asked for a scan is
        // told why none comes.
        platform::ClearShownMessageBoxes();
        // No device answers under test:7, so the open fails, and the trace line with the result in
        // hex is written exactly once.
        RunWia("test:7", nullptr, "Mintra Scanmate 7");
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> {
                "The scanner \"Mintra Scanmate 7\" cannot be opened.\n"
                "(hResult : WIA_S_NO_DEVICE_AVAILABLE - no scanner answers under this name)\n\n"
                "It may be switched off, disconnected, or no longer reachable on the network." });
        EXPECT_TRUE(scanner::ShownDeviceDialogs().empty());
        EXPECT_EQ(TraceCount("createdevice error:80210015"), 1);
    }

    TEST_F(WiaTest, TheTransferStepShowsItsProgressLinksAndLog)
    {
        platform::UrlRecorder urls;
        scanner::SetNextDeviceDialogAnswer(Settings("Flatbed"));
        nameSteps_ = { Next("Linked", 1) };
        int percentSeen = -1;
        // The check runs just before TransferPages: during the transfer Back is off, Cancel still
        // reads Cancel and the percentage starts at 0%.
        beforeTransfer_ = [&](TNetWIASaveFm& form) {
            EXPECT_FALSE(form.BackBtn->isEnabled());
            EXPECT_TRUE(form.CancelBtn->isEnabled());
            EXPECT_EQ(form.CancelBtn->text(), "Cancel");
            EXPECT_EQ(form.Label_Percent->text(), "0%");
        };
        transferEnds_ = { TransferEnd::Back };
        // This second answer cancels the dialog that follows the transfer's Back, so RunWia stops
        // after two passes.
        scanner::SetNextDeviceDialogAnswer(std::nullopt);
        RunWia();
        // percentSeen starts at -1, so a bar that was never moved could not pass as 100.
        percentSeen = saveForm_->ProgressBar_Scan->value();
        EXPECT_EQ(percentSeen, 100);
        EXPECT_EQ(saveForm_->Label_Percent->text(), "100% complete");
        // Outside debug mode the window is narrowed to the steps and the log hidden.
        EXPECT_EQ(saveForm_->width(), 534);
        EXPECT_FALSE(saveForm_->Memo1->isVisibleTo(saveForm_.get()));
        // Debug mode shows it beside the steps.
        saveForm_->ShowLog(true);
        EXPECT_TRUE(saveForm_->Memo1->isVisibleTo(saveForm_.get()));
        EXPECT_GE(saveForm_->width(), saveForm_->Memo1->x() + saveForm_->Memo1->width());
        saveForm_->ShowLog(false);

        // Each click records a file URL: the folder, then the picture named in the step. The last
        // click names a missing file and records nothing, so only two URLs are expected.
        saveForm_->Edit_LocationClick();
        saveForm_->Edit_FileNameClick();
        saveForm_->Edit_FileName->setText("Missing.bmp");
        saveForm_->Edit_FileNameClick();
        EXPECT_EQ(urls.Urls(),
            (std::vector<std::string> { "file://" + pictures_ + "/", "file://" + PicturePath("Linked.bmp") }));
    }

} // namespace
} // namespace veltrane::testing
