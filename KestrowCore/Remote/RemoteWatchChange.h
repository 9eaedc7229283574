#pragma once

#include "KestrowCore/Remote/RemoteWatchSection.h"

#include <optional>
#include <string>

namespace kestrow {

// One section change of a watch tick: an item set (new or changed) or removed (no value).
struct RemoteWatchChange {
    RemoteWatchSection section = RemoteWatchSection::file;
    std::string key{};
    // None for a removal.
    std::optional<std::string> value{};

    static RemoteWatchChange set(RemoteWatchSection section, std::string key, std::string value) {
        return {section, std::move(key), std::move(value)};
    }
    static RemoteWatchChange removed(RemoteWatchSection section, std::string key) {
        return {section, std::move(key), std::nullopt};
    }
    bool operator==(const RemoteWatchChange&) const = default;
};

}  // namespace kestrow
