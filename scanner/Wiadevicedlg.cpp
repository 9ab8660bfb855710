/*
 * Shows a scanner's settings as a modal Qt dialog built from the device's ScanChoices, and writes
 * the user's choice into a ScanOptions. A mutex-guarded queue of prepared answers lets tests skip
 * the dialog. SetNextDeviceDialogAnswer adds to the back and each RunDeviceDialog takes from the
 * front. Every call records what it was offered, whether it shows the dialog or takes an answer,
 * and ShownDeviceDialogs returns that record. ClearNextDeviceDialogAnswers empties both.
 */
#include "scanner/Wiadevicedlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>
#include <deque>
#include <mutex>

namespace veltrane::scanner {

namespace {

    // Guards both gAnswers and gShown, which tests may fill and read from another thread than the
    // dialog's.
    std::mutex gMutex;
    // An empty inner optional is a queued cancel.
    std::deque<std::optional<platform::ScanOptions>> gAnswers;
    std::vector<platform::ScanChoices> gShown;

    // Records the request; a queued answer when there is one.
    std::optional<std::optional<platform::ScanOptions>> TakeAnswer(const platform::ScanChoices& offered)
    {
        std::lock_guard lock(gMutex);
        gShown.push_back(offered);
        // The outer nullopt means no answer is queued. This keeps it apart from a queued cancel,
        // which is an inner nullopt.
        if (gAnswers.empty())
            return std::nullopt;
        auto answer = gAnswers.front();
        gAnswers.pop_front();
        return answer;
    }

    QComboBox* ChoiceBox(QWidget* parent, const char* name, const std::vector<std::string>& values,
        const std::string& current)
    {
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        for (const std::string& value : values)
            box->addItem(QString::fromStdString(value));
        // On this non-editable box, a current value that is not among the values selects nothing
        // new, and the box stays on its first item.
        box->setCurrentText(QString::fromStdString(current));
        // A box with one value or none is shown but cannot be changed.
        box->setEnabled(values.size() > 1);
        return box;
    }

} // namespace

platform::HRESULT RunDeviceDialog(
    const platform::ScanChoices& offered, platform::ScanOptions& chosen, const std::string& caption)
{
    if (const auto answer = TakeAnswer(offered)) {
        if (!*answer)
            return platform::S_FALSE;
        // The answer is laid over the device's values, while Extra is always taken from the answer
        // as it is.
        platform::OverlayOptions(chosen, **answer);
        chosen.Extra = (*answer)->Extra;
        return platform::S_OK;
    }

    // activeWindow may be null, which makes the dialog top-level.
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("DeviceDlg");
    dialog.setWindowTitle(QString::fromStdString(caption));
    auto* form = new QFormLayout(&dialog);
    QComboBox* source = ChoiceBox(&dialog, "SourceComboBox", offered.Sources, offered.Source);
    QComboBox* mode = ChoiceBox(&dialog, "ModeComboBox", offered.Modes, offered.Mode);
    form->addRow("Paper source :", source);
    form->addRow("Picture type :", mode);
    // Rounds the device's resolution to a whole DPI. For example, 299.6 becomes 300 and is used
    // both as the preselected list entry and as the spin box value.
    const int now = static_cast<int>(std::lround(offered.Resolution));
    QComboBox* listed = nullptr;
    QSpinBox* ranged = nullptr;
    // A device with a list of resolutions gets a choice box; otherwise a spin box over its range.
    if (!offered.Resolutions.empty()) {
        std::vector<std::string> values;
        for (int dpi : offered.Resolutions)
            values.push_back(std::to_string(dpi));
        listed = ChoiceBox(&dialog, "ResolutionComboBox", values, std::to_string(now));
        form->addRow("Resolution (DPI) :", listed);
    } else {
        ranged = new QSpinBox(&dialog);
        ranged->setObjectName("ResolutionSpinBox");
        // A non-positive bound falls back to the current value. For example, Min 0, Max 600 and
        // now 300 give a range of 300 to 600, and the box is enabled only while the maximum
        // exceeds the minimum.
        ranged->setRange(offered.MinResolution > 0 ? offered.MinResolution : now,
            offered.MaxResolution > 0 ? offered.MaxResolution : now);
        ranged->setValue(now);
        ranged->setEnabled(offered.MaxResolution > offered.MinResolution);
        form->addRow("Resolution (DPI) :", ranged);
    }
    // The scan area's four edges, each within the bed.
    QDoubleSpinBox* edges[4] = {};
    if (offered.Area) {
        const platform::ScanArea& area = *offered.Area;
        const platform::ScanArea& bed = offered.Bed;
        // Left and Right are bounded by the bed's left and right edges, and Top and Bottom by its
        // top and bottom.
        const struct {
            const char* name;
            const char* caption;
            double value;
            double min;
            double max;
        } rows[4] = {
            { "AreaLeftSpinBox", "Left", area.Left, bed.Left, bed.Right },
            { "AreaTopSpinBox", "Top", area.Top, bed.Top, bed.Bottom },
            { "AreaRightSpinBox", "Right", area.Right, bed.Left, bed.Right },
            { "AreaBottomSpinBox", "Bottom", area.Bottom, bed.Top, bed.Bottom },
        };
        auto* panel = new QWidget(&dialog);
        auto* grid = new QGridLayout(panel);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 4; ++i) {
            edges[i] = new QDoubleSpinBox(panel);
            edges[i]->setObjectName(rows[i].name);
            edges[i]->setDecimals(1);
            edges[i]->setRange(rows[i].min, rows[i].max);
            edges[i]->setValue(rows[i].value);
            // Two edges per row, each as a label and box pair. Left and Top share row 0 and Right
            // and Bottom row 1, in columns 0-1 and 2-3.
            grid->addWidget(new QLabel(rows[i].caption, panel), i / 2, (i % 2) * 2);
            grid->addWidget(edges[i], i / 2, (i % 2) * 2 + 1);
        }
        form->addRow("Scan area (mm) :", panel);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // The accept button reads "Scan"; it still triggers accepted().
    buttons->button(QDialogButtonBox::Ok)->setText("Scan");
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // On cancel, chosen is left exactly as the caller passed it.
    if (dialog.exec() != QDialog::Accepted)
        return platform::S_FALSE;
    chosen.Source = source->currentText().toStdString();
    chosen.Mode = mode->currentText().toStdString();
    // Exactly one of listed and ranged was created above, so one branch always has a box to read.
    chosen.Resolution = listed ? listed->currentText().toDouble() : ranged->value();
    // Without an offered area, chosen.Area keeps the device's value.
    if (offered.Area)
        chosen.Area = platform::ScanArea { edges[0]->value(), edges[1]->value(), edges[2]->value(),
            edges[3]->value() };
    return platform::S_OK;
}

void SetNextDeviceDialogAnswer(std::optional<platform::ScanOptions> answer)
{
    std::lock_guard lock(gMutex);
    gAnswers.push_back(std::move(answer));
}

void ClearNextDeviceDialogAnswers()
{
    std::lock_guard lock(gMutex);
    gAnswers.clear();
    gShown.clear();
}

std::vector<platform::ScanChoices> ShownDeviceDialogs()
{
    std::lock_guard lock(gMutex);
    // Returns a copy taken under the lock, so callers read it without holding the mutex.
    return gShown;
}

} // namespace veltrane::scanner
