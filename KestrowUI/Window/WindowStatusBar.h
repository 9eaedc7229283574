#pragma once

#include "KestrowModel/SessionSummary.h"

#include <QFrame>

#include <optional>
#include <string>

class QLabel;

namespace kestrow {

// The bar under the session in front: its folder, git branch, whether its program runs, and its
// agent. Empty without a session in front.
class WindowStatusBar : public QFrame {
    Q_OBJECT

public:
    enum class RunState { none, running, ended };

    struct Items {
        std::string folder;
        std::string git;
        std::string runState;
        std::string agent;
        bool operator==(const Items&) const = default;
    };

    explicit WindowStatusBar(QWidget* parent = nullptr);
    void show(const Items& items);

    static Items items(const std::optional<SessionSummary>& front, RunState state);

private:
    QLabel* folder_ = nullptr;
    QLabel* git_ = nullptr;
    QLabel* runState_ = nullptr;
    QLabel* agent_ = nullptr;
};

}  // namespace kestrow
