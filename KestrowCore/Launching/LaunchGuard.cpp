/*
 * Tells whether a conversation still runs in a process outside the application. A check looks up
 * the registry entry of the summary's instance, refreshes the link if it is a machine, reads the
 * provider's live sessions, drops the application's own processes and matches the rest against the
 * summary. A machine has to be answering both before and after that read, or its list is not used.
 * When it cannot be asked, the survey carries unavailable coverage and a reason, so an empty
 * session list means little until the coverage is read with it.
 */
#include "KestrowCore/Launching/LaunchGuard.h"

#include "KestrowCore/Tmux/CodexService.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/RemoteError.h"

namespace kestrow {

namespace {

constexpr std::string_view notConnectedYet = "it has not connected";
// This clause and the next come from the same isAnswering test: this one when it fails before the
// live sessions are read, the other when it fails after.
constexpr std::string_view notAnsweringBefore = "it has not answered completely for more than three ticks";
constexpr std::string_view notAnsweringAfter = "it stopped answering while it was being read";

// An entry without an inspector counts as not answering. The check asks this for machines alone,
// so an entry of this computer is still read without one.
bool isAnswering(const ProviderRegistry::Entry& entry) {
    return entry.ports.processInspector && entry.ports.processInspector->isAnswering();
}

}  // namespace

LaunchGuard::LaunchGuard(std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<const WallClock> clock,
                         Duration stopGrace, ThreadLookup threadOf,
                         std::shared_ptr<const ContinuousClock> continuousClock)
    : registry_(std::move(registry)),
      clock_(std::move(clock)),
      threadOf_(std::move(threadOf)),
      machineStopGrace_(stopGrace),
      continuousClock_(std::move(continuousClock)) {}

LaunchGuard LaunchGuard::forProviders(const std::map<ProviderID, std::shared_ptr<const SessionProvider>>& providers,
                                      std::shared_ptr<const WallClock> clock, ThreadLookup threadOf,
                                      std::shared_ptr<const ProcessInspecting> processInspector) {
    std::vector<std::shared_ptr<const SessionProvider>> local;
    // The registry gets the providers in the order of allProviderIDs; an id the table lacks is
    // skipped.
    for (ProviderID id : allProviderIDs) {
        if (auto found = providers.find(id); found != providers.end()) local.push_back(found->second);
    }
    ProviderRegistry::MachinePorts ports{std::make_shared<SystemFileSystem>(),
                                         std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(300)),
                                         std::move(processInspector), std::nullopt};
    return LaunchGuard(std::make_shared<ProviderRegistry>(local, ports), std::move(clock), standardStopGrace,
                       std::move(threadOf));
}

// A pid means nothing without its computer: 4711 here and 4711 on a machine give two different
// references.
ProcessRef LaunchGuard::referenceOf(const ProviderInstance& instance, std::int32_t pid) {
    return instance.machine ? ProcessRef::remote(*instance.machine, pid) : ProcessRef::local(pid);
}

std::optional<std::string> LaunchGuard::conversationOf(const LiveSessionRecord& record,
                                                       const ProviderInstance& instance) const {
    // An id in the record itself wins, and the lookup is then not asked.
    if (record.bridgeSessionID) return record.bridgeSessionID;
    if (!record.sessionID || record.sessionID->empty() || !threadOf_) return std::nullopt;
    // Qualified by machine, so that the same session id on two computers is looked up under two
    // keys.
    return threadOf_(SessionKey::session(instance.provider, *record.sessionID).qualified(instance.machine));
}

ExternalSessionSurvey LaunchGuard::unanswered(std::string reason) const {
    return ExternalSessionSurvey{{}, LiveSessionSurvey::Coverage::unavailable(reason), clock_->now(), reason};
}

ExternalSessionSurvey LaunchGuard::check(const SessionSummary& summary, const OwnTest& isOwn) const {
    const ProviderInstance instance = instanceOf(summary);
    const auto entry = registry_->entry(instance);
    if (!entry) {
        // For this computer the reason stays empty and the coverage text alone tells what is
        // wrong; a machine also gets the not-connected clause.
        const std::string coverage = std::string(displayName(summary.provider)) + " is not available";
        std::optional<std::string> reason;
        if (instance.machine) reason = std::string(notConnectedYet);
        return ExternalSessionSurvey{{}, LiveSessionSurvey::Coverage::unavailable(coverage), clock_->now(), reason};
    }
    if (instance.machine) {
        if (entry->ports.link && entry->ports.link->refresh) {
            try {
                entry->ports.link->refresh();
            } catch (const std::exception& error) {
                return unanswered(reason(error));
            }
        }
        // Asked after the refresh, so that the answer reflects what the refresh just learned.
        if (!isAnswering(*entry)) return unanswered(std::string(notAnsweringBefore));
    }

    const LiveSessionSurvey live = entry->provider->liveSessions();
    // The machine may have fallen silent halfway through the read, so the whole list is dropped
    // rather than passed on as if complete.
    if (instance.machine && !isAnswering(*entry)) return unanswered(std::string(notAnsweringAfter));

    std::set<std::int32_t> services;
    if (entry->ports.processInspector) services = codexServices(live, instance, *entry->ports.processInspector);

    ExternalSessionSurvey result;
    for (const auto& record : live.records) {
        const bool isService = services.contains(record.pid);
        // The background service is kept even if the application would claim it. With pid 10 owned
        // and pid 20 both owned and a service, 10 is dropped and 20 goes on to matching. With an
        // empty test no process counts as own.
        if (!isService && isOwn && isOwn(referenceOf(instance, record.pid))) continue;
        const auto matched = match(record.sessionID, conversationOf(record, instance), summary);
        if (!matched) continue;
        result.sessions.push_back(ExternalSession{instance, *matched, record, isService});
    }
    // Passed on even when nothing matched, so that a caller can tell "none found" from "not fully
    // read".
    result.coverage = live.coverage;
    result.checkedAt = clock_->now();
    return result;
}

// Bare pids identify processes of this computer alone, so for a summary on a machine the set has
// no effect: ignoring 4711 does not hide the machine's process 4711.
ExternalSessionSurvey LaunchGuard::check(const SessionSummary& summary, const std::set<std::int32_t>& ignoring) const {
    const bool onThisComputer = !summary.machine().has_value();
    return check(summary, [&](const ProcessRef& process) {
        return onThisComputer && process.isLocal() && ignoring.contains(process.pid());
    });
}

std::string LaunchGuard::reason(const std::exception& error) {
    const auto* remote = dynamic_cast<const RemoteError*>(&error);
    if (!remote) return error.what();
    switch (remote->kind()) {
        // Here an empty text is replaced by a clause; the refused and unreadable kinds hand on
        // their text as it is.
        case RemoteError::Kind::unreachable: return remote->text().empty() ? "it did not answer" : remote->text();
        case RemoteError::Kind::timedOut: return RemoteError::noAnswer(remote->after());
        case RemoteError::Kind::refused:
        case RemoteError::Kind::unreadable: return remote->text();
        case RemoteError::Kind::notConnected: return "it is not connected";
    }
    return remote->description();
}

std::set<std::int32_t> LaunchGuard::codexServices(const LiveSessionSurvey& survey, const ProviderInstance& instance,
                                                  const ProcessInspecting& inspector) {
    if (instance.provider != ProviderID::codex || survey.records.empty()) return {};
    std::set<std::int32_t> pids;
    // All pids go to the service test in one call, not one by one.
    for (const auto& record : survey.records) pids.insert(record.pid);
    return CodexService::services(pids, inspector);
}

}  // namespace kestrow
