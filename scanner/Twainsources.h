#pragma once
// What the per-device settings dialog (autoconnect/) needs of the scanner side, served by
// the scanner's own forms: the scan window's TWAIN readiness, its acquisition component's
// list of data sources, and the source picker in its pick-only mode, whose chosen caption
// goes back to the dialog and leaves the scan window's data source as it was.

#include "autoconnect/Twainsourceaccess.h"

namespace veltrane::scanner {

struct ScannerForms;

class ScanWindowTwainSources : public autoconnect::TwainSourceAccess {
public:
    // The forms are the scanner subsystem's, which outlive this.
    explicit ScanWindowTwainSources(const ScannerForms& forms)
        : forms_(forms)
    {
    }

    bool MakeTwainReady() override;
    uint16_t DsmIdentity(uint16_t message, platform::TW_IDENTITY& identity) override;
    void PreparePicker(const std::string& vid, const QPoint& topLeft) override;
    std::optional<std::string> RunPicker() override;

private:
    const ScannerForms& forms_;
    // PreparePicker filled the picker for the next RunPicker.
    bool prepared_ = false;
};

} // namespace veltrane::scanner
