#pragma once

#include <optional>
#include <string_view>

namespace kestrow {

// The kinds of ssh channel a machine's channel budget counts. Raw texts: "terminal", "watch",
// "probe", "script", "fetch", "file".
enum class RemoteChannelKind { terminal, watch, probe, script, fetch, file };

std::string_view toString(RemoteChannelKind kind);
// None for a text that names no kind.
std::optional<RemoteChannelKind> remoteChannelKindFromString(std::string_view text);

}  // namespace kestrow
