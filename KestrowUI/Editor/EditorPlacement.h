#pragma once

#include "KestrowCore/Files/TextLocation.h"

#include <QString>

#include <vector>

class QObject;

namespace kestrow {

// Where a line and column lie in an editor's text, and which widgets belong to an editor. Pure,
// on UTF-16 offsets; main thread for the widget test only.
namespace EditorPlacement {

struct Range {
    int location = 0;
    int length = 0;
    bool operator==(const Range&) const = default;
};

struct Ranges {
    // The caret at the column, or the whole line without a column.
    Range selection;
    // The line without its break.
    Range line;
    bool operator==(const Ranges&) const = default;
};

// Where lines begin: 0, then after each LF, each CR not followed by LF, each U+0085, U+2028 and
// U+2029; a final lone CR adds the text's length.
std::vector<int> lineStarts(const QString& text);
// A line past the end means the last one; a column steps over that many characters less one
// (grapheme clusters) and stops at the line's end.
Ranges ranges(const TextLocation& location, const QString& text);

// The property an editor's text view (or the Markdown preview's) carries, and the one of the
// file panel's tree, so that the keyboard watch can tell them apart.
inline constexpr const char* editorProperty = "kestrowEditorText";
inline constexpr const char* fileTreeProperty = "kestrowFileTree";
// The object or one of its parents is an editor's text view.
bool isEditors(const QObject* object);
bool isFileTree(const QObject* object);

}  // namespace EditorPlacement

}  // namespace kestrow
