#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace kestrow {

// A word-wrapped label of plain text that reads in at most a number of lines at whatever width it
// is given: a longer text is shortened at the end of its last line with "…", never cut off
// mid-line at the label's foot. Its accessible name is the whole text. Main thread.
class LineLimitedLabel final : public QLabel {
public:
    LineLimitedLabel(int lines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    // `text` as it reads wrapped at `width` in `font` within `lines` lines: unchanged when it
    // fits, else its first lines as they wrap, each ended by a line break, and the last cut at its
    // end with "…". A word-wrapped label given the result at that width shows exactly those lines.
    static QString limited(const QString& text, const QFont& font, int width, int lines);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitHeightToLines();
    void showWithinLines();

    int lines_;
    QString fullText_;
};

}  // namespace kestrow
