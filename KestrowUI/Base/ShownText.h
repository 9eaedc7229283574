#pragma once

#include <QString>

#include <string_view>

namespace kestrow {

// Text from outside (an agent's title or prompt, a search snippet, a page's title) as the window
// shows it on a line of its own: every control character (C0 with NUL, DEL and C1) becomes a
// space, so that a NUL does not end the text where Qt draws it and an escape or a line break
// does not act; bidirectional controls are dropped, so that an override in it cannot turn the
// program's own text beside it around.
QString shownText(std::string_view text);
// The same for outside text shown as a block of lines (a prompt in a conversation's preview):
// its line feeds and tabs stay.
QString shownLines(std::string_view text);

// What a program printed (its version, why it did not start), shown the same way once the
// terminal sequences it wrote for a terminal (colours, a title) are dropped whole, so that none of
// their bytes show.
QString shownProgramText(std::string_view text);

}  // namespace kestrow
