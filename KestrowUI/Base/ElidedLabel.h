#pragma once

#include <QLabel>
#include <QString>

namespace kestrow {

// A one-line label of plain text (a path) that shortens its text in the middle with "…" to the
// width it is given, so that both the start and the end (a program's name) stay in view; its
// tooltip and accessible name hold the whole text. It asks for no more width than a few
// characters, so a narrow pane never cuts what stands beside it. Main thread.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
};

}  // namespace kestrow
