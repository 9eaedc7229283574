#pragma once

#include <QTextEdit>

#include <functional>

namespace kestrow {

// The preview's text: read-only but selectable and searchable, its text in a reading column
// centred in the view whose width follows the body size. It never opens a link itself: clicks on
// links go to onLink, Escape to onEscape. Undo and redo do nothing here. Main thread only.
class MarkdownPreviewTextView final : public QTextEdit {
public:
    struct Inset {
        double side = 0;
        double top = 0;
        bool operator==(const Inset&) const = default;
    };

    explicit MarkdownPreviewTextView(QWidget* parent = nullptr);

    // The size in points of the body text.
    double bodySize = 14;
    std::function<void(const QString& link)> onLink;
    std::function<void()> onEscape;
    // Room below the text, so that its last lines can be scrolled to the top.
    double tailRoom = 0;

    // The margins of a text of that body size in a view that wide.
    static Inset inset(double bodySize, double width);
    // Sets the document's margins for the current body size and width, when they differ.
    void fitInset();
    // The same for a document not shown yet (a new margin lays the whole document out again,
    // so a document built off the main thread gets its margins there).
    static void fitInset(QTextDocument& document, double bodySize, double width, double tailRoom);
    Inset currentInset() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString pressedLink_;
};

}  // namespace kestrow
