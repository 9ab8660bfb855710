#pragma once
// One resource string: its number and its built-in text (Reconst.h reads them).

#include <string_view>

namespace veltrane::console {

struct ResourceString {
    int number;
    std::string_view text;
};

} // namespace veltrane::console
