/*
 * Holds registered work until the first pass settles and then runs it once, and words the note
 * shown while indexing is held back.
 */
#include "KestrowUI/Sessions/IndexStatus.h"

#include "KestrowCore/Store/DatabaseProblem.h"

#include <utility>

namespace kestrow {

IndexStatus::IndexStatus(bool hasSettled) : hasSettled_(hasSettled) {}

void IndexStatus::whenSettled(Action action) {
    if (hasSettled()) {
        action();
        return;
    }
    waiting_.push_back(std::move(action));
}

std::optional<std::string> IndexStatus::heldBackLine() const {
    const auto& reason = heldBack();
    if (!reason) return std::nullopt;
    return "Indexing is held back: " + namedByTheDatabase(*reason) +
           ". New sessions and prompts are listed once a pass can write again.";
}

std::string IndexStatus::namedByTheDatabase(const std::string& reason) const {
    using Kind = DatabaseProblem::Kind;
    if (!databaseFile_) return reason;
    const std::string folder = databaseFile_->parent_path().string();
    // Reasons are matched by their exact text, and one that matches no kind is returned unchanged.
    // With the file /data/k/index.db, a full disk reads "the disk that holds /data/k is full".
    if (reason == DatabaseProblem::of(Kind::full).reason) return "the disk that holds " + folder + " is full";
    if (reason == DatabaseProblem::of(Kind::unreadable).reason) {
        return "the disk that holds " + folder + " could not be read or written";
    }
    if (reason == DatabaseProblem::of(Kind::busy).reason) {
        return "the database " + databaseFile_->string() + " is in use by another program";
    }
    return reason;
}

void IndexStatus::settled() {
    if (hasSettled()) {
        return;
    }
    hasSettled_.set(true);
    // The latch is already true and the list emptied before an action runs, so an action that
    // calls whenSettled runs its work directly instead of growing the vector being walked.
    std::vector<Action> taken = std::exchange(waiting_, {});
    for (Action& action : taken) {
        action();
    }
}

}  // namespace kestrow
