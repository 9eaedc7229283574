#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/TerminalTheme.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QToolButton;

namespace kestrow {

class ShellsHost;

// One tab of a session's shell terminals: a click brings the shell to the front and gives it the
// keyboard; the close button, shown on the front tab and while the pointer is over a tab, closes
// the shell (asking first while a program runs in it).
class ShellTab : public QWidget {
public:
    static constexpr int closeSlot = 14;
    static constexpr int cornerRadius = 5;

    ShellTab(std::shared_ptr<ShellsHost> host, ExecutionID shell, std::string title, bool isFront,
             const TerminalTheme& theme, QWidget* parent = nullptr);

    static std::string accessibleTitle(const std::string& title) { return "Terminal " + title; }
    static std::string closeName(const std::string& title) { return "Close " + title; }
    static std::string closeHelp() { return "Close this terminal \u2014 it asks first while something runs in it"; }
    static bool showsClose(bool isFront, bool isHovering) { return isFront || isHovering; }

    const ExecutionID& shell() const { return shell_; }
    bool isFront() const { return isFront_; }
    QToolButton* closeButton() const { return close_; }

    // What a click on the tab does.
    void choose();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showClose();

    std::shared_ptr<ShellsHost> host_;
    ExecutionID shell_;
    bool isFront_;
    TerminalTheme theme_;
    bool isHovering_ = false;
    QLabel* label_ = nullptr;
    QToolButton* close_ = nullptr;
};

}  // namespace kestrow
