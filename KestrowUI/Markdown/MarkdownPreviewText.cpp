#include "KestrowUI/Markdown/MarkdownPreviewText.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Markdown/FittedImageCell.h"
#include "KestrowUI/Markdown/PreviewBoxes.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <variant>

namespace kestrow {

namespace {

using Preview = MarkdownPreview;

// Half away from zero, to a whole point.
double rounded(double value) { return std::round(value); }

QColor colour(const ThemeColor& colour) { return EditorPalette::qColor(colour); }

QFont systemFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    return font;
}

QFont monospacedFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    return font;
}

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isWebSource(const std::string& source) {
    const std::string lower = lowerASCII(source);
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("//");
}


struct Context {
    double indent = 0;
    std::optional<double> spacing;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool muted = false;
    int listDepth = 0;
};

class Builder {
public:
    Builder(const MarkdownPreviewText& style, QTextDocument& document)
        : style_(style), cursor_(&document), body_(style.bodySize()), boxes_(new PreviewBoxes(document)) {}

    MarkdownPreviewText::Output build(const Preview& preview, std::size_t first, std::size_t blocks,
                                      std::shared_ptr<QTextDocument> owned) {
        // Outside an edit block Qt rescans every frame of the document after each insertion, so a
        // long text of thousands of boxes (tables, fences, quotes, heading rules) took minutes;
        // one block for the whole build rescans them once, at its end.
        cursor_.beginEditBlock();
        const Context top;
        const std::size_t count = std::min(blocks, preview.blocks.size());
        for (std::size_t i = first; i < count; ++i) {
            // A build on a worker ends soon once its preview has gone.
            Task::checkCancellation();
            add(preview.blocks[i], top);
        }
        // The text's end takes no spacing below it; an opening's last block keeps its own, as
        // the whole document laid out in its place has it.
        if (count == preview.blocks.size()) setSpacingOfLastParagraph(0);
        if (fresh_ && written_) squash(cursor_);
        setPendingCell();
        cursor_.endEditBlock();
        return {std::move(owned), std::move(marks_), std::move(anchors_)};
    }

private:
    QColor textColour(const Context& context) const {
        return colour(context.muted ? style_.palette.muted : style_.palette.foreground);
    }

    // Kept, as the character formats are, so that a format Qt has already seen is not built and
    // hashed again for every paragraph.
    const QTextBlockFormat& paragraphFormat(const Context& context) {
        const double spacing = context.spacing.value_or(rounded(0.75 * body_));
        auto [found, made] = paragraphFormats_.try_emplace({context.indent, spacing, int(context.alignment)});
        if (made) {
            QTextBlockFormat& format = found->second;
            format.setLeftMargin(context.indent);
            format.setTextIndent(0);
            format.setBottomMargin(spacing);
            format.setTopMargin(0);
            format.setLineHeight(112, QTextBlockFormat::ProportionalHeight);
            format.setAlignment(context.alignment);
        }
        return found->second;
    }

    // Formats are made once per look and reused: setting a font on a format sets a dozen
    // properties, and a long text asks for the same few looks a hundred thousand times.
    const QTextCharFormat& charFormat(const QFont& font, const QColor& colour) {
        auto [found, made] = charFormats_.try_emplace({font, colour.rgba()});
        if (made) {
            found->second.setFont(font);
            found->second.setForeground(colour);
        }
        return found->second;
    }

    const QFont& bodyFont(double points) {
        auto [found, made] = bodyFonts_.try_emplace(points);
        if (made) found->second = systemFont(points);
        return found->second;
    }

    // Kept per level: the system's font is asked for anew each time it is made.
    const QFont& headingFont(std::int64_t level) {
        auto [found, made] = headingFonts_.try_emplace(level);
        if (made) found->second = style_.headingFont(level);
        return found->second;
    }

    const QFont& codeFont(double points) {
        auto [found, made] = codeFonts_.try_emplace(points);
        if (made) found->second = monospacedFont(points);
        return found->second;
    }

    // An empty block Qt keeps before a table at the start of a frame takes no room. Its character
    // format is merged, never set: at the start of a cell it carries the cell's own format.
    void squash(QTextCursor& at) {
        setPendingCell();
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        format.setTopMargin(0);
        format.setBottomMargin(0);
        at.setBlockFormat(format);
        QTextCharFormat tiny;
        tiny.setFontPointSize(1);
        at.mergeBlockCharFormat(tiny);
    }

