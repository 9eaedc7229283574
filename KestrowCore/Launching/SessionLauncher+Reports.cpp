#include "KestrowCore/Launching/SessionLauncher.h"

#include <algorithm>

namespace kestrow {

namespace {

std::optional<FileMetadata> metadataOf(const FileSystemReading& files, const std::filesystem::path& path) {
    try {
        return files.metadata(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double seconds(const std::optional<Duration>& duration) {
    return duration ? std::chrono::duration<double>(*duration).count() : 0;
}

}  // namespace

// The state of one reports() call: the launcher's remembered files, paths and baselines as the
// call found them, and what it keeps: only the files it consulted, the keys it found a transcript
// for and the executions it was asked about. The kept state replaces the remembered one whole
// at the end (the runner asks one call at a time).
struct SessionLauncher::ReportPass {
    ReportState before;
    ReportState after;
    std::unordered_set<SessionKey> seenKeys;
    // The status-line files changed since the last call, none for every one.
    std::optional<std::unordered_set<std::string>> changedStatusLines;
    // The requests whose status-line file this call looks at whatever the watch says: a few each
    // time, in turn, so that a change the watch missed is still seen in a while, at a cost per
    // call that does not grow with the sessions.
    std::vector<std::size_t> rechecked;
    bool readTranscripts = false;
    bool rechecks(std::size_t request) const { return std::ranges::find(rechecked, request) != rechecked.end(); }
    // The indices of the requests the call numbered `passes` rechecks, of `count` requests.
    static std::vector<std::size_t> turnOf(std::size_t passes, std::size_t count) {
        std::vector<std::size_t> turn;
        if (count == 0) return turn;
        const std::size_t from = (passes * statusLineRechecks) % count;
        for (std::size_t step = 0; step < std::min(statusLineRechecks, count); ++step) turn.push_back((from + step) % count);
        return turn;
    }
};

std::unordered_map<ExecutionID, SessionReport> SessionLauncher::reports(const std::vector<ReportRequest>& requests) {
    ReportPass pass;
    // Taken before any file is read: a change from now on is told to the next call.
    pass.changedStatusLines = statusLines_->take();
    {
        std::lock_guard lock(mutex_);
        pass.rechecked = ReportPass::turnOf(reportPasses_, requests.size());
        ++reportPasses_;
    }
    if (auto unchanged = unchangedReports(pass, requests)) return std::move(*unchanged);
    {
        std::lock_guard lock(mutex_);
        pass.before = reportState_;
    }
    pass.after.watched = pass.before.watched;
    std::unordered_map<ExecutionID, SessionReport> result;
    std::unordered_set<ExecutionID> named;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const ReportRequest& request = requests[index];
        named.insert(request.execution);
        if (request.instance.machine) continue;
        const auto provider = registry_->provider(request.instance);
        if (!provider) continue;
        if (auto report = statusLineReport(pass, *provider, request.execution, pass.rechecks(index))) {
            report->planEvidence = evidence(pass, request.execution, *report);
            result.insert_or_assign(request.execution, std::move(*report));
            continue;
        }
        if (auto report = transcriptReport(pass, *provider, request.sessions)) {
            result.insert_or_assign(request.execution, std::move(*report));
        }
    }

    for (const auto& [key, path] : pass.before.transcriptPaths) {
        if (pass.seenKeys.contains(key)) pass.after.transcriptPaths.try_emplace(key, path);
    }
    std::erase_if(pass.after.watched, [&](const auto& watched) { return !named.contains(watched.first); });
    pass.after.requests = requests;
    pass.after.answer = result;
    pass.after.readTranscripts = pass.readTranscripts;
    {
        std::lock_guard lock(mutex_);
        reportState_ = std::move(pass.after);
    }
    return result;
}

std::optional<std::unordered_map<ExecutionID, SessionReport>> SessionLauncher::unchangedReports(
    const ReportPass& pass, const std::vector<ReportRequest>& requests) {
    if (!pass.changedStatusLines || !pass.changedStatusLines->empty()) return std::nullopt;
    // The files this call looks at whatever the watch says, as the full pass would.
    std::vector<std::string> rechecked;
    for (const std::size_t index : pass.rechecked) {
        if (!requests[index].instance.machine) {
            rechecked.push_back(processes_->statusLineReport(requests[index].execution).string());
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (reportState_.readTranscripts || reportState_.requests != requests) return std::nullopt;
    }
    if (!stampsHold(rechecked)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return reportState_.answer;
}

bool SessionLauncher::reportsStillHold() {
    if (!statusLines_->quiet()) return false;
    std::vector<ExecutionID> rechecked;
    {
        std::lock_guard lock(mutex_);
        const std::vector<ReportRequest>& requests = reportState_.requests;
        if (reportState_.readTranscripts || requests.empty()) return false;
        // The same turn of rechecks as reports() takes, so that each file is still reached in a while.
        for (const std::size_t index : ReportPass::turnOf(reportPasses_, requests.size())) {
            if (!requests[index].instance.machine) rechecked.push_back(requests[index].execution);
        }
    }
    std::vector<std::string> files;
    for (const ExecutionID& execution : rechecked) files.push_back(processes_->statusLineReport(execution).string());
    if (!stampsHold(files)) return false;
    // Only a turn that found nothing moves on: after a change, the call that follows looks at
    // the same files again and reads what changed.
    std::lock_guard lock(mutex_);
    ++reportPasses_;
    return true;
}

bool SessionLauncher::stampsHold(const std::vector<std::string>& files) {
    std::vector<std::optional<FileMetadata>> stamps;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& name : files) {
            auto cached = reportState_.files.find(name);
            if (cached == reportState_.files.end()) return false;
            stamps.push_back(cached->second.stamp);
        }
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (metadataOf(*fileSystem_, files[index]) != stamps[index]) return false;
    }
    return true;
}

std::optional<SessionReport> SessionLauncher::statusLineReport(ReportPass& pass, const SessionProvider& provider,
                                                               const ExecutionID& execution, bool recheck) {
    const std::filesystem::path file = processes_->statusLineReport(execution);
    const std::string name = file.string();
    const auto cached = pass.before.files.find(name);
    if (cached != pass.before.files.end() && !recheck && !statusLines_->changed(pass.changedStatusLines, file)) {
        pass.after.files.insert_or_assign(name, cached->second);
        return cached->second.report;
    }
    const auto stamp = metadataOf(*fileSystem_, file);
    if (!stamp) {
        // Remembered as missing, so that the watch tells when it comes.
        pass.after.files.insert_or_assign(name, ReportFile{std::nullopt, std::nullopt});
        return std::nullopt;
    }
    if (cached != pass.before.files.end() && cached->second.stamp == *stamp) {
        pass.after.files.insert_or_assign(name, cached->second);
        return cached->second.report;
    }
    Bytes data;
    if (stamp->size <= statusLineReadLimit) {
        try {
            data = fileSystem_->read(file);
        } catch (const std::exception&) {
            data.clear();
        }
    }
    auto report = provider.sessionReportFromStatusLine(data, stamp->modified);
    pass.after.files.insert_or_assign(name, ReportFile{*stamp, report});
    return report;
}

std::optional<SessionReport> SessionLauncher::transcriptReport(ReportPass& pass, const SessionProvider& provider,
                                                               const std::vector<SessionKey>& sessions) {
    std::optional<SessionReport> best;
    for (const auto& key : sessions) {
        if (!key.namesConversation()) continue;
        pass.readTranscripts = true;
        std::optional<std::filesystem::path> path;
        if (auto known = pass.after.transcriptPaths.find(key); known != pass.after.transcriptPaths.end()) {
            path = known->second;
        } else if (auto remembered = pass.before.transcriptPaths.find(key);
                   remembered != pass.before.transcriptPaths.end()) {
            path = remembered->second;
        } else {
            try {
                path = store_->transcriptPath(key);
            } catch (const std::exception&) {
                path.reset();
            }
            if (path) pass.after.transcriptPaths.insert_or_assign(key, *path);
        }
        if (!path) continue;
        pass.seenKeys.insert(key);
        const auto stamp = metadataOf(*fileSystem_, *path);
        if (!stamp) continue;
        const std::string name = path->string();

        std::optional<SessionReport> report;
        const auto* cached = [&]() -> const ReportFile* {
            if (auto found = pass.after.files.find(name); found != pass.after.files.end()) return &found->second;
            if (auto found = pass.before.files.find(name); found != pass.before.files.end()) return &found->second;
            return nullptr;
        }();
        if (cached && cached->stamp == *stamp) {
            report = cached->report;
            pass.after.files.insert_or_assign(name, *cached);
        } else {
            report = provider.sessionReportOf(key.identifier(), *path);
            pass.after.files.insert_or_assign(name, ReportFile{*stamp, report});
        }
        if (report && (!best || report->observedAt > best->observedAt)) best = std::move(report);
    }
    return best;
}

std::optional<PlanEvidence> SessionLauncher::evidence(ReportPass& pass, const ExecutionID& execution,
                                                      const SessionReport& report) {
    const double apiTime = seconds(report.apiDuration);
    const double cost = report.costUSD.value_or(0);
    auto [watched, isNew] = pass.after.watched.try_emplace(execution, Watched{apiTime, cost, std::nullopt});
    if (isNew) return std::nullopt;
    Watched& baseline = watched->second;
    if (!(apiTime > baseline.apiDuration)) return baseline.evidence;
    if (!report.limits.empty()) {
        baseline.evidence = PlanEvidence::limitsReported(report.observedAt);
    } else if (cost > baseline.cost) {
        baseline.evidence = PlanEvidence::costCharged(report.observedAt);
    }
    baseline.apiDuration = apiTime;
    baseline.cost = cost;
    return baseline.evidence;
}

}  // namespace kestrow
