#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The automount points of this computer, where a path makes the system mount a share on demand,
// and path resolution that never touches them. The points are the autofs mounts the kernel
// reports (/proc/self/mountinfo) and the mount points of the automounter's master map
// (/etc/auto.master), read once per process; there is no built-in list.
namespace Automounts {

// Sorted ascending, fixed after the first use.
const std::vector<std::string>& points();
// The points named by a mountinfo text (its autofs mounts) and a master map text (the first field
// of each line that begins with "/", the direct-map line "/-" excepted).
std::vector<std::string> pointsFrom(std::string_view mountInfo, std::string_view masterMap);

// Whether the path is a point or lies under one, compared as exact text.
bool isAutomounted(std::string_view path);
bool isAutomounted(std::string_view path, const std::vector<std::string>& points);

// The path with every symbolic link, "." and ".." resolved one component at a time (".." after a
// link goes to the parent of its destination); none for a relative path, a component that does
// not exist, more than 32 links, an unreadable link, or any step at or under a point, which is
// never examined.
std::optional<std::string> resolved(std::string_view path);
std::optional<std::string> resolved(std::string_view path, const std::vector<std::string>& points);

}  // namespace Automounts

}  // namespace kestrow
