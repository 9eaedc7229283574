#include "KestrowUI/Window/GitSegment.h"

namespace kestrow {

namespace {

std::string branchLine(const GitStatus& status) {
    std::string line = status.repositoryName + " · ";
    line += status.head.kind == GitHead::Kind::detached ? "detached at " + status.head.name : status.head.name;
    const auto& changes = status.changes;
    if (changes.kind == ChangeState::Kind::counted &&
        !changes.counts.isZero()) {
        line += "*";
    }
    if (status.commonGitDirectory != status.gitDirectory) {
        line += " · worktree";
    }
    return line;
}

std::string detailOf(const GitStatus& status) {
    std::string detail;
    switch (status.head.kind) {
        case GitHead::Kind::detached: detail = "HEAD detached at " + status.head.name; break;
        case GitHead::Kind::unborn: detail = "On branch " + status.head.name + ", with no commits yet"; break;
        default: detail = "On branch " + status.head.name; break;
    }
    switch (status.changes.kind) {
        case ChangeState::Kind::clean: detail += "\nNo uncommitted changes"; break;
        case ChangeState::Kind::checking: detail += "\nChecking for changes…"; break;
        case ChangeState::Kind::counted: detail += "\nUncommitted changes"; break;
        case ChangeState::Kind::notChecked: detail += "\nChanges not checked"; break;
    }
    if (status.commonGitDirectory != status.gitDirectory) {
        detail += "\nA linked worktree of " + status.repositoryName;
    }
    return detail;
}

}  // namespace

std::optional<GitSegment::Face> GitSegment::face(const GitObservation& observation, bool folderIsMissing) {
    switch (observation.kind) {
        case GitObservation::Kind::status: {
            const GitStatus& status = *observation.status;
            return Face{branchLine(status), detailOf(status), status.changes.kind == ChangeState::Kind::checking};
        }
        case GitObservation::Kind::refused: return Face{"Git refused this repository", observation.text};
        case GitObservation::Kind::unavailable: return Face{"Git unavailable", observation.text};
        case GitObservation::Kind::noRepository:
            if (folderIsMissing) return std::nullopt;
            return Face{"No Git repository", ""};
        case GitObservation::Kind::gitNotFound:
            return Face{"Git not found", "No git was found on your login shell's PATH."};
    }
    return std::nullopt;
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
