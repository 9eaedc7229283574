#include "KestrowCore/Tmux/HostedLaunch.h"

#include "KestrowBase/Task.h"

#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <unistd.h>

namespace kestrow {

namespace {

std::optional<std::string> value(const std::map<std::string, std::string>& metadata, const std::string& name) {
    auto found = metadata.find(name);
    return found == metadata.end() ? std::nullopt : std::optional(found->second);
}

std::optional<double> secondsText(const std::string& text) {
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return seconds;
}

std::filesystem::path homeFolder() {
    return UserAccount::homeFolder().value_or("/");
}

}  // namespace

std::set<ExecutionID> ProcessManager::knownExecutions() const {
    std::lock_guard lock(mutex_);
    std::set<ExecutionID> known(launching_.begin(), launching_.end());
    for (auto& [id, entry] : entries_) {
        known.insert(id);
    }
    return known;
}

std::optional<Execution> ProcessManager::hostedExecution(const ExecutionID& id, const TmuxServer::Pane& pane,
                                                         const std::map<std::string, std::string>& metadata,
                                                         const TmuxServer& tmux) {
    auto provider = fromString<ProviderID>(value(metadata, "KESTROW_PROVIDER").value_or(""));
    if (!provider) {
        return std::nullopt;
    }
    auto launchedAt = secondsText(value(metadata, "KESTROW_LAUNCHED_AT").value_or(""));
    auto role = fromString<ExecutionRole>(value(metadata, "KESTROW_ROLE").value_or("")).value_or(ExecutionRole::agent);
    std::filesystem::path folder = value(metadata, "KESTROW_WORKING_DIRECTORY").value_or(homeFolder().string());
    const std::optional<Date> launched = launchedAt ? checkedDateFromSecondsSince1970(*launchedAt) : std::nullopt;
    Date startedAt = launched ? *launched : pane.createdAt.value_or(clock_->now());
    HostedLaunch::RejoinedEntry rejoined = HostedLaunch::rejoinedEntry(metadata);
    return Execution{
        .id = id,
        .provider = *provider,
        .workingDirectory = asFolderPath(folder),
        .startedAt = startedAt,
        .isView = false,
        .process = ProcessRef::local(pane.pid),
        .exitStatus = std::nullopt,
        .host = {ExecutionHost::Tmux{tmux.socket().string(), pane.session}},
        .role = role,
        .remoteControlName = value(metadata, "KESTROW_REMOTE_CONTROL_NAME"),
        .rejoinedEntry = rejoined.entry,
        .rejoinedEntryKnown = rejoined.isKnown,
    };
}

std::optional<std::filesystem::path> ProcessManager::launchFolder(const ExecutionID& id) const {
    std::filesystem::path folder = launchFolderPath(id);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        return std::nullopt;
    }
    return folder;
}

void ProcessManager::sweepLaunchFolders(const std::set<ExecutionID>& keeping) {
    std::error_code error;
    std::filesystem::directory_iterator listing(configuration_.launchSupportDirectory(), error);
    if (error) {
        return;
    }
    std::vector<std::filesystem::path> stale;
    for (const auto& item : listing) {
        auto id = ExecutionID::fromText(item.path().filename().string());
        std::error_code kindError;
        if (!id || keeping.contains(*id) || !item.is_directory(kindError) || item.is_symlink(kindError)) {
            continue;
        }
        stale.push_back(item.path());
    }
    for (auto& folder : stale) {
        std::filesystem::remove_all(folder, error);
    }
}

