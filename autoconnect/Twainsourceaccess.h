#pragma once
// What the per-device settings dialog needs of the scanner side, which it may not include
// (the scanner uses auto-connect's record, never the reverse): the scan window's TWAIN
// readiness, the data source manager's list of sources and the source picker in its
// pick-only mode. The program entry installs the scanner's implementation; without one
// there is no TWAIN driver.
//
// All of it is for the GUI thread.

#include "platform/Acquisition.h"

#include <QPoint>

#include <cstdint>
#include <optional>
#include <string>

namespace veltrane::autoconnect {

class TwainSourceAccess {
public:
    virtual ~TwainSourceAccess() = default;

    // The scan window's TwainReady: when it is not set and a TWAIN driver is found on the
    // system, sets it and initialises the component. False when still not ready.
    virtual bool MakeTwainReady() = 0;
    // The data source manager's identity enumeration: platform::TWRC_SUCCESS with the
    // next source, TWRC_ENDOFLIST past the last; MSG_GETFIRST reads the list afresh.
    virtual uint16_t DsmIdentity(uint16_t message, platform::TW_IDENTITY& identity) = 0;
    // Prepares the source picker to pick only, for the device of that vendor ID, placed
    // with its top left corner at `topLeft` (screen), its list filled.
    virtual void PreparePicker(const std::string& vid, const QPoint& topLeft) = 0;
    // Shows the prepared picker modally: the caption chosen with OK, none when it was
    // cancelled or gave no caption.
    virtual std::optional<std::string> RunPicker() = 0;
};

// Installs the scanner's implementation (null removes it); not owned.
void InstallTwainSourceAccess(TwainSourceAccess* access);
TwainSourceAccess* InstalledTwainSourceAccess();

} // namespace veltrane::autoconnect
