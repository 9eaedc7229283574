#pragma once

#include <QString>

#include <string_view>

namespace kestrow {

// A title as the desktop may show it: every control character (C0, DEL and C1) becomes a space,
// and bidirectional controls are dropped, so that an override in an agent's title cannot turn
// the program's own part of the title around.
// Titles carry folder names and agents' own titles; the desktop hands a window's title to task
// bars, window lists and terminals that print it, where an escape or a bell would act.
QString desktopTitle(std::string_view text);

}  // namespace kestrow
