#pragma once

#include "KestrowBase/Time.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/RemoteNotesTunables.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// A window's one short note about a file or path on a machine ("Copied a path on mini"), shown
// in its status bar for a few seconds. Main thread only; the timer holds the notes weakly.
class RemoteNotes : public std::enable_shared_from_this<RemoteNotes> {
public:
    struct Note {
        std::string text;
        // Every note posted is new, also one with the text already shown.
        long long serial = 0;
        bool operator==(const Note&) const = default;
    };

    static std::shared_ptr<RemoteNotes> make(std::shared_ptr<AwaitableClock> timers);

    Observable<std::optional<Note>> latest;
    // How long a note stays, read when it is posted.
    Duration duration = RemoteNotesTunables::duration;

    // Shows the text for `duration` from now; a newer note cuts an older one's time short.
    void note(std::string text);

private:
    explicit RemoteNotes(std::shared_ptr<AwaitableClock> timers) : timers_(std::move(timers)) {}

    std::shared_ptr<AwaitableClock> timers_;
    long long serial_ = 0;
    UITask hide_;
};

}  // namespace kestrow
