/*
 * Keeps the paging state of one numbered list and resolves typed numbers against it. The
 * constructor counts the first page as sent, nextPage() moves that count forward, and lookup()
 * accepts numbers only up to it.
 */
#include "KestrowCore/Console/ConsoleListing.h"

#include <algorithm>

namespace kestrow {

ConsoleListing::ConsoleListing(std::vector<Item> items, Date madeAt)
    : items_(std::move(items)), madeAt_(madeAt), shown_(std::min(items_.size(), pageSize)) {}

bool ConsoleListing::isFresh(Date now) const {
    double age = secondsOf(now - madeAt_);
    return age >= -60 && age < lifetime;
}

std::optional<ConsoleListing::Range> ConsoleListing::nextPage() {
    if (shown_ >= items_.size()) {
        return std::nullopt;
    }
    // With 23 items and 10 shown this gives {10, 20}, then {20, 23}, then nullopt.
    Range page{shown_, std::min(shown_ + pageSize, items_.size())};
    shown_ = page.second;
    return page;
}

ConsoleListing::Lookup ConsoleListing::lookup(int number, const std::optional<ConsoleListing>& listing, Date now) {
    if (!listing || !listing->isFresh(now)) {
        return {Lookup::Kind::stale};
    }
    if (number < 1 || static_cast<std::size_t>(number) > listing->shown_) {
        return {Lookup::Kind::outOfRange, std::nullopt, listing->shown_};
    }
    return {Lookup::Kind::item, listing->items_[static_cast<std::size_t>(number) - 1]};
}

}  // namespace kestrow
