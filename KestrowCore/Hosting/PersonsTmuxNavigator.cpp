/*
 * Builds a navigator for the tmux that a link describes, its commands going through the link's
 * runner.
 */
#include "KestrowCore/Hosting/PersonsTmuxNavigator.h"

#include "KestrowCore/Remote/RemoteCommands.h"

namespace kestrow {

std::optional<TmuxNavigator> personsTmuxNavigator(const RemoteHostLink& link) {
    if (!link.personsTmux) return std::nullopt;
    const RemotePersonsTmux& persons = *link.personsTmux;
    TmuxNavigator::Environment environment;
    // Set only when known: otherwise the variable stays out of the map instead of being passed as
    // an empty string.
    if (persons.temporaryDirectory) environment["TMUX_TMPDIR"] = *persons.temporaryDirectory;
    return TmuxNavigator(std::make_shared<RemoteCommands>(link.runner), persons.executable,
                         persons.socket ? std::optional<std::filesystem::path>(*persons.socket) : std::nullopt,
                         std::move(environment));
}

}  // namespace kestrow
