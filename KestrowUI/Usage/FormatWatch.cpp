#include "KestrowUI/Usage/FormatWatch.h"

#include "KestrowBase/Bytes.h"

#include <algorithm>

namespace kestrow {

namespace {

constexpr std::string_view noticesKey = "formatNotices";
constexpr std::string_view dismissedKey = "formatNoticesDismissed";

std::string registerName(ProviderID provider) {
    return provider == ProviderID::codex ? "its thread locks" : "its register of running sessions";
}

std::optional<std::string> versionOf(const RegisterReading& reading, const ExecutionID& id) {
    auto found = reading.versions.find(id);
    return found == reading.versions.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

FormatWatch::FormatWatch(std::shared_ptr<UserDefaults> defaults, Date startedAt, std::optional<std::string> build)
    : defaults_(std::move(defaults)), startedAt_(startedAt), build_(std::move(build)) {
    if (auto stored = defaults_->bytes(noticesKey)) {
        if (auto parsed = json::parse(viewOf(*stored)); parsed && parsed->is_array()) {
            for (const Json& value : *parsed) {
                if (auto notice = FormatNotice::fromJson(value)) raised_.insert_or_assign(notice->id(), *notice);
            }
        }
    }
    if (auto keys = defaults_->textList(dismissedKey)) dismissed_.insert(keys->begin(), keys->end());
    if (!build_) {
        publish();
        return;
    }
    bool droppedAny = false;
    for (auto it = raised_.begin(); it != raised_.end();) {
        if (it->second.build == build_) {
            ++it;
            continue;
        }
        dismissed_.erase(dismissalKey(it->second));
        it = raised_.erase(it);
        droppedAny = true;
    }
    if (droppedAny) {
        save();
    } else {
        publish();
    }
}

std::string FormatWatch::dismissalKey(const FormatNotice& notice) {
    return notice.id() + "@" + notice.installedVersion.value_or(notice.reportedVersion.value_or(""));
}

std::int64_t FormatWatch::streak(const ProviderInstance& instance) const {
    auto found = streaks_.find(instance);
    return found == streaks_.end() ? 0 : found->second;
}

void FormatWatch::dismiss(const FormatNotice& notice) {
    dismissed_.insert(dismissalKey(notice));
    save();
}

void FormatWatch::save() {
    Json all = Json::array();
    for (const auto& [id, notice] : raised_) all.push_back(notice.json());
    defaults_->set(noticesKey, bytesOf(json::compactText(all)));
    DefaultsValue::List keys;
    for (const auto& key : dismissed_) keys.emplace_back(key);  // a set: already ascending
    defaults_->set(dismissedKey, std::move(keys));
    publish();
}

void FormatWatch::publish() {
    std::vector<FormatNotice> shown;
    for (const auto& [id, notice] : raised_) {
        if (!dismissed_.contains(dismissalKey(notice))) shown.push_back(notice);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const FormatNotice& a, const FormatNotice& b) {
        return a.raisedAt != b.raisedAt ? a.raisedAt < b.raisedAt : a.id() < b.id();
    });
    const auto& before = notices.get();
    const bool comesNew = std::ranges::any_of(
        shown, [&](const FormatNotice& notice) { return std::ranges::find(before, notice) == before.end(); });
    notices.set(std::move(shown));
    if (comesNew && countUsage_) countUsage_(UsageWeek::Event::used(UsageWeek::Feature::formatNotices));
}

void FormatWatch::setCountUsage(std::function<void(const UsageWeek::Event&)> hook) {
    countUsage_ = std::move(hook);
    if (countUsage_ && !notices.get().empty()) countUsage_(UsageWeek::Event::used(UsageWeek::Feature::formatNotices));
}

void FormatWatch::raise(FormatNotice notice, bool rewordedTakesInstalled) {
    auto found = raised_.find(notice.id());
    if (found == raised_.end()) {
        raised_.insert_or_assign(notice.id(), std::move(notice));
        save();
        return;
    }
    const FormatNotice& existing = found->second;
    if (existing.problem == notice.problem && existing.reportedVersion == notice.reportedVersion) return;
    notice.raisedAt = existing.raisedAt;
    if (!(rewordedTakesInstalled && notice.installedVersion) && existing.installedVersion) {
        notice.installedVersion = existing.installedVersion;
    }
    found->second = std::move(notice);
    save();
}

void FormatWatch::observe(const Health& health, Date now) {
    for (const auto& [instance, reading] : health) {
        Date cutoff = startedAt_;
        if (auto updated = updatedAt_.find(instance); updated != updatedAt_.end()) cutoff = std::max(cutoff, updated->second);
        const UnreadTranscript* newest = nullptr;
        int qualifying = 0;
        for (const auto& transcript : reading.unread) {
            if (transcript.modifiedAt < cutoff) continue;
            ++qualifying;
            if (newest == nullptr || transcript.modifiedAt > newest->modifiedAt) newest = &transcript;
        }
        if (newest == nullptr) continue;
        std::string problem = newest->problem;
        if (qualifying > 1) problem += " (and " + std::to_string(qualifying - 1) + " more written since)";
        FormatNotice notice{instance.provider,
                            instance.machine ? std::optional(instance.machine->rawValue()) : std::nullopt,
                            FormatNotice::Source::transcriptParsing,
                            newest->version,
                            std::nullopt,
                            std::move(problem),
                            now,
                            build_};
        if (auto installed = installed_.find(instance); installed != installed_.end()) {
            notice.installedVersion = installed->second;
        }
        raise(std::move(notice));
    }
}

std::vector<std::pair<ProviderInstance, std::optional<FormatWatch::Problem>>> FormatWatch::problemsOf(
    const LiveSurvey& survey, const std::vector<Execution>& executions) {
    std::vector<std::pair<ProviderInstance, std::optional<Problem>>> problems;
    for (const auto& [instance, reading] : survey.registers) {
        std::vector<Execution> used;
        for (const auto& execution : executions) {
            if (execution.instance == instance && execution.isPastStartup) used.push_back(execution);
        }
        problems.emplace_back(instance, registerProblem(instance.provider, reading, used, survey.own));
    }
    return problems;
}

void FormatWatch::observe(const LiveSurvey& survey, Executions executions, Date now) {
    if (!registerProblems_ || registerProblems_->executions != executions ||
        registerProblems_->registers != survey.registers || registerProblems_->own != survey.own) {
        auto problems = problemsOf(survey, *executions);
        registerProblems_ = RegisterProblems{std::move(executions), survey.registers, survey.own, std::move(problems)};
    }
    for (auto& [instance, count] : streaks_) {
        if (!survey.registers.contains(instance)) count = 0;
    }
    for (const auto& [instance, problem] : registerProblems_->problems) {
        if (!problem) {
            streaks_[instance] = 0;
            continue;
        }
        const std::int64_t count = ++streaks_[instance];
        if (count < surveysBeforeNotice) continue;
        FormatNotice notice{instance.provider,
                            instance.machine ? std::optional(instance.machine->rawValue()) : std::nullopt,
                            FormatNotice::Source::liveSessionSurvey,
                            problem->second,
                            std::nullopt,
                            problem->first,
                            now,
                            build_};
        if (auto installed = installed_.find(instance); installed != installed_.end()) {
            notice.installedVersion = installed->second;
        }
        raise(std::move(notice));
    }
}

std::optional<std::pair<std::string, std::optional<std::string>>> FormatWatch::registerProblem(
    ProviderID provider, const RegisterReading& reading, const std::vector<Execution>& used,
    const std::unordered_map<ExecutionID, std::unordered_set<LiveConversation>>& own) {
    using Problem = std::pair<std::string, std::optional<std::string>>;
    const bool allOwned = std::all_of(used.begin(), used.end(), [&](const Execution& execution) {
        auto found = own.find(execution.id);
        return found != own.end() && !found->second.empty();
    });
    const auto isUsed = [&](const ExecutionID& id) {
        return std::any_of(used.begin(), used.end(), [&](const Execution& execution) { return execution.id == id; });
    };
    const std::string name = registerName(provider);
    if (const auto* unavailable = std::get_if<LiveSessionSurvey::Coverage::Unavailable>(&reading.coverage.value)) {
        if (used.empty()) return std::nullopt;
        return Problem{unavailable->reason, std::nullopt};
    }
    if (const auto* partial = std::get_if<LiveSessionSurvey::Coverage::Partial>(&reading.coverage.value);
        partial && !allOwned) {
        const std::string n = std::to_string(partial->missing);
        const std::string m = std::to_string(partial->of);
        if (provider == ProviderID::codex) {
            return Problem{"the open files of " + n + " of " + m + " Codex processes could not be read", std::nullopt};
        }
        return Problem{n + " of the " + m + " entries in " + name + " could not be read", std::nullopt};
    }
    if (!reading.unrecognizedStatuses.empty()) {
        const std::pair<const ExecutionID, std::string>* first = nullptr;
        for (const auto& entry : reading.unrecognizedStatuses) {
            if (first == nullptr || entry.second < first->second ||
                (entry.second == first->second && entry.first.text() < first->first.text())) {
                first = &entry;
            }
        }
        return Problem{name + " reports a state Moorwick does not know, \u201c" + first->second + "\u201d",
                       versionOf(reading, first->first)};
    }
    for (const auto& id : reading.unidentified) {
        if (isUsed(id)) return Problem{name + " no longer says which conversation a session is in", versionOf(reading, id)};
    }
    if (provider == ProviderID::claude) {
        for (const auto& id : reading.unstated) {
            if (isUsed(id)) {
                return Problem{name + " no longer says whether a session is working or waiting", versionOf(reading, id)};
            }
        }
    }
    if (!allOwned) {
        if (provider == ProviderID::codex) return Problem{"a Codex session Moorwick started holds no thread lock", std::nullopt};
        return Problem{name + " has no entry for a session Moorwick started", std::nullopt};
    }
    return std::nullopt;
}

void FormatWatch::observe(const std::string& usageCheckProblem, ProviderID provider,
                          const std::optional<std::string>& version, Date now) {
    FormatNotice notice{provider, std::nullopt, FormatNotice::Source::usageCheck, version, version, usageCheckProblem,
                        now, build_};
    // The check's own version is the one installed; without it, the last one the runner told.
    if (!version) {
        if (auto installed = installed_.find(ProviderInstance{std::nullopt, provider}); installed != installed_.end()) {
            notice.installedVersion = installed->second;
        }
    }
    raise(std::move(notice), version.has_value());
}

bool FormatWatch::hasStoppedUsageCheck(ProviderID provider) const {
    return std::any_of(raised_.begin(), raised_.end(), [&](const auto& entry) {
        const FormatNotice& notice = entry.second;
        return notice.source == FormatNotice::Source::usageCheck && notice.provider == provider && !notice.machine;
    });
}

void FormatWatch::installedVersions(const std::unordered_map<ProviderInstance, std::string>& versions, Date now) {
    bool same = versions.size() == installed_.size();
    for (const auto& [instance, version] : versions) {
        auto found = installed_.find(instance);
        if (found == installed_.end() || found->second != version) same = false;
    }
    if (same) return;
    std::unordered_set<ProviderInstance> changed;
    for (const auto& [instance, version] : versions) {
        auto found = installed_.find(instance);
        if (found != installed_.end() && found->second != version) {
            streaks_[instance] = 0;
            updatedAt_[instance] = now;
        }
        if (found == installed_.end() || found->second != version) changed.insert(instance);
    }
    for (const auto& [instance, version] : versions) installed_.insert_or_assign(instance, version);
    bool touched = false;
    for (auto it = raised_.begin(); it != raised_.end();) {
        FormatNotice& notice = it->second;
        const ProviderInstance instance = notice.instance();
        if (!changed.contains(instance)) {
            ++it;
            continue;
        }
        const std::string& current = installed_.at(instance);
        if (notice.installedVersion == current) {
            ++it;
        } else if (notice.installedVersion) {
            // The version it was dismissed for is gone: its key could never match again.
            dismissed_.erase(dismissalKey(notice));
            it = raised_.erase(it);
            touched = true;
        } else {
            const std::string formerKey = dismissalKey(notice);
            notice.installedVersion = current;
            if (dismissed_.erase(formerKey) > 0) dismissed_.insert(dismissalKey(notice));
            touched = true;
            ++it;
        }
    }
    if (touched) save();
}

void FormatWatch::watch(std::function<QCoro::Task<Health>()> health, Duration every, AwaitableClock& clock,
                        std::function<Date()> now) {
    healthWatcher_.cancel();
    AwaitableClock* timer = &clock;
    healthWatcher_ = UITask(
        [this, health = std::move(health), every, timer, now = std::move(now)](std::stop_token stop) {
            return healthLoop(health, every, timer, now, stop);
        },
        "format health");
}

// Ends at its next step once the watch is gone: the watch's task is cancelled with it.
QCoro::Task<> FormatWatch::healthLoop(std::function<QCoro::Task<Health>()> health, Duration every,
                                      AwaitableClock* clock, std::function<Date()> now, std::stop_token stop) {
    while (!stop.stop_requested()) {
        Health reading = co_await health();
        if (stop.stop_requested()) co_return;
        observe(reading, now());
        co_await clock->sleep(every, stop);
    }
}

}  // namespace kestrow
