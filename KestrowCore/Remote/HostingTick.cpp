/*
 * Combines one pass's panes, pid files and processes into a tick, giving every process a start
 * text and copying out those that pid files name.
 */
#include "KestrowCore/Remote/HostingTick.h"

namespace kestrow {

namespace {

std::optional<std::string> startText(const HostingTick::Agent& agent) {
    if (agent.startTicks) return std::to_string(*agent.startTicks);
    return agent.startedAtText;
}

}  // namespace

HostingTick HostingTick::of(std::map<std::string, std::vector<RemotePane>> panes,
                            std::map<std::string, std::int32_t> pidFiles, const std::vector<Agent>& agents) {
    HostingTick tick{std::move(panes), std::move(pidFiles), {}, std::map<std::int32_t, std::string>{}};
    for (const Agent& agent : agents) (*tick.agents)[agent.pid] = startText(agent).value_or("");
    for (const auto& [folder, pid] : tick.pidFiles) {
        for (const Agent& agent : agents) {
            if (agent.pid != pid) continue;
            // A pid that wasn't seen, or has no known start, gets no entry here, whereas agents
            // holds an empty text for the latter.
            if (auto text = startText(agent)) tick.starts[pid] = *text;
            break;
        }
    }
    return tick;
}

}  // namespace kestrow
