#pragma once
// What the per-device settings dialog (autoconnect/) needs of the scanner side, served by
// the scan window (scanner/): its TWAIN readiness and its acquisition component's list of
// data sources. The source picker is not part of the program yet: the dialog's scanner
// Change finds no picker to show and changes nothing.

#include "autoconnect/Twainsourceaccess.h"

namespace veltrane::app {

class ScanWindowTwainSources : public autoconnect::TwainSourceAccess {
public:
    bool MakeTwainReady() override;
    uint16_t DsmIdentity(uint16_t message, platform::TW_IDENTITY& identity) override;
    void PreparePicker(const std::string& vid, const QPoint& topLeft) override;
    std::optional<std::string> RunPicker() override;
};

// Installs the program's one instance (once).
void InstallTwainSources();

} // namespace veltrane::app