namespace {

// The panes in the order they are taken back: those of `first` in its order, then the others as
// the server listed them. One lookup a pane, however many come first.
std::vector<const TmuxServer::Pane*> adoptionOrder(const std::vector<TmuxServer::Pane>& panes,
                                                   const std::vector<ExecutionID>& first) {
    std::unordered_map<ExecutionID, std::size_t> rank;
    for (const ExecutionID& id : first) rank.try_emplace(id, rank.size());
    std::vector<std::pair<std::size_t, const TmuxServer::Pane*>> ranked;
    ranked.reserve(panes.size());
    for (const TmuxServer::Pane& pane : panes) {
        const auto id = rank.empty() ? std::nullopt : TmuxServer::execution(pane.session);
        const auto found = id ? rank.find(*id) : rank.end();
        ranked.emplace_back(found == rank.end() ? rank.size() : found->second, &pane);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const TmuxServer::Pane*> ordered;
    ordered.reserve(ranked.size());
    for (const auto& [position, pane] : ranked) ordered.push_back(pane);
    return ordered;
}

// The environments of the sessions a pass is to read, asked of tmux a batch at a time as the pass
// reaches them: a client call a session held a start with a few hundred for seconds. Each answer
// is given once: a session asked again, or one not foreseen, is asked then on its own, as the
// pass would have asked it without the batches.
class SessionEnvironments {
public:
    static constexpr std::size_t batch = 64;

    // The first `alone` sessions are each read on their own: those of the tabs in front, whose
    // sessions come back before the others are read at all.
    SessionEnvironments(const TmuxServer& tmux, std::vector<std::string> foreseen, std::size_t alone = 0)
        : tmux_(tmux), foreseen_(std::move(foreseen)), next_(alone) {
        for (std::size_t at = 0; at < foreseen_.size(); ++at) place_.try_emplace(foreseen_[at], at);
    }

    std::optional<std::map<std::string, std::string>> take(const std::string& session) {
        if (auto read = read_.find(session); read != read_.end()) {
            auto answer = std::move(read->second);
            read_.erase(read);
            return answer;
        }
        const auto place = place_.find(session);
        if (place == place_.end() || place->second < next_) return tmux_.metadata(session);
        const auto begin = foreseen_.begin() + static_cast<std::ptrdiff_t>(place->second);
        const std::vector<std::string> asked(begin, begin + static_cast<std::ptrdiff_t>(std::min(
                                                                 batch, foreseen_.size() - place->second)));
        next_ = place->second + asked.size();
        auto answers = tmux_.metadata(asked);
        for (std::size_t at = 1; at < asked.size(); ++at) read_.insert_or_assign(asked[at], std::move(answers[at]));
        return std::move(answers[0]);
    }

private:
    const TmuxServer& tmux_;
    std::vector<std::string> foreseen_;
    std::unordered_map<std::string, std::size_t> place_;
    std::size_t next_ = 0;
    std::unordered_map<std::string, std::optional<std::map<std::string, std::string>>> read_;
};

// The names of the sessions a pass will read, in its order: those of an execution not known
// yet (and of a live pane, with `living`), each once.
std::vector<std::string> sessionsToRead(const std::vector<const TmuxServer::Pane*>& panes,
                                        const std::set<ExecutionID>& known, bool living) {
    std::vector<std::string> names;
    std::set<std::string> listed;
    for (const TmuxServer::Pane* pane : panes) {
        const auto id = TmuxServer::execution(pane->session);
        if (!id || known.contains(*id) || (living && pane->isDead) || !listed.insert(pane->session).second) continue;
        names.push_back(pane->session);
    }
    return names;
}

}  // namespace

// The panes of the sessions a pass has held, checked a batch at a time with one listing of the
// server each, rather than with a tmux client a session; the last batch when the pass ends,
// however it ends.
class ProcessManager::PaneChecks {
public:
    explicit PaneChecks(ProcessManager& manager) : manager_(manager) {}
    ~PaneChecks() { manager_.checkPanesLater(std::move(unchecked_)); }
    PaneChecks(const PaneChecks&) = delete;
    PaneChecks& operator=(const PaneChecks&) = delete;

