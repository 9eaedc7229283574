/*
 * Reads one pane of the connect script's listing into a RemoteHostedSession. The pane line is
 * split at tabs as text, while the variables are passed on as raw bytes. A wrong shape or an
 * unreadable pid discards the whole record; an unreadable status or time only leaves its own field
 * empty.
 */
#include "KestrowCore/Remote/RemoteHostedSession.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFields.h"
#include "KestrowCore/Remote/RemoteIdentity.h"
#include "KestrowCore/Tmux/TmuxServer.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrow {

namespace {

// A number outside 32 bits counts as unreadable and is not cut down: 2147483648 gives none.
std::optional<std::int32_t> number32(const std::string& text) {
    const std::optional<std::int64_t> value = remoteNumber(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<double> real(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and accepts "inf", so "12x" is caught
    // by the end check and "inf" by isfinite.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<RemoteHostedSession> RemoteHostedSession::fromFields(const std::vector<Bytes>& fields) {
    if (fields.size() != 2) return std::nullopt;
    const std::vector<std::string> pane = remoteFields(text::validUtf8(viewOf(fields[0])), '\t', true);
    // The pieces are read by position, so a tab inside the session name, which would shift them,
    // makes seven and is refused.
    if (pane.size() != 6) return std::nullopt;
    const std::optional<std::int32_t> pid = number32(pane[1]);
    if (!pid) return std::nullopt;
    RemoteHostedSession hosted;
    hosted.session = pane[0];
    hosted.pid = *pid;
    hosted.isDead = pane[2] == "1";
    hosted.deadStatus = number32(pane[3]);
    if (!pane[4].empty()) hosted.deadSignal = pane[4];
    if (const std::optional<double> seconds = real(pane[5])) hosted.createdAt = checkedDateFromSecondsSince1970(*seconds);
    // The session's variables as bytes, read as this computer's own sessions are: a raw value
    // that is not UTF-8 is kept, and one of our names met twice binds the session to nothing.
    hosted.metadata = TmuxServer::environment(viewOf(fields[1]), hosted.session);
    return hosted;
}

}  // namespace kestrow
