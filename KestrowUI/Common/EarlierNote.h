#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kestrow {

// The one-time note above the folder list that says where the sessions not used lately went,
// with a "Got it" that dismisses it for good.
class EarlierNote : public QWidget {
public:
    // The look the list's notes share: a rounded card inset in the note, its padding the layout's.
    static QMargins cardMargins();
    static void paintCard(QWidget& note);
    // Lays a note out in that look: its title, its explanation in a quieter line, and a "Got it"
    // that calls `dismiss`.
    struct Card {
        QLabel* title;
        QPushButton* gotIt;
    };
    static Card layOutCard(QWidget& note, const QString& title, const QString& explanation, std::function<void()> dismiss);

    static constexpr const char* title = "Recent Folders shows what you've used lately";
    static constexpr const char* explanation = "The rest is under Earlier, and Settings can turn this off.";

    explicit EarlierNote(QWidget* parent = nullptr);

    QPushButton& gotIt() const { return *gotIt_; }
    std::function<void()> onDismiss;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* gotIt_;
};

}  // namespace kestrow
