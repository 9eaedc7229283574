/*
 * Leaves the whole conversion to shownText and returns its result unchanged.
 */
#include "KestrowUI/Base/DesktopTitle.h"

#include "KestrowUI/Base/ShownText.h"

namespace kestrow {

QString desktopTitle(std::string_view text) { return shownText(text); }

}  // namespace kestrow
