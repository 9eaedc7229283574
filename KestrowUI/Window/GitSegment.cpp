#include "KestrowUI/Window/GitSegment.h"

#include "KestrowUI/Common/GitPresentation.h"

namespace kestrow {

std::optional<GitSegment::Face> GitSegment::face(const GitObservation& observation, bool folderIsMissing) {
    if (observation.kind == GitObservation::Kind::status) {
        const GitStatus& status = *observation.status;
        return Face{GitPresentation::line(status, true), GitPresentation::detail(status),
                    status.changes.kind == ChangeState::Kind::checking};
    }
    const auto label = GitPresentation::label(observation, folderIsMissing);
    if (!label) return std::nullopt;
    return Face{label->text, label->detail.value_or("")};
}

GitSegment::GitSegment(QWidget* parent) : QLabel(parent) {
    setObjectName("gitSegment");
    setTextFormat(Qt::RichText);
}

void GitSegment::show(const std::optional<GitObservation>& observation, bool folderIsMissing) {
    const auto shown = observation ? face(*observation, folderIsMissing) : std::nullopt;
    setVisible(shown.has_value());
    if (!shown) {
        return;
    }
    QString text = "⎇ " + QString::fromStdString(shown->text).toHtmlEscaped();
    if (shown->checking) {
        text += QStringLiteral("&nbsp;&nbsp;<span style='color: palette(placeholder-text)'>Checking…</span>");
    }
    setText(text);
    setToolTip(QString::fromStdString(shown->tooltip));
}

}  // namespace kestrow
