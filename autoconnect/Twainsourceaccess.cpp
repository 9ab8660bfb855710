/*
 * Keeps the installed TwainSourceAccess in one file-level pointer, set and read with no lock and
 * no ownership.
 */
#include "autoconnect/Twainsourceaccess.h"

namespace veltrane::autoconnect {

namespace {
    TwainSourceAccess* g_access = nullptr;
} // namespace

void InstallTwainSourceAccess(TwainSourceAccess* access)
{
    g_access = access;
}

TwainSourceAccess* InstalledTwainSourceAccess()
{
    return g_access;
}

} // namespace veltrane::autoconnect
