#include "KestrowCore/Hosting/HistoryControl.h"

#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Hosting/TmuxServer.h"

namespace kestrow {

HistoryControl HistoryControl::own(const TmuxServer& server, std::string session) {
    return {
        .scroll = [server, session](int lines) { return server.scrollHistory(session, lines); },
        .leave = [server, session] { server.leaveHistory(session); },
        .tracksMouse = [server, session] { return server.programTracksMouse(session); },
    };
}

HistoryControl HistoryControl::foreign(const TmuxNavigator& navigator, std::string address) {
    return {
        .scroll = [](int) { return std::optional<HistoryPlace>(); },
        .leave = [] {},
        .tracksMouse = [navigator, address] { return navigator.programTracksMouse(address); },
    };
}

}  // namespace kestrow
