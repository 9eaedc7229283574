#include "KestrowCore/Store/DatabaseDamageReports.h"

#include "KestrowBase/EventHub.h"

namespace kestrow {

namespace {

EventHub<std::string>& hub() {
    static EventHub<std::string> reports;
    return reports;
}

}  // namespace

Stream<std::string> DatabaseDamageReports::subscribe() {
    return hub().subscribe();
}

void DatabaseDamageReports::post(const std::string& description) {
    hub().post(description);
}

}  // namespace kestrow