    void beginBlock(const QTextBlockFormat& given, const QTextCharFormat& chars) {
        // Qt lets the first block's own spacing into the document's margin, and a table's into
        // the block before it: the room above a box there is a block of its own.
        if (!written_ && boxAbove_.value_or(0) > 0) placeRoom();
        const QTextBlockFormat& format = spacedAfterBox(given);
        if (fresh_) {
            cursor_.setBlockFormat(format);
            if (pendingCell_) {
                // The cell's own format and its first line's, given in one change of format
                // rather than two: a change costs as much as a whole short run of text.
                QTextTableCellFormat both = pendingCell_->second;
                both.merge(chars);
                pendingCell_->first.setFormat(both);
                pendingCell_.reset();
            } else {
                cursor_.mergeBlockCharFormat(chars);
            }
        } else {
            cursor_.insertBlock(format, chars);
        }
        fresh_ = false;
        written_ = true;
        last_ = cursor_.block();
        for (const auto& [depth, index] : open_) {
            PreviewBoxes::Box& box = boxes_->levels[depth][index];
            if (box.first >= 0) continue;
            box.first = last_.blockNumber();
            box.above += boxAbove_.value_or(0);
        }
        boxAbove_.reset();
        roomBelowBox_.reset();
    }

    // An empty block as tall as the room the boxes opening here keep above them.
    void placeRoom() {
        QTextBlockFormat room;
        room.setLineHeight(boxAbove_.value_or(0), QTextBlockFormat::FixedHeight);
        room.setTopMargin(0);
        room.setBottomMargin(0);
        boxAbove_ = 0;
        QTextCharFormat tiny;
        tiny.setFontPointSize(1);
        beginBlock(room, tiny);
    }

    // The room above a block where a box opened or closed just before it. A box keeps the room
    // above it and below it as the boxes the text has always been laid out in did: the block
    // before a box and the one after it lose their own spacing there, and two boxes in a row keep
    // both (block margins alone would overlap).
    const QTextBlockFormat& spacedAfterBox(const QTextBlockFormat& format) {
        if (!boxAbove_ && !roomBelowBox_) return format;
        spaced_ = format;
        spaced_.setTopMargin(boxAbove_.value_or(0));
        return spaced_;
    }

    // A box around the blocks added until closeBox(), `above` below the text before it and
    // `padding` above its first block, which is the next one begun. Only quotes and rules are
    // painted: code keeps its room alone.
    void openBox(double above, double padding, std::optional<PreviewBoxes::Box> painted = std::nullopt) {
        double room = above;
        if (!boxAbove_ && written_ && last_.isValid()) {
            // The block before keeps none of its own spacing, but what a box ending there leaves.
            room += roomBelowBox_.value_or(0);
            setBottomMargin(last_, 0);
        }
        boxAbove_ = boxAbove_.value_or(0) + room + padding;
        roomBelowBox_.reset();
        opened_.push_back(painted.has_value());
        if (!painted) return;
        const std::size_t depth = open_.size();
        if (boxes_->levels.size() <= depth) boxes_->levels.resize(depth + 1);
        painted->first = -1;
        // Less what the boxes opening inside it before its first block add (see beginBlock).
        painted->above = -*boxAbove_;
        boxes_->levels[depth].push_back(*painted);
        open_.emplace_back(depth, boxes_->levels[depth].size() - 1);
    }

    // Closes the innermost box: `padding` below its last block inside it, then `below` outside.
    // A painted box that holds no block is dropped: there is nothing to paint it around.
    void closeBox(double padding, double below) {
        const bool painted = opened_.back();
        opened_.pop_back();
        // A box closing just before this one ends inside it.
        const double inside = roomBelowBox_.value_or(0) + padding;
        if (last_.isValid()) setBottomMargin(last_, inside + below);
        roomBelowBox_ = inside + below;
        if (!painted) return;
        const auto [depth, index] = open_.back();
        open_.pop_back();
        PreviewBoxes::Box& box = boxes_->levels[depth][index];
        if (box.first < 0) {
            boxes_->levels[depth].pop_back();
            return;
        }
        box.last = last_.blockNumber();
        box.below = inside;
    }

