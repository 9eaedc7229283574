#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/ProviderID.h"

#include <map>
#include <optional>
#include <string>

namespace kestrow {

// One week of usage counts, sent with the person's consent together with an update check: how
// often each event happened since the week's start. Only counts are kept: no names, folders or
// texts of sessions.
//
// JSON form: {"start": seconds since 2001, "counts": {"<event key>": count, ...}}.
struct UsageWeek {
    // How this run holds its sessions.
    enum class Hosting { bundledTmux, pathTmux, inProcess };
    enum class Feature { machine, fileTab, shell, overview, filesPanel, formatNotices };

    // One counted event. Its key names the event and what it carries, e.g. "new.claude.1.0.3.local".
    struct Event {
        enum class Kind { newSession, resumedSession, agentRan, feature, hosting, running, uncleanExit };
        Kind kind = Kind::running;
        std::optional<ProviderID> provider{};
        std::optional<std::string> version{};
        bool onMachine = false;
        std::optional<Feature> feature{};
        std::optional<Hosting> hosting{};

        static Event newSession(ProviderID provider, std::optional<std::string> version, bool onMachine);
        static Event resumedSession(ProviderID provider, std::optional<std::string> version, bool onMachine);
        static Event agentRan(ProviderID provider, std::string version);
        static Event used(Feature feature);
        static Event hostedBy(Hosting hosting);
        static Event running();
        static Event uncleanExit();

        std::string key() const;
        bool operator==(const Event&) const = default;
    };

    explicit UsageWeek(Date start) : start(start) {}

    Date start;
    std::map<std::string, int> counts{};

    void record(const Event& event);
    // This week's counts and the other's together, from the earlier start.
    UsageWeek merged(const UsageWeek& other) const;
    // The month of a date in this process's time zone, as "2026-12".
    static std::string month(Date date);

    Bytes encoded() const;
    // None for anything but a well-formed week.
    static std::optional<UsageWeek> decoded(const Bytes& data);

    bool operator==(const UsageWeek&) const = default;
};

}  // namespace kestrow
