#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/Observable.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class OpenSessions;

// The session list of one window: the pins, names and tags it shows before the store has them.
// Made and owned by the window's model, which answers what the list asks of the window through
// `Window`. Main thread only.
class WindowSessionList : public std::enable_shared_from_this<WindowSessionList> {
public:
    // What the list needs of its window. The window owns the list, so these reach it for as long
    // as the list lives; a task that outlives a call holds the window with `hold`.
    struct Window {
        std::function<std::shared_ptr<const void>()> hold;
        std::function<const std::optional<SessionSummary>&()> front;
        std::function<void(std::optional<SessionSummary>)> setFront;
        // The open session that stands for the summary (by key, else by conversation).
        std::function<std::optional<SessionSummary>(const SessionSummary&)> listedEntry;
        // The key takes the other's place in the window's order of use.
        std::function<void(const SessionKey& old, const SessionKey& replacement)> replaceInUseOrder;
        std::function<void(const SessionKey&)> pruneIfClosed;
        std::function<void()> save;
        std::function<bool(const SessionKey&)> holds;
        // Shows the stored session in the window.
        std::function<void(const SessionSummary&)> refresh;
        std::function<void(KestrowError)> showFailure;
        // Writes through the store in the order asked, then shows the key's stored session.
        std::function<void(const SessionKey&, std::function<void(SessionStore&)>)> edit;
        std::function<void()> closeRenameSheet;
    };

    WindowSessionList(std::shared_ptr<SessionStore> store, std::shared_ptr<const WallClock> clock,
                      std::shared_ptr<OpenSessions> openSessions, Window window);
    WindowSessionList(const WindowSessionList&) = delete;
    WindowSessionList& operator=(const WindowSessionList&) = delete;

    // A pin or unpin shown before the store confirms it: settlesAt is absent while the write is
    // under way, then the time after which the store's own value is shown again.
    struct PendingPin {
        bool pinned = false;
        std::optional<Date> settlesAt{};
        // Which pin write entered it, so that an older write never settles a newer one's entry.
        std::uint64_t writer = 0;
        bool operator==(const PendingPin&) const = default;
    };
    std::map<SessionKey, PendingPin> pendingPins;
    static constexpr std::chrono::seconds pinSettleDelay{2};

    // Pins, names and tags.
    SessionSummary overlayPendingPin(const SessionSummary& summary);
    // Shows the pin at once and writes it; every end of the write settles or removes the entries.
    void writePins(bool pinned, const std::vector<SessionKey>& keys);
    void setPinned(bool pinned, const SessionSummary& summary);
    // Those whose pin differs from the one asked for, in one write.
    void setPinned(bool pinned, const std::vector<SessionSummary>& summaries);
    void pinInList(bool pinned, const SessionSummary& summary);
    // Closes the rename sheet and writes the name; none (or only white space) brings back the
    // automatic name.
    void rename(const SessionSummary& summary, std::optional<std::string> name);
    // Written as given; the store trims them and drops empty and repeated ones.
    void setTags(std::vector<std::string> tags, const SessionSummary& summary);

private:
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const Window window_;
    std::uint64_t pinWrites_ = 0;
    // The last pin write that ended; each write waits for the one before it.
    Observable<std::uint64_t> pinWritesDone_;
};

}  // namespace kestrow
