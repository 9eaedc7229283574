#pragma once

#include "KestrowUI/Editor/EditorPalette.h"

#include <QFont>
#include <QWidget>

#include <optional>
#include <vector>

namespace kestrow {

class EditorTextView;

// The numbers of the logical lines beside an editor's text, in its left margin. The line that
// holds the start of the selection is drawn in the text colour, the others muted; the ruler is as
// wide as the count of lines needs (never under three digits). A child of the text view.
class LineNumberRuler final : public QWidget {
public:
    struct Label {
        int number = 0;
        double y = 0;
        double height = 0;
        bool operator==(const Label&) const = default;
    };

    LineNumberRuler(EditorTextView& text, QFont textFont);

    // Width in pixels for `lines` lines beside text of `textFont`.
    static int thickness(int lines, const QFont& textFont);
    static QFont labelFont(const QFont& textFont);
    int thickness() const { return thickness_; }
    void setTextFont(const QFont& font);
    const QFont& textFont() const { return textFont_; }
    void setPalette(const std::optional<EditorPalette>& palette);
    // The numbers shown now, top to bottom: one per logical line, beside its first row.
    std::vector<Label> visibleLabels() const;
    // The line (from 1) that holds the start of the selection.
    int currentLine() const;
    // Fits the width to the count of lines now.
    void refreshWidth();
    // The width for a text of that many lines (a document about to be shown).
    void refreshWidth(int lines);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    friend class EditorTextView;

    EditorTextView& text_;
    QFont textFont_;
    std::optional<EditorPalette> palette_;
    int thickness_ = 0;
};

}  // namespace kestrow
