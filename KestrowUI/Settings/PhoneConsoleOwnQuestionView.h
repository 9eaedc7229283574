#pragma once

#include "KestrowCore/Launching/StartupQuestionScreen.h"

#include <QWidget>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;

namespace kestrow {

class PhoneConsole;

// The startup question of the console's own Claude Code session, answered from the desk: a callout
// line saying who asks, the menu's words, then a small button per choice, or a checkbox per option
// with the confirming button and "Reject All". The checks start from the menu's ticks each time the
// view comes on screen and otherwise change only by the person's clicks. Main thread.
class PhoneConsoleOwnQuestionView final : public QWidget {
    Q_OBJECT

public:
    PhoneConsoleOwnQuestionView(std::shared_ptr<PhoneConsole> phone, StartupMenu menu, QWidget* parent = nullptr);

    static constexpr const char* asks = "Claude Code asks, before the console can start:";
    static constexpr int spacing = 6;
    // The checkbox question's confirming button: the menu's own confirming line, else "Confirm".
    static std::string confirmTitle(const StartupMenu& menu);

    const StartupMenu& menu() const { return menu_; }
    // The labels checked now.
    std::set<std::string> ticked() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addChoices();
    void addCheckboxes();
    void checkFromTheMenu();

    std::shared_ptr<PhoneConsole> phone_;
    StartupMenu menu_;
    std::vector<std::pair<QCheckBox*, std::string>> boxes_;
};

}  // namespace kestrow