    // The cell's format is given with its first line's (beginBlock), or alone before anything
    // else changes the cell's first block.
    void setCell(const QTextTableCell& cell, const QTextTableCellFormat& format) {
        setPendingCell();
        pendingCell_.emplace(cell, format);
    }

    void setPendingCell() {
        if (!pendingCell_) return;
        pendingCell_->first.setFormat(pendingCell_->second);
        pendingCell_.reset();
    }

    void leave(QTextTable* table) {
        setPendingCell();
        cursor_.setPosition(table->lastPosition() + 1);
        fresh_ = true;
    }

    void mark(std::int64_t line) {
        const int at = cursor_.position();
        if (!marks_.empty() && marks_.back().location == at) return;
        marks_.push_back({line, at});
    }

    void add(const Preview::Block& block, const Context& context) {
        std::visit([&](const auto& kind) { add(kind, block.lines, context); }, block.kind);
    }

    void add(const Preview::Paragraph& paragraph, Preview::Lines lines, const Context& context) {
        const QFont& font = bodyFont(body_);
        beginBlock(paragraphFormat(context), charFormat(font, textColour(context)));
        mark(lines.first);
        runs(paragraph.runs, font, textColour(context));
    }

    void add(const Preview::Heading& heading, Preview::Lines lines, const Context& context) {
        const std::int64_t level = std::clamp<std::int64_t>(heading.level, 1, 6);
        const QFont& font = headingFont(level);
        const QColor colour = level == 6 || context.muted ? kestrow::colour(style_.palette.muted) : kestrow::colour(style_.palette.foreground);
        QTextBlockFormat format = paragraphFormat(context);
        format.setBottomMargin(rounded(0.5 * body_));
        format.setTopMargin(!written_ ? 0 : rounded((level < 3 ? 1.1 : 0.8) * body_));
        const bool ruled = level < 3;
        if (ruled) {
            // The rule lies on the edge of the room below the heading, across it.
            openBox(format.topMargin(), 0,
                    PreviewBoxes::Box{.kind = PreviewBoxes::Kind::rule, .left = context.indent, .padding = rounded(0.3 * body_),
                                      .width = 1, .colour = style_.ruleColor().rgba()});
        }
        beginBlock(format, charFormat(font, colour));
        mark(lines.first);
        if (!anchors_.contains(heading.anchor)) anchors_[heading.anchor] = cursor_.position();
        runs(heading.runs, font, colour);
        if (ruled) closeBox(rounded(0.3 * body_) + 1, rounded(0.6 * body_));
    }

    void add(const Preview::Code& code, Preview::Lines lines, const Context& context) {
        const std::int64_t count = std::int64_t(std::count(code.text.begin(), code.text.end(), '\n')) + 1;
        const bool fenced = count < lines.last - lines.first + 1;
        this->code(code.text, lines.first + (fenced ? 1 : 0), colour(style_.palette.foreground), context);
    }

    void add(const Preview::HTML& html, Preview::Lines lines, const Context& context) {
        code(html.text, lines.first, colour(style_.palette.muted), context);
    }

    void add(const Preview::FrontMatter& front, Preview::Lines lines, const Context& context) {
        code(front.text, lines.first + 1, colour(style_.palette.muted), context);
    }

    void code(const std::string& text, std::int64_t firstLine, const QColor& colour, const Context& context) {
        const double padding = rounded(0.7 * body_);
        openBox(0, padding);
        QTextBlockFormat format;
        format.setLeftMargin(context.indent + padding);
        format.setRightMargin(padding);
        const QTextCharFormat chars = charFormat(codeFont(rounded(0.88 * body_)), colour);
        std::size_t start = 0;
        for (std::int64_t line = firstLine;; ++line) {
            const std::size_t end = text.find('\n', start);
            beginBlock(format, chars);
            mark(line);
            const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!piece.empty()) cursor_.insertText(QString::fromStdString(piece), chars);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        closeBox(padding, rounded(0.75 * body_));
    }

    void add(const Preview::Quote& quote, Preview::Lines, const Context& context) {
        const double bar = std::max(rounded(0.22 * body_), 3.0);
        openBox(0, 0, PreviewBoxes::Box{.kind = PreviewBoxes::Kind::quote, .left = context.indent, .width = bar,
                                        .colour = style_.quoteBarColor().rgba()});
        Context inner = context;
        // Half a pixel past the bar and its padding, where the quoted text has always stood.
        inner.indent = context.indent + bar + rounded(0.9 * body_) + 0.5;
        inner.muted = true;
        for (const Preview::Block& child : quote.blocks) add(child, inner);
        closeBox(0, rounded(0.75 * body_));
    }

