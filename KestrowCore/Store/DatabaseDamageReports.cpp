/*
 * Counts damage reports and passes their descriptions to subscribers through one process-wide hub.
 */
#include "KestrowCore/Store/DatabaseDamageReports.h"

#include "KestrowBase/EventHub.h"

#include <atomic>

namespace kestrow {

namespace {

EventHub<std::string>& hub() {
    static EventHub<std::string> reports;
    return reports;
}

// Relaxed order is enough for a bare tally: no other data is published through it.
std::atomic<std::uint64_t> posted{0};

}  // namespace

Stream<std::string> DatabaseDamageReports::subscribe() {
    return hub().subscribe();
}

void DatabaseDamageReports::post(const std::string& description) {
    posted.fetch_add(1, std::memory_order_relaxed);
    hub().post(description);
}

std::uint64_t DatabaseDamageReports::count() {
    return posted.load(std::memory_order_relaxed);
}

}  // namespace kestrow
