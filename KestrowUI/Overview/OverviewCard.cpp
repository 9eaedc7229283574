/*
 * Turns a card's state into words, attention and colour, and chooses the excerpt and prompt it
 * shows. For a reported state, each answer is worked out anew from the stored activity through
 * ActivityReport, so nothing cached can go stale. Ended states depend on how the process exited,
 * and savedNothing overrides whatever was read.
 */
#include "KestrowUI/Overview/OverviewCard.h"

namespace kestrow {

std::string OverviewCard::State::label() const {
    switch (kind) {
    // The reported kind requires an activity, which is dereferenced unchecked here and in the
    // other methods; State::reported supplies it.
    case Kind::reported: return ActivityReport::withRequest(*reportedActivity).label();
    case Kind::ended: return isUnexpectedExit() ? "Exited unexpectedly" : "Exited";
    case Kind::running: return "Running";
    case Kind::unknown: return "Unknown";
    case Kind::notRunning: return "Not running";
    }
    return "Not running";
}

std::string OverviewCard::State::spokenLabel() const {
    if (kind == Kind::reported && unread && ActivityReport::withRequest(*reportedActivity).isWaitingAndNothingPending()) {
        return label() + ", unread";
    }
    return label();
}

bool OverviewCard::State::isUnexpectedExit() const {
    if (kind != Kind::ended || !exit) return false;
    // A signal counts whatever the code; otherwise code 1 is unexpected, while code 0 or no code
    // is not.
    return exit->form() == ExitStatus::Form::signalled || (exit->code() && *exit->code() != 0);
}

std::optional<ActivityReport> OverviewCard::State::report() const {
    if (kind != Kind::reported) return std::nullopt;
    return ActivityReport::withRequest(*reportedActivity);
}

Attention OverviewCard::State::attention() const {
    // Kinds other than reported give nothingPending, even after an unexpected exit, which shows
    // through the label and colour instead.
    return kind == Kind::reported ? ActivityReport::withRequest(*reportedActivity).attention : Attention::nothingPending;
}

StateColor OverviewCard::State::color() const {
    switch (kind) {
    case Kind::reported: return ActivityReport::withRequest(*reportedActivity).indicatorColor();
    case Kind::ended: return isUnexpectedExit() ? StateColor::red : StateColor::secondary;
    case Kind::running:
    case Kind::unknown:
    case Kind::notRunning: return StateColor::secondary;
    }
    return StateColor::secondary;
}

// The pointer leads into this card's own content, so it must not outlive the card or a change of
// content.
const OverviewExcerpt* OverviewCard::excerpt() const {
    if (savedNothing) return nullptr;
    return content ? std::get_if<OverviewExcerpt>(&*content) : nullptr;
}

std::optional<std::string> OverviewCard::prompt() const {
    if (savedNothing) return std::nullopt;
    if (const auto* read = excerpt(); read && read->prompt) return read->prompt;
    return indexPrompt;
}

// Written out by hand, so a new field takes part in comparison only once it is added here.
bool operator==(const OverviewCard& a, const OverviewCard& b) {
    return a.session == b.session && a.state == b.state && a.content == b.content &&
           a.appearance.background == b.appearance.background && a.appearance.foreground == b.appearance.foreground &&
           a.theme == b.theme && a.machine == b.machine && a.folder == b.folder && a.isElsewhere == b.isElsewhere && a.isReturn == b.isReturn &&
           a.indexPrompt == b.indexPrompt && a.savedNothing == b.savedNothing;
}

}  // namespace kestrow