    void add(const ExecutionID& id) {
        unchecked_.push_back(id);
        if (unchecked_.size() >= SessionEnvironments::batch) manager_.checkPanesLater(std::exchange(unchecked_, {}));
    }

private:
    ProcessManager& manager_;
    std::vector<ExecutionID> unchecked_;
};

void ProcessManager::notePassedOver(const std::string& session, const std::optional<MachineID>& machine) {
    if (!session.starts_with(TmuxServer::sessionPrefix)) return;
    {
        std::lock_guard lock(mutex_);
        if (!passedOver_.insert((machine ? machine->rawValue() : std::string()) + " " + session).second) return;
    }
    Log::process.notice("{}{} is not named as Moorwick names its sessions; it is left alone", session,
                        machine ? " on " + machine->rawValue() : std::string());
}

HostedSurvey ProcessManager::adoptHostedSessions(bool takingConsoles, const std::vector<ExecutionID>& first,
                                                 const std::function<void(const HostedSurvey::Adoption&)>& held) {
    if (!hosting()) {
        return HostedSurvey::notHosting();
    }
    const TmuxServer& tmux = *hosting();
    TmuxServer::Listing listing = tmux.panes();
    if (!listing.isComplete) {
        Log::process.error("could not read the tmux server: {}", listing.reason);
        HostedSurvey unreadable;
        unreadable.shortfall = listing.reason;
        return unreadable;
    }

    std::set<ExecutionID> keeping = knownExecutions();
    HostedSurvey survey;
    const std::vector<const TmuxServer::Pane*> ordered = adoptionOrder(listing.panes, first);
    std::vector<std::string> toRead = sessionsToRead(ordered, keeping, false);
    // Only the front tab's session is read on its own: the other tabs' come next, a batch at a
    // time, as a window with hundreds of tabs would otherwise ask tmux once for each.
    const auto frontID = toRead.empty() ? std::nullopt : TmuxServer::execution(toRead.front());
    const std::size_t alone = !first.empty() && frontID == first.front() ? 1 : 0;
    SessionEnvironments environments(tmux, std::move(toRead), alone);
    PaneChecks checks(*this);
    for (const TmuxServer::Pane* listed : ordered) {
        // A pass given up (the application is ending) leaves the rest in tmux as it found them,
        // their launch folders too: it sweeps nothing, and says it did not read them.
        if (Task::isCancelled()) {
            survey.shortfall = "the adoption was cancelled";
            return survey;
        }
        const TmuxServer::Pane& pane = *listed;
        auto id = TmuxServer::execution(pane.session);
        if (!id) {
            notePassedOver(pane.session, std::nullopt);
            continue;
        }
        keeping.insert(*id);
        {
            std::lock_guard lock(mutex_);
            if (entries_.contains(*id) || launching_.contains(*id)) {
                continue;
            }
        }
        auto metadata = environments.take(pane.session);
        auto execution = metadata ? hostedExecution(*id, pane, *metadata, tmux) : std::nullopt;
        if (!execution) {
            Log::process.error("{} carries no provider; not adopting it", pane.session);
            if (!pane.isDead) {
                survey.unread.push_back(*id);
            }
            continue;
        }
        auto folder = launchFolder(*id);
        if (pane.isDead) {
            tmux.killSession(pane.session);
            LaunchFolder::removeSupportDirectory(folder);
            keeping.erase(*id);
            if (execution->role == ExecutionRole::agent) {
                survey.endedWhileAway.push_back(execution->ended(pane.exit().value_or(ExitStatus::unknown())));
            }
            continue;
        }
        if (execution->role == ExecutionRole::console && !takingConsoles) {
            continue;
        }
        auto key = SessionKey::fromRawValue(value(*metadata, "KESTROW_SESSION_KEY").value_or(""));
        if (holdOwn(*execution, pane.session, folder, tmux, key, false)) checks.add(*id);
        const auto stopAskedAt = secondsText(value(*metadata, stopAskedVariable).value_or(""));
        const auto askedAt = stopAskedAt ? checkedDateFromSecondsSince1970(*stopAskedAt) : std::nullopt;
        if (askedAt) resumeStop(*id, *askedAt);
        postStarted(*execution);
        HostedSurvey::Adoption adoption{*execution, key, askedAt.has_value()};
        if (held) held(adoption);
        switch (execution->role) {
        case ExecutionRole::agent:
            survey.adopted.push_back(adoption);
            break;
        case ExecutionRole::shell:
            survey.shells.push_back(adoption);
            break;
        case ExecutionRole::console:
            survey.consoles.push_back(adoption);
            break;
        }
    }

    // A launch may have begun while the pass waited for tmux; its folder is no stray.
    for (const ExecutionID& id : knownExecutions()) {
        keeping.insert(id);
    }
    sweepLaunchFolders(keeping);
    Log::process.info("tmux: adopted {} and {} shells, cleared {} that ended while away", survey.adopted.size(),
                      survey.shells.size(), survey.endedWhileAway.size());
    return survey;
}

std::optional<std::vector<HostedSurvey::Adoption>> ProcessManager::adoptConsoles() {
    if (!hosting()) {
        return std::vector<HostedSurvey::Adoption>{};
    }
    const TmuxServer& tmux = *hosting();
    TmuxServer::Listing listing = tmux.panes();
    if (!listing.isComplete) {
        return std::nullopt;
    }
    auto isKnown = [this](const ExecutionID& id) {
        std::lock_guard lock(mutex_);
        return entries_.contains(id) || launching_.contains(id);
    };
    std::vector<const TmuxServer::Pane*> listed;
    for (const TmuxServer::Pane& pane : listing.panes) listed.push_back(&pane);
    SessionEnvironments environments(tmux, sessionsToRead(listed, knownExecutions(), true));
    PaneChecks checks(*this);
    std::vector<HostedSurvey::Adoption> consoles;
    for (const TmuxServer::Pane& pane : listing.panes) {
        auto id = TmuxServer::execution(pane.session);
        if (pane.isDead || !id || isKnown(*id)) {
            continue;
        }
        auto metadata = environments.take(pane.session);
        if (!metadata) {
            return std::nullopt;
        }
        if (value(*metadata, "KESTROW_ROLE") != "console") {
            continue;
        }
        auto execution = hostedExecution(*id, pane, *metadata, tmux);
        if (!execution || isKnown(*id)) {
            continue;
        }
        if (holdOwn(*execution, pane.session, launchFolder(*id), tmux, std::nullopt, false)) checks.add(*id);
        consoles.push_back(HostedSurvey::Adoption{*execution, std::nullopt});
    }
    return consoles;
}

}  // namespace kestrow
