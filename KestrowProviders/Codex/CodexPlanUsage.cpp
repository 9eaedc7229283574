/*
 * Finds the plan's limits and a session's token totals in the last matching records of rollout
 * files. planUsage() goes through the candidates from newest to oldest, takes each reading from
 * the file cache or from lastPlanUsage(), and keeps the one observed latest. usageCandidates()
 * spaces out the full listings by means of a shared scan record and looks in a single folder
 * between them. sessionReportOf() runs the same tail search on one given rollout, without the
 * cache or the scan record.
 */
#include "KestrowProviders/Codex/CodexIndexState.h"

#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Kit/AgentTimes.h"
#include "KestrowProviders/Kit/PlanName.h"
#include "KestrowProviders/Kit/TranscriptTail.h"


#include <algorithm>
#include <set>

namespace kestrow {

namespace {

// In bytes, the tail search gets a first window of 262,144 and a ceiling of 8,388,608.
constexpr std::uint64_t usageFirstWindow = 256 * 1024;
constexpr std::uint64_t usageCeiling = 8 * 1024 * 1024;
// The marker is only text to search for and may also occur inside other content, so tokenCount()
// still parses the line and checks its type.
constexpr std::string_view tokenCountMarker = "\"token_count\"";
constexpr std::string_view totalUsageMarker = "\"total_token_usage\"";

bool isNewer(const CodexProvider::RolloutFile& a, const CodexProvider::RolloutFile& b) {
    // Newest first; equal dates fall back to the path, which keeps the order the same from one
    // call to the next.
    if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
    return a.url.string() > b.url.string();
}

std::optional<CodexTokenCount> tokenCount(const Bytes& line) {
    const auto json = json::parse(viewOf(line));
    if (!json) return std::nullopt;
    try {
        auto record = CodexTokenCount::fromJson(*json);
        // A returned record always has a payload. The functions below rely on that and use the
        // payload without testing it.
        if (!record.payload || record.payload->type != "token_count") return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Rate limits of another limit than Codex's own belong to something else and are passed over.
bool isCodexLimit(const CodexTokenCount& record) {
    const auto& limits = record.payload->rateLimits;
    // Records without limits, or whose limits carry no id, pass as well. The former let
    // lastPlanUsage() report a reading that has no limits.
    return !limits || !limits->limitID || *limits->limitID == "codex";
}

std::optional<PlanUsage::Limit> limit(const std::optional<CodexTokenCount::Window>& window) {
    // A percentage means nothing without the length of its window, so both must be present. The
    // reset time may be missing.
    if (!window || !window->usedPercent || !window->windowMinutes) return std::nullopt;
    PlanUsage::Limit made;
    made.window = PlanUsage::Window::ofMinutes(*window->windowMinutes);
    made.usedPercent = *window->usedPercent;
    if (window->resetsAt) made.resetsAt = dateFromAgentSeconds(*window->resetsAt);
    return made;
}

Date observedAt(const CodexTokenCount& record, Date modifiedAt) {
    // A timestamp that is missing or does not parse gives way to the file's modification date.
    if (record.timestamp) {
        if (auto date = CodexDates::date(*record.timestamp)) return *date;
    }
    return modifiedAt;
}

}  // namespace

std::vector<CodexProvider::RolloutFile> CodexProvider::usageCandidates() const {
    const Date now = context_.clock->now();
    const CodexUsageScan::State scan = usageScan_->current();
    // A clock that was set back puts now before the last walk. That forces a new walk; otherwise
    // the negative difference would count as recent until the clock caught up.
    const bool quick = scan.walkedAt && now >= *scan.walkedAt && now - *scan.walkedAt < usageWalkInterval;

    if (!quick) {
        std::vector<RolloutFile> files = rolloutListing().files;
        // The cut keeps the front of the listing, and the quick path takes the first recorded file
        // for the newest, so both depend on a listing that runs from newest to oldest.
        if (files.size() > usageCandidateCount) files.resize(usageCandidateCount);
        std::vector<std::filesystem::path> newest;
        for (const auto& file : files) newest.push_back(file.url);
        // The time recorded was taken before the walk, so the interval also covers the time the
        // walk needed.
        usageScan_->record(now, std::move(newest));
        return files;
    }

    // Between walks: the walk's files, and a rollout that Codex started since in the newest one's
    // folder (a rollout in a new dated folder waits for the next walk).
    std::set<std::filesystem::path> urls(scan.newest.begin(), scan.newest.end());
    // If the folder cannot be listed, the files from the walk remain as candidates.
    if (!scan.newest.empty()) {
        try {
            for (const auto& entry : context_.fileSystem->contentsOfDirectory(scan.newest.front().parent_path())) {
                if (entry.extension() == ".jsonl") urls.insert(entry);
            }
        } catch (const std::exception&) {
        }
    }
    std::vector<RolloutFile> candidates;
    for (const auto& url : urls) {
        try {
            // Dates are read again because a rollout may have grown since the walk. A file that is
            // gone or cannot be inspected is dropped.
            if (auto metadata = context_.fileSystem->metadata(url)) {
                candidates.push_back({.url = url, .modifiedAt = atReferencePrecision(metadata->modified), .size = std::nullopt});
            }
        } catch (const std::exception&) {
        }
    }
    // The sort has to come before the cut, and planUsage() needs this order to be able to stop
    // early.
    std::stable_sort(candidates.begin(), candidates.end(), isNewer);
    if (candidates.size() > usageCandidateCount) candidates.resize(usageCandidateCount);
    return candidates;
}

std::optional<PlanUsage> CodexProvider::planUsage() const {
    std::optional<PlanUsage> best;
    std::set<std::filesystem::path> kept;
    for (const auto& candidate : usageCandidates()) {
        // This file and every later one were last written before the best reading was observed.
        if (best && candidate.modifiedAt < best->observedAt) break;
        // Metadata is read anew because it decides whether the cached reading still applies, and
        // it gives the size and date for a fresh search.
        std::optional<FileMetadata> metadata;
        try {
            metadata = context_.fileSystem->metadata(candidate.url);
        } catch (const std::exception&) {
        }
        if (!metadata) continue;
        kept.insert(candidate.url);

        std::optional<PlanUsage> reading;
        if (auto cached = usageFiles_->reading(candidate.url, *metadata)) {
            reading = std::move(cached->reading);
        } else {
            reading = lastPlanUsage(candidate.url, metadata->size, metadata->modified);
            // An empty reading is stored too, so a file without usable records need not be
            // searched again while its cache entry holds.
            usageFiles_->store(candidate.url, PlanUsageFiles::Entry{*metadata, reading});
        }
        // On equal times the earlier candidate stays. The loop cannot stop at the first reading,
        // because a file written later may hold an older record: one modified at 12:00 whose last
        // record is from 11:00 loses to one modified at 11:50 with a record from 11:45.
        if (reading && (!best || reading->observedAt > best->observedAt)) best = std::move(reading);
    }
    // Files beyond an early stop were not looked at and so are not among those kept.
    usageFiles_->keepOnly(kept);
    // The newest evidence without limits says there is nothing to show, older readings or not.
    if (!best || best->limits.empty()) return std::nullopt;
    return best;
}

std::optional<PlanUsage> CodexProvider::lastPlanUsage(const std::filesystem::path& url, std::uint64_t size,
                                                      Date modifiedAt) const {
    const auto found = TranscriptTail::lastLine<CodexTokenCount>(
        url, size, *context_.fileSystem, tokenCountMarker, usageFirstWindow, usageCeiling,
        [](const Bytes& line) -> std::optional<CodexTokenCount> {
            // Returning nothing rejects the line, so a record of another limit is not taken as the
            // answer.
            auto record = tokenCount(line);
            if (!record || !isCodexLimit(*record)) return std::nullopt;
            return record;
        });
    if (!found) return std::nullopt;

    PlanUsage usage;
    usage.provider = ProviderID::codex;
    usage.observedAt = observedAt(*found, modifiedAt);
    usage.source = PlanUsage::Source::sessionResponses;
    if (const auto& limits = found->payload->rateLimits) {
        // Either window can be missing or incomplete, so the list may stay empty although the
        // record has limits.
        for (const auto* window : {&limits->primary, &limits->secondary}) {
            if (auto made = limit(*window)) usage.limits.push_back(std::move(*made));
        }
        if (limits->planType) usage.plan = planName(*limits->planType);
        return usage;
    }
    // A record without limits becomes a reading only when the session is the person's own, because
    // planUsage() lets such a reading hide older limits. The header is read only in this case,
    // which spares the other files a second read.
    if (!isPersonsOwn(url)) return std::nullopt;
    return usage;
}

bool CodexProvider::isPersonsOwn(const std::filesystem::path& url) const {
    std::optional<CodexSessionMeta> meta;
    try {
        meta = readSessionMeta(url);
    } catch (const std::exception&) {
        return false;
    }
    if (!meta) return false;
    // A header without a payload names neither a parent nor an automated source, so it counts as
    // the person's own. A header that is absent or cannot be read does not.
    if (!meta->payload) return true;
    if (meta->payload->parent_thread_id) return false;
    return sessionOrigin(meta->payload->source) != SessionOrigin::automated;
}

std::optional<std::string> CodexProvider::planName(std::string_view planType) {
    // The qualification is needed: the bare name would find this member first and call it without
    // end.
    return kestrow::planName(planType);
}

std::optional<SessionReport> CodexProvider::sessionReportOf(const ProviderSessionID&,
                                                            const std::filesystem::path& rollout) const {
    std::optional<FileMetadata> metadata;
    try {
        metadata = context_.fileSystem->metadata(rollout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!metadata) return std::nullopt;
    // The totals belong to the session and not to a limit, so records are accepted here whatever
    // limit they name.
    const auto found = TranscriptTail::lastLine<CodexTokenCount>(
        rollout, metadata->size, *context_.fileSystem, totalUsageMarker, usageFirstWindow, usageCeiling,
        [](const Bytes& line) -> std::optional<CodexTokenCount> {
            auto record = tokenCount(line);
            // Token count records without totals are rejected, so the one found may be older than
            // the last token count in the file.
            if (!record || !record->payload->info || !record->payload->info->totalTokenUsage) return std::nullopt;
            return record;
        });
    if (!found) return std::nullopt;

    // Both pointers may be followed without a test, since the filter above accepts only records
    // that have them.
    const auto& usage = *found->payload->info->totalTokenUsage;
    SessionReport report;
    report.source = SessionReport::Source::transcript;
    // A count missing from the record is reported as 0.
    report.tokens = SessionReport::Tokens{.input = usage.inputTokens.value_or(0),
                                          .cachedInput = usage.cachedInputTokens.value_or(0),
                                          .output = usage.outputTokens.value_or(0),
                                          .reasoningOutput = usage.reasoningOutputTokens.value_or(0)};
    report.observedAt = observedAt(*found, metadata->modified);
    return report;
}

}  // namespace kestrow
