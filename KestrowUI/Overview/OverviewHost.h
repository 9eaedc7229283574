#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Overview/OverviewCard.h"
#include "KestrowUI/Overview/OverviewCardSize.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What the overview screen needs of its window: the cards and their size, whether the person
// asked for the overview, and the window's operations. Reads are observable through the
// window's model. Main thread only.
class OverviewHost {
public:
    virtual ~OverviewHost() = default;

    virtual std::vector<OverviewCard> cards() const = 0;
    virtual OverviewCardSize cardSize() const = 0;
    virtual bool overviewAsked() const = 0;
    // The person's ask that the grid take the keyboard, with the act it answers; handed on once.
    virtual std::optional<KeyboardAsk<>> overviewToFocus() const = 0;
    virtual void overviewTookFocus() = 0;
    // The screen came on screen, or left it.
    virtual void startOverview() = 0;
    virtual void stopOverview() = 0;
    virtual void open(const SessionSummary& session) = 0;
    virtual void setCardSize(OverviewCardSize size) = 0;
    virtual void leaveOverview() = 0;
    // How the window words a machine's transcript that is not copied here yet, when it says.
    virtual std::optional<std::string> copyWords(const MachineID& machine) const = 0;
    virtual Date now() const = 0;
};

}  // namespace kestrow
