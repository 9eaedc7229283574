/*
 * Groups colour requests by the tmux server that hosts each program, then hands each server its
 * whole group in one call. The result adds the requests without a session to those a server
 * answered with false.
 */
#include "KestrowCore/Hosting/ProgramColours.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/ExecutionIO.h"

#include <algorithm>
#include <utility>

namespace kestrow {

std::size_t ProgramColours::tell(const std::vector<Request>& requests) {
    std::vector<std::pair<TmuxServer, std::vector<TmuxServer::ProgramColours>>> byServer;
    std::size_t untaken = 0;
    for (const Request& request : requests) {
        std::optional<HistoryControl::Session> session = request.io ? request.io->colouredSession() : std::nullopt;
        if (!session) {
            ++untaken;
            continue;
        }
        // Servers are matched by equality and stay in the order first met: requests for servers A,
        // B, A give two groups, A with two sessions and B with one.
        auto group = std::find_if(byServer.begin(), byServer.end(),
                                  [&](const auto& each) { return each.first == session->server; });
        if (group == byServer.end()) group = byServer.insert(byServer.end(), {std::move(session->server), {}});
        group->second.push_back({std::move(session->name), request.foreground, request.background});
    }
    for (const auto& [server, sessions] : byServer) {
        Task::checkCancellation();
        const std::vector<bool> taken = server.setProgramColours(sessions);
        untaken += static_cast<std::size_t>(std::count(taken.begin(), taken.end(), false));
    }
    return untaken;
}

}  // namespace kestrow
