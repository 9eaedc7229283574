#pragma once

#include <QFont>
#include <QLabel>
#include <QTextLayout>

#include <array>
#include <memory>
#include <optional>

namespace kestrow {

// A label of plain, word-wrapped text that lays its text out once for each width asked for and
// keeps that layout for the sizes and the paint at that width, and at a narrower width that its
// lines still fit. A QLabel lays its text out anew for
// each of its size hints (three widths), every height for a width and every paint, and a layout
// settling asks for several of each: a pane of long help texts spent most of its first paint
// there. Sizes and drawing are the label's own, pixel for
// pixel; a label that is not plain wrapped text in the simple case (a margin, an indent, a frame,
// rich text, a right-to-left text) does what QLabel does, and so does the painting of a disabled
// one. Main thread.
class WrappedText final : public QLabel {
public:
    explicit WrappedText(const QString& text, QWidget* parent = nullptr);
    ~WrappedText() override;

    // The width the label's layout gives it, told before it is first measured: its size hint is
    // then its text laid out at that width, which the height for that width and the paint take
    // up, so the text is laid out once. (QLabel's hint lays the text out at about 80 characters,
    // and a short text at half and a quarter of that again.) A layout that gives the label its
    // full width places it as it would at QLabel's hint; 0 or less goes back to QLabel's hint.
    void setLaidWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text laid out at a line width, as QPainter lays out a wrapped text: its lines' widest
    // natural width and their height; its widest word and the height it takes on one line.
    struct Laid {
        int lineWidth = -1;
        qreal width = 0;
        qreal height = 0;
        qreal widestWord = 0;
        qreal oneLineHeight = 0;
        // Shared by the narrower widths whose lines break where this width's do.
        std::shared_ptr<QTextLayout> layout;
    };

    bool handlesItself() const;
    // Forgets every layout when the text or the font changed.
    void followTextAndFont() const;
    const Laid& laidAt(int lineWidth) const;
    // A layout at a wider width whose lines all fit in this one: the lines break where they did.
    std::optional<Laid> sameLinesAt(int lineWidth) const;
    Laid layOut(int lineWidth) const;
    // QLabel's size of its text at a width; -1 for its preferred width.
    QSize sizeForWidth(int width) const;
    QSize withMargins(QSize text) const;

    mutable QString laidText_;
    mutable QFont laidFont_;
    // A text QPainter would rewrite before laying it out, or one right to left: left to QLabel.
    mutable bool textRefused_ = false;
    // How far past its advance a line's last glyph may reach, which the line breaking counts:
    // a line fits a narrower width only with this to spare.
    mutable qreal lineEndSlack_ = 0;
    // The widths asked for last, each with its layout; a paint draws the one of its width.
    mutable std::array<Laid, 4> laid_{};
    mutable std::size_t nextLaid_ = 0;
    int laidWidth_ = 0;
    mutable bool hintsValid_ = false;
    mutable QSizePolicy hintPolicy_;
    mutable QSize sizeHint_;
    mutable QSize minimumSizeHint_;
};

}  // namespace kestrow
