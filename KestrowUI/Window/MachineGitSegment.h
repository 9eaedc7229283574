#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/GitObservation.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/ClockedRedraw.h"
#include "KestrowUI/Common/GitKeptReading.h"
#include "KestrowUI/Window/GitLineLabel.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

class AwaitableClock;

// The status bar's git item for a session on another computer: a kept earlier reading while a
// new one is awaited, else the live status, else git's label, else the branch the transcript
// recorded.
class MachineGitSegment : public GitLineLabel {
    Q_OBJECT

public:
    enum class Form { kept, live, label, transcript };

    struct Face {
        Form form = Form::transcript;
        std::string text;
        std::string help;
        // Shown with the branch symbol (every form but the label).
        bool branch = true;
        // "Checking…" beside the line while the first answer on the changes is awaited.
        bool checking = false;
        bool operator==(const Face&) const = default;
    };

    struct Inputs {
        std::optional<GitKeptReading> kept;
        std::optional<GitObservation> observation;
        SessionSummary session;
        std::string machineName;
        bool operator==(const Inputs&) const = default;
    };

    // None: nothing to show (no reading, no label and no branch in the transcript).
    static std::optional<Face> face(const Inputs& inputs, Date now);

    // How often a kept reading's help is worded again, as it tells how long ago it was read.
    static constexpr std::chrono::seconds keptRedraw{30};

    // `timers` paces the kept reading's redraws; `now` is the wall clock its age is told by.
    MachineGitSegment(AwaitableClock& timers, std::function<Date()> now, QWidget* parent = nullptr);
    bool isRedrawing() const { return redraw_.isRunning(); }
    void show(const std::optional<Inputs>& inputs);
    const std::optional<Face>& shown() const { return shown_; }

private:
    void render();

    AwaitableClock& timers_;
    std::function<Date()> now_;
    std::optional<Inputs> inputs_;
    std::optional<Face> shown_;
    ClockedRedraw redraw_;
};

}  // namespace kestrow
