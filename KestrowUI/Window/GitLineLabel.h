#pragma once

#include <QLabel>

namespace kestrow {

// A status bar git item: one line (the branch or a short sentence about git), perhaps followed by
// "Checking…". The bar gives it the room its neighbours leave: it drops "Checking…" first, then
// is cut at its tail with "…", and hides where it would show little more than the ellipsis. Cut, its help holds the
// whole line when it has no help of its own.
class GitLineLabel : public QLabel {
public:
    explicit GitLineLabel(QWidget* parent = nullptr);

    // Shows `line` whole until the bar fits it; an empty line hides the item.
    void showLine(const QString& line, bool checking = false, const QString& help = {});
    bool hasLine() const { return !line_.isEmpty(); }
    // The room the whole item takes, and the least it shows in (the ellipsis and the line's first
    // characters, or less when the line itself is shorter).
    int wholeWidth() const;
    int leastWidth() const;
    // Fits the item into `room`; true when it had to be cut.
    bool fitTo(int room);
    // As narrow as the bar may make it: it never holds the window wider than the bar gives.
    QSize minimumSizeHint() const override;

private:
    QString whole() const;

    QString line_;
    QString help_;
    bool checking_ = false;
};

}  // namespace kestrow
