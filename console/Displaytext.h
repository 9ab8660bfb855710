#pragma once
// Text that came from the network (a board's name, model, versions; a device's maker and
// product) as the screen shows it: UTF-8 decoded with every byte that is no part of valid
// UTF-8 shown as U+FFFD (they are what arrived), and every control character (C0, DEL,
// C1) and line or paragraph separator shown as U+FFFD too, so that no such text can split
// a tree row, a caption or a hint line. Only for display: what is kept and sent back
// stays as it arrived.

#include <QString>

#include <string>
#include <string_view>

namespace veltrane::console {

QString ToDisplayText(std::string_view text);
// The same, as UTF-8 (for texts that are composed further before they are shown).
std::string DisplayBytes(std::string_view text);

} // namespace veltrane::console
