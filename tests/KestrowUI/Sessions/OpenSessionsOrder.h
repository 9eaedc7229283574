#pragma once

#include "KestrowUI/Sessions/OpenSessions.h"

#include <string>
#include <vector>

namespace kestrow::testing {

// The open sessions' ids, in the list's order.
inline std::vector<std::string> order(const OpenSessions& list) {
    std::vector<std::string> ids;
    for (const auto& session : list.sessions.get()) ids.push_back(session.key.identifier());
    return ids;
}

}  // namespace kestrow::testing
