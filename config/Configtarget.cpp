/*
 * Counts every location except "1" and "3" as another subnet, so "0" and "2" both qualify.
 */
#include "config/Configtarget.h"

namespace veltrane::config {

bool OnAnotherSubnet(const ConfigTarget& target)
{
    return target.Location != kLocationLocal && target.Location != kLocationWan;
}

} // namespace veltrane::config