    void add(const Preview::List& list, Preview::Lines, const Context& context) {
        const QFont font = bodyFont(body_);
        const bool ordered = list.start.has_value();
        std::vector<QString> markers;
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            if (ordered) {
                markers.push_back(QString::number(*list.start + std::int64_t(i)) + ".");
            } else {
                markers.push_back(context.listDepth == 0 ? QStringLiteral("\u2022")
                                  : context.listDepth == 1 ? QStringLiteral("\u25E6")
                                                           : QStringLiteral("\u25AA"));
            }
        }
        double widest = 0.9 * body_;
        for (const QString& marker : markers) widest = std::max(widest, markerWidth(marker, font));
        const double column = std::ceil(widest);
        const double markerEnd = context.indent + column;
        const double textStart = markerEnd + rounded(0.5 * body_);
        const double itemSpacing = rounded(0.25 * body_);
        QList<QTextOption::Tab> tabs;
        if (ordered) {
            tabs.append(QTextOption::Tab(markerEnd, QTextOption::RightTab));
        } else {
            tabs.append(QTextOption::Tab((context.indent + markerEnd) / 2, QTextOption::CenterTab));
        }
        tabs.append(QTextOption::Tab(textStart, QTextOption::LeftTab));
        const QColor colour = textColour(context);
        QTextBlockFormat format = paragraphFormat(context);
        format.setLeftMargin(textStart);
        format.setTextIndent(context.indent - textStart);
        format.setBottomMargin(itemSpacing);
        format.setTabPositions(tabs);
        Context inner = context;
        inner.indent = textStart;
        inner.spacing = itemSpacing;
        inner.listDepth = context.listDepth + 1;
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const Preview::Item& item = list.items[i];
            beginBlock(format, charFormat(font, colour));
            const auto* paragraph = item.blocks.empty() ? nullptr : std::get_if<Preview::Paragraph>(&item.blocks.front().kind);
            if (!item.blocks.empty()) mark(item.blocks.front().lines.first);
            cursor_.insertText(QStringLiteral("\t"), QTextCharFormat());
            if (item.checked) {
                cursor_.insertText(*item.checked ? QStringLiteral("\u2611") : QStringLiteral("\u2610"),
                                   charFormat(font, *item.checked ? kestrow::colour(style_.palette.link) : kestrow::colour(style_.palette.muted)));
                cursor_.insertText(QStringLiteral("\t"), charFormat(font, colour));
            } else {
                // The marker and the tab after it in one insertion, as they look alike.
                cursor_.insertText(markers[i] + u'\t', charFormat(font, colour));
            }
            if (paragraph) runs(paragraph->runs, font, colour);
            for (std::size_t b = paragraph ? 1 : 0; b < item.blocks.size(); ++b) add(item.blocks[b], inner);
        }
        setSpacingOfLastParagraph(context.spacing.value_or(rounded(0.75 * body_)));
    }

    // Measured once per marker: a long text has thousands of lists, mostly of the same few
    // markers, and measuring shapes the text each time. Markers are always in the body font.
    double markerWidth(const QString& marker, const QFont& font) {
        auto [found, made] = markerWidths_.try_emplace(marker);
        if (made) found->second = QFontMetricsF(font).horizontalAdvance(marker);
        return found->second;
    }

    void add(const Preview::Table& table, Preview::Lines lines, const Context& context) {
        const int columns = std::max<int>(1, int(table.alignments.size()));
        const int rows = 1 + int(table.rows.size());
        QTextTableFormat format;
        format.setLeftMargin(context.indent);
        format.setBorder(0);
        format.setBorderCollapse(true);
        format.setCellPadding(0);
        format.setCellSpacing(0);
        if (boxAbove_ || roomBelowBox_) {
            // A table goes in before the empty block the cursor is in: the room stays above it.
            placeRoom();
            cursor_.insertBlock();
            fresh_ = true;
        }
        if (fresh_ && written_) squash(cursor_);
        QTextTable* made = cursor_.insertTable(rows, columns, format);
        written_ = true;
        const QColor colour = textColour(context);
        // The cells are looked up once, before any is written: a table looks its cells up again
        // after each change, which made every lookup cost the whole table.
        std::vector<QTextTableCell> madeCells;
        madeCells.reserve(std::size_t(rows * columns));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) madeCells.push_back(made->cellAt(r, c));
        }
        QTextTableCellFormat bodyCell;
        bodyCell.setBorder(1);
        bodyCell.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        bodyCell.setBorderBrush(style_.ruleColor());
        bodyCell.setTopPadding(rounded(0.35 * body_));
        bodyCell.setBottomPadding(rounded(0.35 * body_));
        bodyCell.setLeftPadding(rounded(0.6 * body_));
        bodyCell.setRightPadding(rounded(0.6 * body_));
        QTextTableCellFormat headCell = bodyCell;
        headCell.setBackground(style_.codeShade());
        for (int r = 0; r < rows; ++r) {
            const std::vector<Preview::Runs>& cells = r == 0 ? table.head : table.rows[std::size_t(r - 1)];
            for (int c = 0; c < columns; ++c) {
                QTextTableCell& cell = madeCells[std::size_t(r * columns + c)];
                setCell(cell, r == 0 ? headCell : bodyCell);
                cursor_ = cell.firstCursorPosition();
                fresh_ = true;
                QTextBlockFormat block;
                block.setLineHeight(112, QTextBlockFormat::ProportionalHeight);
                const auto alignment = std::size_t(c) < table.alignments.size() ? table.alignments[std::size_t(c)] : std::nullopt;
                block.setAlignment(alignment == Preview::Table::Alignment::center  ? Qt::AlignHCenter
                                   : alignment == Preview::Table::Alignment::right ? Qt::AlignRight
                                                                                   : Qt::AlignLeft);
                QFont font = bodyFont(body_);
                if (r == 0) font.setWeight(QFont::DemiBold);
                beginBlock(block, charFormat(font, colour));
                if (r == 0 && c == 0) mark(lines.first);
                if (std::size_t(c) < cells.size()) runs(cells[std::size_t(c)], font, colour);
            }
        }
        leave(made);
        QTextBlockFormat spacer = paragraphFormat(context);
        spacer.setBottomMargin(0);
        spacer.setLineHeight(rounded(0.75 * body_), QTextBlockFormat::FixedHeight);
        beginBlock(spacer, charFormat(bodyFont(2), colour));
    }

    void add(const Preview::Rule&, Preview::Lines lines, const Context& context) {
        openBox(0, 0, PreviewBoxes::Box{.kind = PreviewBoxes::Kind::rule, .left = context.indent, .padding = 1, .width = 1,
                                        .colour = style_.ruleColor().rgba()});
        QTextBlockFormat format = paragraphFormat(context);
        format.setLineHeight(4, QTextBlockFormat::FixedHeight);
        const QTextCharFormat chars = charFormat(bodyFont(2), textColour(context));
        beginBlock(format, chars);
        mark(lines.first);
        cursor_.insertText(QStringLiteral("\u200B"), chars);
        closeBox(2, rounded(0.75 * body_));
    }

    void runs(const Preview::Runs& runs, const QFont& font, const QColor& colour) {
        for (const Preview::Run& run : runs) this->run(run, font, colour);
    }

    void run(const Preview::Run& run, const QFont& font, const QColor& colour) {
        if (run.image) {
            image(*run.image, run.text, run.link, font);
            return;
        }
        const QString text = QString::fromStdString(run.text);
        const QTextCharFormat& look = runFormat(run.style, font, colour);
        if (!run.link) {
            cursor_.insertText(text, look);
            return;
        }
        QTextCharFormat format = look;
        linked(format, *run.link);
        cursor_.insertText(text, format);
    }

    // The look of a run of that style in a block of that font and colour, links aside.
    const QTextCharFormat& runFormat(Preview::Style style, const QFont& font, const QColor& colour) {
        auto [found, made] = runFormats_.try_emplace({font, style.rawValue, colour.rgba()});
        if (!made) return found->second;
        QFont shown = font;
        if (style.contains(Preview::Style::code) || style.contains(Preview::Style::html)) {
            shown = codeFont(rounded(0.88 * font.pointSizeF()));
        }
        if (style.contains(Preview::Style::strong)) shown.setBold(true);
        if (style.contains(Preview::Style::emphasis)) shown.setItalic(true);
        QTextCharFormat format = charFormat(shown, style.contains(Preview::Style::html) ? kestrow::colour(style_.palette.muted) : colour);
        if (style.contains(Preview::Style::code)) format.setBackground(style_.codeShade());
        if (style.contains(Preview::Style::strikethrough)) format.setFontStrikeOut(true);
        found->second = format;
        return found->second;
    }

    void linked(QTextCharFormat& format, const std::string& link) const {
        const QTextCharFormat look = style_.linkFormat();
        format.merge(look);
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(link));
        format.setToolTip(QString::fromStdString(link));
    }

    void image(const Preview::Image& image, const std::string& description, const std::optional<std::string>& link,
               const QFont& font) {
        const auto found = style_.images.find(image.source);
        if (found != style_.images.end() && !found->second.isNull()) {
            QTextImageFormat format;
            format.setObjectType(MarkdownPreviewText::imageObjectType);
            format.setProperty(MarkdownPreviewText::imageProperty, found->second);
            const std::string tip = image.title ? *image.title : description;
            if (!tip.empty()) format.setToolTip(QString::fromStdString(tip));
            if (link) {
                format.setAnchor(true);
                format.setAnchorHref(QString::fromStdString(*link));
            }
            cursor_.insertText(QString(QChar::ObjectReplacementCharacter), format);
            return;
        }
        // No photo symbol here: the placeholder is its label alone.
        const std::string label = description.empty() ? FilePathText::name(image.source) : description;
        QTextCharFormat format = charFormat(font, colour(style_.palette.muted));
        format.setToolTip(QString::fromStdString(image.source));
        const std::optional<std::string> target = link ? link : isWebSource(image.source) ? std::optional(image.source) : std::nullopt;
        if (target) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(*target));
        }
        cursor_.insertText(QString::fromStdString(label), format);
    }

    // Where a box closed after the last paragraph, the room below it stays the box's own.
    void setSpacingOfLastParagraph(double spacing) {
        if (!last_.isValid() || roomBelowBox_) return;
        setBottomMargin(last_, spacing);
    }

    static void setBottomMargin(const QTextBlock& block, double spacing) {
        QTextCursor at(block);
        QTextBlockFormat format = at.blockFormat();
        if (format.bottomMargin() == spacing) return;
        format.setBottomMargin(spacing);
        at.setBlockFormat(format);
    }

    const MarkdownPreviewText& style_;
    QTextCursor cursor_;
    double body_;
    // Owned by the document.
    PreviewBoxes* boxes_;
    // The boxes open around the blocks being added, outermost first: their depth and place there.
    std::vector<std::pair<std::size_t, std::size_t>> open_;
    // Of every box open, whether it is painted (then it is in open_ too).
    std::vector<bool> opened_;
    // The room above the next block, where boxes have opened since the last one.
    std::optional<double> boxAbove_;
    // The room a box has left below the last block, where it closed after it.
    std::optional<double> roomBelowBox_;
    QTextBlockFormat spaced_;
    std::vector<MarkdownPreviewText::Mark> marks_;
    std::map<std::string, int> anchors_;
    std::map<std::tuple<double, double, int>, QTextBlockFormat> paragraphFormats_;
    std::map<std::pair<QFont, QRgb>, QTextCharFormat> charFormats_;
    std::map<std::tuple<QFont, std::int64_t, QRgb>, QTextCharFormat> runFormats_;
    std::map<double, QFont> bodyFonts_;
    std::map<double, QFont> codeFonts_;
    std::map<QString, double> markerWidths_;
    std::map<std::int64_t, QFont> headingFonts_;
    // A cell whose format is not given yet.
    std::optional<std::pair<QTextTableCell, QTextTableCellFormat>> pendingCell_;
    // The cursor's block is empty and holds nothing yet.
    bool fresh_ = true;
    bool written_ = false;
    QTextBlock last_;
};

}  // namespace

