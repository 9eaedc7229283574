#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace kestrow {

// The eight things a machine's watch channel reports on, named in its records by their raw values.
enum class RemoteWatchSection { file, small, pane, agent, fd, pid, dir, files };

namespace RemoteWatchSections {

inline constexpr std::array<RemoteWatchSection, 8> all{RemoteWatchSection::file,  RemoteWatchSection::small,
                                                       RemoteWatchSection::pane,  RemoteWatchSection::agent,
                                                       RemoteWatchSection::fd,    RemoteWatchSection::pid,
                                                       RemoteWatchSection::dir,   RemoteWatchSection::files};

std::string_view rawValue(RemoteWatchSection section);
// Exactly the eight raw values.
std::optional<RemoteWatchSection> fromRawValue(std::string_view text);
// The sections of the watched folders and files.
bool isWatched(RemoteWatchSection section);

}  // namespace RemoteWatchSections

}  // namespace kestrow
