/*
 * Keeps kinds and raw texts in one table that both directions search, so a pair cannot differ
 * between writing and reading.
 */
#include "KestrowModel/RemoteChannelKind.h"

#include <array>
#include <utility>

namespace kestrow {

namespace {

constexpr std::array<std::pair<RemoteChannelKind, std::string_view>, 6> names{{
    {RemoteChannelKind::terminal, "terminal"},
    {RemoteChannelKind::watch, "watch"},
    {RemoteChannelKind::probe, "probe"},
    {RemoteChannelKind::script, "script"},
    {RemoteChannelKind::fetch, "fetch"},
    {RemoteChannelKind::file, "file"},
}};

}  // namespace

std::string_view toString(RemoteChannelKind kind) {
    for (const auto& [each, name] : names) {
        if (each == kind) return name;
    }
    // Reached only for a kind without a row in the table. Such a kind would read back as script,
    // so each new kind needs its row.
    return "script";
}

std::optional<RemoteChannelKind> remoteChannelKindFromString(std::string_view text) {
    for (const auto& [each, name] : names) {
        if (name == text) return each;
    }
    return std::nullopt;
}

}  // namespace kestrow
