#pragma once

#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowUI/Editor/EditorPalette.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QTextCharFormat>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTextDocument;

namespace kestrow {

// Lays a preview's block model out as one rich text document styled from the editor's palette,
// with the two maps the preview needs: where each source line starts in the text, and where each
// heading anchor lands. Code keeps its padding in its blocks' margins; quote bars and heading
// rules are boxes the view paints (PreviewBoxes), kept in the document: only tables are frames.
// Pure layout: reads no files, keeps nothing between builds, never fails. Runs on any thread; a
// document built on a worker is moved to the window's thread before it is shown.
class MarkdownPreviewText {
public:
    struct Mark {
        std::int64_t line = 0;
        int location = 0;
        bool operator==(const Mark&) const = default;
    };

    struct Output {
        std::shared_ptr<QTextDocument> document;
        // Locations strictly increasing.
        std::vector<Mark> marks;
        std::map<std::string, int> anchors;
        // The source line shown at a text location: none without marks; the first mark's line
        // before it; else the line of the last mark at or before the location.
        std::optional<std::int64_t> line(int location) const;
    };

    // The object type of an image in the text; its format carries the image and its size.
    static constexpr int imageObjectType = QTextFormat::UserObject + 39;
    static constexpr int imageProperty = QTextFormat::UserProperty + 39;
    // The least width an image is fitted to.
    static constexpr double leastImageWidth = 16;
    static constexpr std::array<double, 6> headingScale = {1.7, 1.4, 1.2, 1.05, 1.0, 0.9};

    MarkdownPreviewText(EditorPalette palette, double size, std::optional<std::filesystem::path> folder,
                        std::map<std::string, QImage> images);

    // The document comes with its layout off (QTextDocument::isLayoutEnabled): whoever shows it
    // turns it on once the view has given it its width, so it is laid out once, from the top.
    Output build(const MarkdownPreview& preview) const;
    // The same for the first `blocks` top-level blocks alone: the opening of the whole document,
    // with its text, marks and anchors, laid out as it is as far as the opening goes.
    Output build(const MarkdownPreview& preview, std::size_t blocks) const;
    // The top-level blocks from `first` up to `blocks` alone: a part from the middle of the
    // document, its marks and anchors those of its own text.
    Output build(const MarkdownPreview& preview, std::size_t first, std::size_t blocks) const;
    // How many top-level blocks from the start reach past source line `from` by `lines` lines
    // of their own (blank lines between blocks count for nothing).
    static std::size_t blocksReaching(const MarkdownPreview& preview, std::int64_t from, std::int64_t lines);
    // The first of the top-level blocks that reach `lines` lines of their own above source line
    // `from`, or the first block: where a part of the document around that line starts.
    static std::size_t blockAbove(const MarkdownPreview& preview, std::int64_t from, std::int64_t lines);
    // What shows in place of a document over the size limit.
    std::shared_ptr<QTextDocument> tooLong() const;
    static constexpr const char* tooLongText =
        "This file is too long to preview. Its source is in the editor: Ctrl+Alt+Shift+V.";

    // The body size: one point over the base size.
    double bodySize() const { return size + 1; }
    QFont headingFont(std::int64_t level) const;
    // What links look like: the palette's link colour, underlined.
    QTextCharFormat linkFormat() const;
    QColor ruleColor() const;
    QColor quoteBarColor() const;
    QColor codeShade() const;

    // The size an image of natural size `natural` is drawn at in a line `lineWidth` wide with that
    // padding on each side: never enlarged, proportions kept, whole points.
    static QSizeF fitted(QSizeF natural, double lineWidth, double padding);

    EditorPalette palette;
    double size = 13;
    std::optional<std::filesystem::path> folder;
    std::map<std::string, QImage> images;
};

// Installs the drawing of preview images in a document (build() does it for its own).
void installPreviewImages(QTextDocument& document);

}  // namespace kestrow
