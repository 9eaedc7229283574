#pragma once

#include "KestrowModel/UserQuery.h"
#include "KestrowProviders/Kit/LongLineBudget.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// What one read keeps of its prompts until the store has written its chunk, covered by holds of
// the allowance every reader shares: the first indexing reads many files at once and keeps what
// they gave until their batch is written, so a home of many big prompts would otherwise cost all
// of them at once. A read whose next prompts find no room ends after the line that gave them and
// reads on in a later pass. Each prompt is kept only as far as the store keeps it.
class HeldPrompts {
public:
    explicit HeldPrompts(LongLineBudget& allowance = LongLineBudget::shared());

    // The prompt as the read keeps it: its text and its searched form cut to what the store
    // keeps of them, at a character's edge.
    static UserQuery kept(std::int64_t sequence, std::string_view text, std::string_view searchText,
                          std::optional<Date> timestamp);
    static std::string keptText(std::string_view text);
    // What a kept prompt holds until its chunk is written: its text and searched text, and the
    // store's copy of each, prepared for the write beside the read (folded for search) and let go
    // with the chunk.
    static std::size_t heldBytes(const UserQuery& query);

    // Notes `bytes` more kept; false once the allowance has no room for what is kept in all (the
    // bytes stay kept: the read ends after them).
    bool keep(std::size_t bytes);
    // Ties the holds to whatever keeps the prompts from now on (the chunk).
    std::shared_ptr<const void> holds() const { return holds_; }

private:
    LongLineBudget& allowance_;
    std::shared_ptr<std::vector<LongLineBudget::Lease>> holds_ = std::make_shared<std::vector<LongLineBudget::Lease>>();
    std::size_t kept_ = 0;
    std::size_t covered_ = 0;
};

}  // namespace kestrow
