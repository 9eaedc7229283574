#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Console/ConsolePlace.h"
#include "KestrowCore/Tunables/ConsoleListingTunables.h"
#include "KestrowModel/SessionKey.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kestrow {

// The memory of one numbered list sent to the phone: the items behind its numbers (number n is
// item n - 1), when it was made and how many items have been sent. Pages of ten; a typed number
// names an item only while the list is fresh (from a minute in the future to half an hour old)
// and only among the items sent.
struct ConsoleListing {
    static constexpr std::size_t pageSize = static_cast<std::size_t>(ConsoleListingTunables::pageSize);
    static constexpr double lifetime = ConsoleListingTunables::lifetime;

    struct Item {
        enum class Kind { session, startIn, show };
        Kind kind;
        std::variant<SessionKey, ConsoleScope> target;

        static Item session(SessionKey key) { return {Kind::session, std::move(key)}; }
        static Item startIn(ConsoleScope scope) { return {Kind::startIn, std::move(scope)}; }
        static Item show(ConsoleScope scope) { return {Kind::show, std::move(scope)}; }
        bool operator==(const Item&) const = default;
    };

    struct Lookup {
        enum class Kind { item, outOfRange, stale };
        Kind kind;
        std::optional<Item> item = std::nullopt;
        // For outOfRange: how many items were sent.
        std::size_t shown = 0;
        bool operator==(const Lookup&) const = default;
    };

    // Index ranges [first, end) of the items.
    using Range = std::pair<std::size_t, std::size_t>;

    ConsoleListing(std::vector<Item> items, Date madeAt);

    const std::vector<Item>& items() const { return items_; }
    Date madeAt() const { return madeAt_; }
    std::size_t shown() const { return shown_; }

    Range firstPage() const { return {0, shown_}; }
    bool hasMore() const { return shown_ < items_.size(); }
    bool isFresh(Date now) const;
    // The next page's range, marking it sent; none once every item was sent.
    std::optional<Range> nextPage();

    static Lookup lookup(int number, const std::optional<ConsoleListing>& listing, Date now);

    bool operator==(const ConsoleListing&) const = default;

private:
    std::vector<Item> items_;
    Date madeAt_;
    std::size_t shown_;
};

}  // namespace kestrow
