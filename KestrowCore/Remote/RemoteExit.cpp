#include "KestrowCore/Remote/RemoteExit.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Remote/RemoteHostingText.h"

#include <map>

namespace kestrow::RemoteExit {

namespace {

// Darwin's numbers of the signals both systems have, by Linux's number (the names for the reader).
const std::map<std::int32_t, std::int32_t>& darwinToLinux() {
    static const std::map<std::int32_t, std::int32_t> table = [] {
        const std::pair<std::int32_t, std::int32_t> linuxAndDarwin[] = {
            {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 10},  {8, 8},   {9, 9},   {10, 30},
            {11, 11}, {12, 31}, {13, 13}, {14, 14}, {15, 15}, {17, 20}, {18, 19}, {19, 17}, {20, 18}, {21, 21},
            {22, 22}, {23, 16}, {24, 24}, {25, 25}, {26, 26}, {27, 27}, {28, 28}, {29, 23}, {31, 12}};
        // HUP INT QUIT ILL TRAP ABRT BUS FPE KILL USR1 SEGV USR2 PIPE ALRM TERM CHLD CONT STOP TSTP
        // TTIN TTOU URG XCPU XFSZ VTALRM PROF WINCH IO SYS
        std::map<std::int32_t, std::int32_t> byDarwin;
        for (const auto& [onLinux, onDarwin] : linuxAndDarwin) byDarwin.emplace(onDarwin, onLinux);
        return byDarwin;
    }();
    return table;
}

}  // namespace

std::optional<std::int32_t> linuxSignalFromDarwin(std::int32_t signal) {
    const auto found = darwinToLinux().find(signal);
    if (found == darwinToLinux().end()) return std::nullopt;
    return found->second;
}

ExitStatus status(std::optional<std::int32_t> deadStatus, const std::optional<std::string>& deadSignal,
                  RemoteSystem system) {
    const std::string_view signal = deadSignal ? text::trimmedBlanks(*deadSignal) : std::string_view();
    if (!signal.empty()) {
        if (const std::optional<std::int32_t> number = remotehosting::int32(signal)) {
            if (*number != 0) {
                if (system == RemoteSystem::linux) return ExitStatus::signalled(*number);
                return ExitStatus::signalled(linuxSignalFromDarwin(*number).value_or(0));
            }
        } else if (const std::optional<std::int32_t> named = TmuxServer::signal(signal)) {
            return ExitStatus::signalled(*named);
        }
    }
    if (deadStatus) return ExitStatus::exited(*deadStatus);
    return ExitStatus::unknown();
}

}  // namespace kestrow::RemoteExit
