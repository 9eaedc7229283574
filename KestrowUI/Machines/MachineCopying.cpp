/*
 * Words how far a copy is, writing both counts in the default locale and omitting them while total
 * is below 1.
 */
#include "KestrowUI/Machines/MachineCopying.h"

#include <QLocale>

namespace kestrow {

std::string MachineCopying::line() const {
    std::string text = "Copying " + name + "'s sessions\u2026";
    if (total >= 1) {
        const QLocale locale;
        text += " " + locale.toString(done).toStdString() + " of " + locale.toString(total).toStdString();
    }
    return text;
}

}  // namespace kestrow
