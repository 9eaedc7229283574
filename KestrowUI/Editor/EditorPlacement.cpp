/*
 * Turns a line and optional column into ranges of a text, and tells whether an object or one of
 * its ancestors carries a marking property. `ranges` looks the line up in the result of
 * `lineStarts`, cuts off its line break, then walks graphemes to the column.
 */
#include "KestrowUI/Editor/EditorPlacement.h"

#include <QObject>
#include <QTextBoundaryFinder>
#include <QVariant>

#include <algorithm>

namespace kestrow {

namespace {

bool isAnyLineBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x0085) || c == QChar(0x2028) || c == QChar(0x2029); }

bool carries(const QObject* object, const char* property) {
    for (const QObject* at = object; at != nullptr; at = at->parent()) {
        if (at->property(property).toBool()) return true;
    }
    return false;
}

}  // namespace

std::vector<int> EditorPlacement::lineStarts(const QString& text) {
    std::vector<int> starts{0};
    const int length = int(text.size());
    for (int at = 0; at < length; ++at) {
        const QChar c = text[at];
        if (c == u'\r') {
            // In "a\r\nb" the CR is skipped and the LF adds 3, giving {0, 3}; a lone CR ends a
            // line itself.
            if (at + 1 < length && text[at + 1] == u'\n') continue;
            starts.push_back(at + 1);
        } else if (isAnyLineBreak(c)) {
            starts.push_back(at + 1);
        }
    }
    return starts;
}

EditorPlacement::Ranges EditorPlacement::ranges(const TextLocation& location, const QString& text) {
    const std::vector<int> starts = lineStarts(text);
    // Lines count from 1, and a number past the end becomes the last line; even empty text has one
    // start.
    const std::size_t index = std::size_t(std::min<std::int64_t>(location.line, std::int64_t(starts.size())) - 1);
    const int lineStart = starts[index];
    const int lineEnd = index + 1 < starts.size() ? starts[index + 1] : int(text.size());
    int contentEnd = lineEnd;
    if (lineStart < lineEnd) {
        if (text[lineEnd - 1] == u'\n' && lineEnd - 2 >= lineStart && text[lineEnd - 2] == u'\r') {
            contentEnd = lineEnd - 2;
        } else if (isAnyLineBreak(text[lineEnd - 1])) {
            contentEnd = lineEnd - 1;
        }
    }
    const Range line{lineStart, contentEnd - lineStart};
    if (!location.column) return {line, line};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(lineStart);
    int at = lineStart;
    for (std::int64_t step = 1; step < *location.column && at < contentEnd; ++step) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) break;
        at = std::min(int(next), contentEnd);
    }
    return {Range{at, 0}, line};
}

bool EditorPlacement::isEditors(const QObject* object) { return object != nullptr && carries(object, editorProperty); }

bool EditorPlacement::isFileTree(const QObject* object) { return object != nullptr && carries(object, fileTreeProperty); }

}  // namespace kestrow
