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
    std::string said = *reason;
    if (said == DatabaseProblem::of(DatabaseProblem::Kind::full).reason && databaseFolder_) {
        said = "the disk that holds " + databaseFolder_->string() + " is full";
    }
    return "Indexing is held back: " + said + ". New sessions and prompts are listed once a pass can write again.";
}

void IndexStatus::settled() {
    if (hasSettled()) {
        return;
    }
    hasSettled_.set(true);
    std::vector<Action> taken = std::exchange(waiting_, {});
    for (Action& action : taken) {
        action();
    }
}

}  // namespace kestrow
