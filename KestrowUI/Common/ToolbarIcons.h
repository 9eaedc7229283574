#pragma once

#include <QIcon>

#include <string>

namespace kestrow {

// The toolbar's symbols (and the status bar's, the notices' and the switcher rows'): the
// desktop icon theme's when it has one under any of the usual names,
// else one drawn here in the palette's text colour, so that a desktop without a theme still shows
// every button.
QIcon toolbarIcon(const std::string& name, const QColor& ink);

}  // namespace kestrow
