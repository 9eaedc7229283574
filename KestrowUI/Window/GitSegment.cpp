/*
 * Turns a git observation into a face of text, tooltip and checking flag, and hands it to the base
 * label. face decides without touching the widget, and show puts the result on screen.
 */
#include "KestrowUI/Window/GitSegment.h"

#include "KestrowUI/Common/GitPresentation.h"

namespace kestrow {

std::optional<GitSegment::Face> GitSegment::face(const GitObservation& observation, bool folderIsMissing) {
    if (observation.kind == GitObservation::Kind::status) {
        // A status observation must carry its status: it is dereferenced unchecked.
        const GitStatus& status = *observation.status;
        return Face{GitPresentation::line(status, true), GitPresentation::detail(status),
                    status.changes.kind == ChangeState::Kind::checking};
    }
    const auto label = GitPresentation::label(observation, folderIsMissing);
    if (!label) return std::nullopt;
    // checking keeps its default of false, as only a status can still be waiting for its changes.
    return Face{label->text, label->detail.value_or("")};
}

GitSegment::GitSegment(QWidget* parent) : GitLineLabel(parent) { setObjectName("gitSegment"); }

void GitSegment::show(const std::optional<GitObservation>& observation, bool folderIsMissing) {
    const auto shown = observation ? face(*observation, folderIsMissing) : std::nullopt;
    if (!shown) {
        // An empty line hides the item and also clears its earlier text and help.
        showLine({});
        return;
    }
    showLine("⎇ " + QString::fromStdString(shown->text), shown->checking, QString::fromStdString(shown->tooltip));
}

}  // namespace kestrow
