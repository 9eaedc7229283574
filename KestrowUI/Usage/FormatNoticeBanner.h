#pragma once

#include "KestrowModel/FormatNotice.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QPushButton;

namespace kestrow {

// One format notice across the workspace: what of an agent's writing the application cannot make
// sense of, what the person loses meanwhile, and a Dismiss that hides it until the agent is
// updated.
class FormatNoticeBanner : public QWidget {
    Q_OBJECT

public:
    // `machine`: the display name of the machine the notice is about; none for this computer.
    FormatNoticeBanner(FormatNotice notice, std::optional<std::string> machine, std::function<void()> dismiss,
                       QWidget* parent = nullptr);

    static std::string title(const FormatNotice& notice, const std::optional<std::string>& machine);
    static std::string detail(const FormatNotice& notice);
    static std::string dismissHelp(const FormatNotice& notice, const std::optional<std::string>& machine);

    QPushButton& dismissButton() const { return *dismiss_; }

private:
    QPushButton* dismiss_;
};

}  // namespace kestrow