void installPreviewImages(QTextDocument& document) {
    auto* handler = new FittedImageCell(&document);
    document.documentLayout()->registerHandler(MarkdownPreviewText::imageObjectType, handler);
}

MarkdownPreviewText::MarkdownPreviewText(EditorPalette palette, double size, std::optional<std::filesystem::path> folder,
                                         std::map<std::string, QImage> images)
    : palette(std::move(palette)), size(size), folder(std::move(folder)), images(std::move(images)) {}

std::optional<std::int64_t> MarkdownPreviewText::Output::line(int location) const {
    if (marks.empty()) return std::nullopt;
    const auto after = std::upper_bound(marks.begin(), marks.end(), location,
                                        [](int at, const Mark& mark) { return at < mark.location; });
    return after == marks.begin() ? marks.front().line : std::prev(after)->line;
}

MarkdownPreviewText::Output MarkdownPreviewText::build(const MarkdownPreview& preview) const {
    return build(preview, preview.blocks.size());
}

MarkdownPreviewText::Output MarkdownPreviewText::build(const MarkdownPreview& preview, std::size_t blocks) const {
    return build(preview, 0, blocks);
}

MarkdownPreviewText::Output MarkdownPreviewText::build(const MarkdownPreview& preview, std::size_t first, std::size_t blocks) const {
    auto document = std::make_shared<QTextDocument>();
    document->setUndoRedoEnabled(false);
    // Laid out here, at no width, the document would be laid out whole once at the end of the
    // build and again for each later change of its frame, only to be laid out anew at the
    // view's width: most of the time a long text took.
    document->setLayoutEnabled(false);
    installPreviewImages(*document);
    Builder builder(*this, *document);
    return builder.build(preview, first, blocks, document);
}

