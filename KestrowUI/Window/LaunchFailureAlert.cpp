/*
 * Watches a list of failure sources and keeps at most one message box up, for the first source
 * that holds a failure. render compares that failure with what is on screen and replaces the box
 * when they differ; closed runs when the box finishes, empties the source it came from and renders
 * again. The box, the failure shown and its source's index change together, so closing clears the
 * right source.
 */
#include "KestrowUI/Window/LaunchFailureAlert.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/TitleRoom.h"

#include <QMessageBox>
#include <QWidget>

namespace kestrow {

LaunchFailureAlert::Face LaunchFailureAlert::face(const KestrowError& failure) {
    Face face{failure.message()};
    // Without a suggestion the message stays empty, and render then sets no informative text.
    if (failure.recoverySuggestion()) {
        face.message = *failure.recoverySuggestion();
    }
    face.windowTitle = titleOf(failure.kind());
    return face;
}

// A few words for the title bar: a failed stop comes through the same alert as a failed start.
std::string LaunchFailureAlert::titleOf(KestrowError::Kind kind) {
    switch (kind) {
        case KestrowError::Kind::missingFolder: return "Folder Not Found";
        case KestrowError::Kind::processDidNotStop:
        case KestrowError::Kind::couldNotStop: return "Couldn\u2019t Stop";
        default: return "Couldn\u2019t Start";
    }
}

LaunchFailureAlert::LaunchFailureAlert(QWidget* window, std::vector<Source*> sources)
    : QObject(window), window_(window), sources_(std::move(sources)) {
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// The box is a child of the window, not of this object, so it has to be taken down here.
// Disconnecting first keeps a late finish from reaching closed.
LaunchFailureAlert::~LaunchFailureAlert() {
    if (box_) {
        box_->disconnect(this);
        box_->deleteLater();
    }
}

void LaunchFailureAlert::render() {
    std::optional<KestrowError> first;
    std::size_t from = 0;
    // Lower index wins: with failures in sources 0 and 1, source 0's is shown and source 1's
    // waits.
    for (std::size_t index = 0; index < sources_.size(); ++index) {
        if (const auto& failure = sources_[index]->get()) {
            first = failure;
            from = index;
            break;
        }
    }
    // The index counts too: an equal failure from another source gets a new box, so that closing
    // it clears that source.
    if (box_ && shown_ && first == shown_ && from == shownSource_) {
        return;
    }
    // Disconnected before close, since close emits finished and closed would then clear a failure
    // the person has not dismissed.
    if (box_) {
        // What it showed went away (or a failure of a higher owner came): take it down quietly.
        box_->disconnect(this);
        box_->close();
        box_->deleteLater();
        box_.clear();
    }
    shown_ = first;
    shownSource_ = from;
    if (!first || !window_) {
        return;
    }
    const Face shown = face(*first);
    box_ = new QMessageBox(QMessageBox::Warning, QString::fromStdString(shown.windowTitle),
                           QString::fromStdString(shown.title), QMessageBox::Ok, window_);
    box_->setObjectName("launchFailureAlert");
    keepTitleWhole(*box_);
    if (shown.message) {
        box_->setInformativeText(QString::fromStdString(*shown.message));
    }
    box_->setWindowModality(Qt::WindowModal);
    connect(box_, &QMessageBox::finished, this, [this] { closed(); });
    box_->open();
}

void LaunchFailureAlert::closed() {
    if (box_) {
        box_->deleteLater();
        box_.clear();
    }
    // The source may have been emptied or given another failure while the box was up; only the one
    // the person saw is removed.
    if (shown_ && shownSource_ < sources_.size() && sources_[shownSource_]->get() == shown_) {
        sources_[shownSource_]->set(std::nullopt);
    }
    shown_.reset();
    // The next waiting failure, if any, comes up on the next turn.
    renderer_->renderNow();
}

}  // namespace kestrow
