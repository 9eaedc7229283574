/*
 * Turns usage events into text keys and counts them in a map, which travels as a small JSON
 * object. One of the factory functions builds an event with the fields its kind needs, key()
 * writes those fields into one text, and record() adds one under that text. Since the key is the
 * sole identity of a count, weeks can be added together key by key without knowing what the events
 * were. Reading back is strict: one bad field or count refuses the whole week.
 */
#include "KestrowModel/UsageWeek.h"

#include "KestrowBase/Json.h"
#include "KestrowModel/ReferenceDate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace kestrow {

namespace {

// These texts become part of the keys in stored counts. After a change to one, old and new counts
// would stand under different keys and merged() would no longer add them up. The return after the
// switch serves only a value outside the enumerators.
std::string featureName(UsageWeek::Feature feature) {
    switch (feature) {
        case UsageWeek::Feature::machine: return "machine";
        case UsageWeek::Feature::fileTab: return "file-tab";
        case UsageWeek::Feature::shell: return "shell";
        case UsageWeek::Feature::overview: return "overview";
        case UsageWeek::Feature::filesPanel: return "files-panel";
        case UsageWeek::Feature::formatNotices: return "format-notices";
    }
    return "feature";
}

std::string hostingName(UsageWeek::Hosting hosting) {
    switch (hosting) {
        case UsageWeek::Hosting::bundledTmux: return "bundled-tmux";
        case UsageWeek::Hosting::pathTmux: return "path-tmux";
        case UsageWeek::Hosting::inProcess: return "in-process";
    }
    return "hosting";
}

// Needs event.provider to be set, as it is dereferenced unchecked. A missing version leaves out
// its part together with the dot: "new.claude.local" beside "new.claude.1.0.3.local".
std::string sessionKey(const char* kind, const UsageWeek::Event& event) {
    std::string key = std::string(kind) + "." + std::string(toString(*event.provider));
    if (event.version) key += "." + *event.version;
    return key + (event.onMachine ? ".machine" : ".local");
}

}  // namespace

// The values are given by position, so they follow the order of Event's fields: kind, provider,
// version, onMachine.
UsageWeek::Event UsageWeek::Event::newSession(ProviderID provider, std::optional<std::string> version, bool onMachine) {
    return Event{Kind::newSession, provider, std::move(version), onMachine};
}

UsageWeek::Event UsageWeek::Event::resumedSession(ProviderID provider, std::optional<std::string> version,
                                                  bool onMachine) {
    return Event{Kind::resumedSession, provider, std::move(version), onMachine};
}

UsageWeek::Event UsageWeek::Event::agentRan(ProviderID provider, std::string version) {
    return Event{Kind::agentRan, provider, std::move(version)};
}

UsageWeek::Event UsageWeek::Event::used(Feature feature) {
    Event event{Kind::feature};
    event.feature = feature;
    return event;
}

UsageWeek::Event UsageWeek::Event::hostedBy(Hosting hosting) {
    Event event{Kind::hosting};
    event.hosting = hosting;
    return event;
}

UsageWeek::Event UsageWeek::Event::running() { return Event{Kind::running}; }

UsageWeek::Event UsageWeek::Event::uncleanExit() { return Event{Kind::uncleanExit}; }

// An event made by hand must carry the field its kind reads: provider for sessions and runs,
// feature or hosting for those kinds. For agentRan the place is not part of the key, so onMachine
// makes no difference there.
std::string UsageWeek::Event::key() const {
    switch (kind) {
        case Kind::newSession: return sessionKey("new", *this);
        case Kind::resumedSession: return sessionKey("resumed", *this);
        case Kind::agentRan: return "ran." + std::string(toString(*provider)) + "." + version.value_or("");
        case Kind::feature: return "feature." + featureName(*feature);
        case Kind::hosting: return "hosting." + hostingName(*hosting);
        case Kind::running: return "running";
        case Kind::uncleanExit: return "unclean-exit";
    }
    return "event";
}

void UsageWeek::record(const Event& event) { ++counts[event.key()]; }

UsageWeek UsageWeek::merged(const UsageWeek& other) const {
    UsageWeek result(std::min(start, other.start));
    result.counts = counts;
    // A key missing from the result starts at 0, so it simply takes the other's count: {running 2}
    // with {running 3, unclean-exit 1} gives {running 5, unclean-exit 1}.
    for (const auto& [key, count] : other.counts) result.counts[key] += count;
    return result;
}

std::string UsageWeek::month(Date date) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(date));
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 126 become "1" and "2026". The
    // one-digit month then gets a zero in front, giving "2026-01".
    const std::string monthNumber = std::to_string(local.tm_mon + 1);
    return std::to_string(local.tm_year + 1900) + "-" + (monthNumber.size() < 2 ? "0" : "") + monthNumber;
}

Bytes UsageWeek::encoded() const {
    nlohmann::json object{{"start", secondsSinceReferenceDate(start)}, {"counts", counts}};
    return bytesOf(object.dump());
}

std::optional<UsageWeek> UsageWeek::decoded(const Bytes& data) {
    const std::optional<nlohmann::json> parsed = json::parse(viewOf(data));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& object = *parsed;
    const auto start = object.find("start");
    const auto counts = object.find("counts");
    if (start == object.end() || !start->is_number() || counts == object.end() || !counts->is_object()) {
        return std::nullopt;
    }
    const std::optional<Date> begun = checkedDateFromReferenceSeconds(start->get<double>());
    if (!begun) return std::nullopt;
    UsageWeek week(*begun);
    for (const auto& [key, count] : counts->items()) {
        // A fraction or a negative number refuses the whole week rather than dropping one key, so
        // a caller never gets a partly read week.
        if (!count.is_number_integer() || count.get<std::int64_t>() < 0) return std::nullopt;
        week.counts[key] = static_cast<int>(count.get<std::int64_t>());
    }
    return week;
}

}  // namespace kestrow
