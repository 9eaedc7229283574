#pragma once

#include <QLabel>
#include <QString>

namespace kestrow {

// A one-line label of plain text (a path) that shortens its text in the middle with "…" to the
// width it is given, so that both the start and the end (a program's name) stay in view; its
// tooltip and accessible name hold the whole text. It asks for no more width than a few
// characters, so a narrow pane never cuts what stands beside it; given room, it asks for its whole
// text. A label that reads from its start (a key hint's words) shortens at its end instead.
// Main thread.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    // The least room in which a cut text still reads as something: the ellipsis and four of its
    // characters (the last four when it is cut at its head), or the whole text when that is less.
    static int leastReadable(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode);

    // `text` cut with one "…" to `room` pixels, as the label shows it: where the cut meets an
    // ellipsis of the text's own, the two are one.
    static QString elidedOnce(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int room);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
    Qt::TextElideMode mode_;
};

}  // namespace kestrow