std::size_t MarkdownPreviewText::blocksReaching(const MarkdownPreview& preview, std::int64_t from, std::int64_t lines) {
    std::int64_t reached = 0;
    std::size_t count = 0;
    for (const MarkdownPreview::Block& block : preview.blocks) {
        if (reached >= lines) break;
        ++count;
        if (block.lines.last < from) continue;
        reached += block.lines.last - std::max(block.lines.first, from) + 1;
    }
    return count;
}

std::size_t MarkdownPreviewText::blockAbove(const MarkdownPreview& preview, std::int64_t from, std::int64_t lines) {
    std::size_t at = 0;
    while (at < preview.blocks.size() && preview.blocks[at].lines.last < from) ++at;
    std::int64_t reached = 0;
    while (at > 0 && reached < lines) {
        --at;
        const MarkdownPreview::Block& block = preview.blocks[at];
        reached += std::min(block.lines.last, from - 1) - block.lines.first + 1;
    }
    return at;
}

std::shared_ptr<QTextDocument> MarkdownPreviewText::tooLong() const {
    auto document = std::make_shared<QTextDocument>();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document.get());
    QTextCharFormat format;
    format.setFont(systemFont(bodySize()));
    format.setForeground(colour(palette.muted));
    cursor.insertText(QString::fromUtf8(tooLongText), format);
    return document;
}

