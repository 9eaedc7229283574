#pragma once

#include <filesystem>

namespace kestrow {

// Where a launched agent's hooks deliver their events: the helper program they run and the
// socket it writes to. Offered only when the application has a hook helper.
struct HookDelivery {
    std::filesystem::path helper;
    std::filesystem::path socket;

    bool operator==(const HookDelivery&) const = default;
};

// How a launched agent relays its status line: the helper program and the file it writes its
// report to ("statusline.json" in the execution's launch folder). Offered only when the
// application has a status-line helper.
struct StatusLineRelay {
    std::filesystem::path helper;
    std::filesystem::path report;

    bool operator==(const StatusLineRelay&) const = default;
};

}  // namespace kestrow
