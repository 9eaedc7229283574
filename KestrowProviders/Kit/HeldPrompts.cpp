#include "KestrowProviders/Kit/HeldPrompts.h"

#include "KestrowBase/Utf8Prefix.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"

#include <algorithm>

namespace kestrow {

namespace {

// Holds are taken in steps of at least this much, so that a read of many small prompts asks
// the allowance's lock seldom. Small beside the allowance: the first indexing holds the chunks of
// thousands of small transcripts at once, and a step much larger than what each keeps would fill
// the allowance with nothing, ending every read after its first prompt.
constexpr std::size_t holdStep = 4 * 1024;

}  // namespace

HeldPrompts::HeldPrompts(LongLineBudget& allowance) : allowance_(allowance) {}

UserQuery HeldPrompts::kept(std::int64_t sequence, std::string_view text, std::string_view searchText,
                            std::optional<Date> timestamp) {
    return UserQuery{.sequence = sequence,
                     .text = keptText(text),
                     .searchText = std::string(text::utf8Prefix(searchText, PromptStoreTunables::mostSearchedBytes)),
                     .timestamp = timestamp};
}

std::string HeldPrompts::keptText(std::string_view text) {
    return std::string(text::utf8Prefix(text, PromptStoreTunables::mostTextBytes));
}

std::size_t HeldPrompts::heldBytes(const UserQuery& query) {
    return 2 * (query.text.size() + query.searchText.size());
}

bool HeldPrompts::keep(std::size_t bytes) {
    kept_ += bytes;
    while (covered_ < kept_) {
        const std::size_t step = std::max(kept_ - covered_, holdStep);
        auto hold = allowance_.tryHold(step);
        if (!hold) return false;
        covered_ += step;
        holds_->push_back(std::move(*hold));
    }
    return true;
}

}  // namespace kestrow