QFont MarkdownPreviewText::headingFont(std::int64_t level) const {
    const std::size_t index = std::size_t(std::clamp<std::int64_t>(level, 1, 6) - 1);
    QFont font = systemFont(rounded(bodySize() * headingScale[index]));
    font.setWeight(index < 2 ? QFont::Bold : QFont::DemiBold);
    return font;
}

QTextCharFormat MarkdownPreviewText::linkFormat() const {
    QTextCharFormat format;
    format.setForeground(colour(palette.link));
    format.setFontUnderline(true);
    return format;
}

QColor MarkdownPreviewText::ruleColor() const {
    return colour(palette.background.blended(palette.isDark ? 0.28 : 0.2, palette.foreground));
}

QColor MarkdownPreviewText::quoteBarColor() const {
    return colour(palette.background.blended(palette.isDark ? 0.4 : 0.3, palette.foreground));
}

QColor MarkdownPreviewText::codeShade() const {
    return colour(palette.background.blended(palette.isDark ? 0.08 : 0.05, palette.foreground));
}

QSizeF MarkdownPreviewText::fitted(QSizeF natural, double lineWidth, double padding) {
    if (natural.width() <= 0 || natural.height() <= 0) return {};
    const double available = std::max(lineWidth - 2 * padding, leastImageWidth);
    const double scale = std::min(1.0, available / natural.width());
    return {std::floor(natural.width() * scale), std::floor(natural.height() * scale)};
}

}  // namespace kestrow
