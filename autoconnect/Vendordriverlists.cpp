#include "autoconnect/Vendordriverlists.h"

#include <cctype>

namespace veltrane::autoconnect {

std::vector<std::vector<std::string>> VendorDriverLists;

namespace {

    std::string Upper(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

} // namespace

std::string ListLineValue(const std::string& line)
{
    const auto equals = line.find('=');
    // Only the first '=' splits, so "a=b=c" yields "b=c".
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

int VendorIndexOf(const std::string& vid)
{
    for (std::size_t i = 0; i < VendorDriverLists.size(); ++i)
        if (!VendorDriverLists[i].empty() && ListLineValue(VendorDriverLists[i][0]) == vid)
            return static_cast<int>(i);
    return -1;
}

bool IsOtherVendorsDriver(const std::string& driverName, int ownIndex)
{
    const std::string name = Upper(driverName);
    for (std::size_t i = 0; i < VendorDriverLists.size(); ++i) {
        // An ownIndex of -1 equals no index, so every list's fragments are checked.
        if (static_cast<int>(i) == ownIndex)
            continue;
        for (std::size_t line = 1; line < VendorDriverLists[i].size(); ++line) {
            const std::string fragment = Upper(ListLineValue(VendorDriverLists[i][line]));
            if (!fragment.empty() && name.find(fragment) != std::string::npos)
                return true;
        }
    }
    return false;
}

} // namespace veltrane::autoconnect
