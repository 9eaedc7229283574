#pragma once

#include "KestrowModel/FormatNotice.h"
#include "KestrowModel/MachineID.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What the notices at the top of the workspace need of their window: the format notices, the
// outcome of arranging windows, a link that opened nothing and the phone console's notice, each
// with what its close button does. The window's model answers. Main thread only.
class NoticesHost {
public:
    virtual ~NoticesHost() = default;

    virtual std::vector<FormatNotice> formatNotices() const = 0;
    virtual void dismiss(const FormatNotice& notice) = 0;
    // The name a notice's machine is shown by; none when the window does not know it.
    virtual std::optional<std::string> machineName(const std::optional<MachineID>& machine) const = 0;

    virtual std::optional<std::string> arrangementNotice() const = 0;
    virtual void dismissArrangementNotice() = 0;

    // That a link the person clicked opened nothing, until dismissed or replaced.
    virtual std::optional<std::string> linkNotice() const = 0;
    virtual void dismissLinkNotice() = 0;

    // A question of the phone console waits in the settings; else the one-time notice that it is
    // up, while it shows.
    virtual bool phoneQuestionWaits() const = 0;
    virtual std::optional<std::string> phoneNotice() const = 0;
    virtual void dismissPhoneNotice() = 0;
};

}  // namespace kestrow
