#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace kestrow {

// The one-time note at the top of the Projects section after the former favourite folders
// became projects, with a "Got it" that dismisses it for good.
class FavoritesBecameProjectsNote : public QWidget {
public:
    static std::string title(int count);
    static constexpr const char* explanation =
        "Each still shows the sessions started in its folder. A project can also hold sessions from other "
        "folders, added from a session's menu.";

    explicit FavoritesBecameProjectsNote(QWidget* parent = nullptr);

    void setCount(int count);
    QLabel& titleLabel() const { return *title_; }
    QPushButton& gotIt() const { return *gotIt_; }
    std::function<void()> onDismiss;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QPushButton* gotIt_;
};

}  // namespace kestrow
