/*
 * Chooses what to say about a remote session's git from the best source at hand, and shows it in
 * the base label. face picks the form from the inputs and the time; show stores new inputs and
 * render draws them. While a kept reading is shown, a timer calls render again so that its stated
 * age moves on, though the inputs are unchanged.
 */
#include "KestrowUI/Window/MachineGitSegment.h"

#include "KestrowUI/Common/GitPresentation.h"
#include "KestrowUI/Machines/MachineWording.h"


namespace kestrow {

std::optional<MachineGitSegment::Face> MachineGitSegment::face(const Inputs& inputs, Date now) {
    const auto& name = inputs.machineName;
    // A kept reading comes before any observation, so it also covers a failed one that arrives
    // with it.
    if (inputs.kept) {
        return Face{Form::kept, GitPresentation::line(inputs.kept->status, false),
                    MachineWording::gitKept(*inputs.kept, name, now)};
    }
    const auto& observation = inputs.observation;
    if (observation && observation->kind == GitObservation::Kind::status) {
        const auto& status = *observation->status;
        return Face{Form::live, GitPresentation::line(status, true), MachineWording::gitDetail(status, name), true,
                    status.changes.kind == ChangeState::Kind::checking};
    }
    if (observation && (observation->kind == GitObservation::Kind::refused ||
                        observation->kind == GitObservation::Kind::noRepository)) {
        const bool missing = inputs.session.project && inputs.session.project->isMissing;
        // With no label for the observation, control falls through to the transcript's branch
        // instead of showing nothing.
        if (auto label = GitPresentation::label(*observation, missing)) {
            return Face{Form::label, label->text, label->detail.value_or(""), false};
        }
    }
    const auto line = GitPresentation::transcriptLine(inputs.session);
    if (!line) return std::nullopt;
    // Both an unavailable observation and none at all end here; only the first has a reason to
    // quote in the help.
    const bool unavailable = observation && observation->kind == GitObservation::Kind::unavailable;
    return Face{Form::transcript, *line,
                unavailable ? "From the transcript; " + observation->text + "."
                            : "From the transcript; not read live on " + name + "."};
}

MachineGitSegment::MachineGitSegment(AwaitableClock& timers, std::function<Date()> now, QWidget* parent)
    : GitLineLabel(parent), timers_(timers), now_(std::move(now)) {
    setObjectName("machineGitSegment");
}

void MachineGitSegment::show(const std::optional<Inputs>& inputs) {
    // Equal inputs with a face already shown need no work, as the timer looks after the age. Equal
    // inputs that gave no face are tried again.
    if (inputs == inputs_ && (shown_.has_value() || !inputs)) return;
    inputs_ = inputs;
    render();
}

void MachineGitSegment::render() {
    shown_ = inputs_ ? face(*inputs_, now_()) : std::nullopt;
    const bool kept = shown_ && shown_->form == Form::kept;
    // A running timer is left alone: this is also reached from its own callback, and restarting it
    // for each new kept reading could put off the 30-second redraw again and again.
    if (kept && !redraw_.isRunning()) {
        redraw_.start(timers_, [] { return keptRedraw; }, [this] { render(); }, "kept git reading");
    }
    // The other forms tell no age, so nothing has to be redrawn by the clock.
    if (!kept) redraw_.stop();
    if (!shown_) {
        showLine({});
        return;
    }
    const QString line = QString::fromStdString(shown_->text);
    showLine(shown_->branch ? "⎇ " + line : line, shown_->checking, QString::fromStdString(shown_->help));
}

}  // namespace kestrow
