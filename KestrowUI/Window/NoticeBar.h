#pragma once

#include "KestrowUI/Base/LineLimitedLabel.h"

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;

namespace kestrow {

// A thin full-width bar at the top of the workspace column: a symbol, the caller's message
// (shown as it is, wrapping up to a few lines) and the caller's controls. The bars hold no state
// and read no model; dismissing one only runs the caller's action.
class NoticeBar : public QFrame {
    Q_OBJECT

public:
    // The outcome of arranging windows; its close button runs `dismiss`.
    static NoticeBar* arrangement(const std::string& message, std::function<void()> dismiss, QWidget* parent = nullptr);
    // A link that opened nothing, in the same look; its close button runs `dismiss`.
    static NoticeBar* linkNotOpened(const std::string& message, std::function<void()> dismiss, QWidget* parent = nullptr);
    // A notice about the phone console: an "Open Settings…" link when `opensSettings`, then a
    // "Got it" button when `dismiss` is given.
    static NoticeBar* phoneConsole(const std::string& message, bool opensSettings, std::function<void()> dismiss,
                                   std::function<void()> openSettings, QWidget* parent = nullptr);

    LineLimitedLabel* messageLabel() const { return message_; }
    int lineLimit() const { return lineLimit_; }
    // The bar's buttons in order, which accessibility offers as the bar's actions.
    const std::vector<QAbstractButton*>& controls() const { return controls_; }

private:
    NoticeBar(const std::string& symbol, const std::string& message, int lineLimit, QWidget* parent);
    void addControl(QAbstractButton* control);
    void addDismissButton(std::function<void()> dismiss);

    LineLimitedLabel* message_ = nullptr;
    int lineLimit_ = 2;
    std::vector<QAbstractButton*> controls_;
};

}  // namespace kestrow
