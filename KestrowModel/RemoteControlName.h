#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Names of Remote Control conversations. A name carries the conversation's title and the place
// it runs in, joined by the separator: "<title> · <place>".
struct RemoteControlName {
    static constexpr std::string_view separator = " \u00b7 ";

    // The title a name carries when its place part (after the last separator) is one of the
    // given places; none for a name without a separator or with another place.
    static std::optional<std::string> title(std::string_view name, const std::vector<std::string>& places);
};

}  // namespace kestrow
