#include "KestrowCore/Mirror/MirrorPlanner.h"

#include "KestrowBase/Uuid.h"
#include "KestrowCore/Mirror/MirrorPath.h"

#include <algorithm>
#include <cmath>

namespace kestrow::MirrorPlanner {

namespace {

struct Sums {
    double bytes = 0;
    double seconds = 0;
};

Sums lastThree(const std::vector<MirrorRateSample>& samples) {
    Sums sums;
    const std::size_t first = samples.size() > 3 ? samples.size() - 3 : 0;
    for (std::size_t i = first; i < samples.size(); ++i) {
        sums.bytes += static_cast<double>(samples[i].bytes);
        sums.seconds += samples[i].seconds;
    }
    return sums;
}

struct Candidate {
    std::string path;
    MirrorState::Entry entry;
    MirrorState::Stat listed;
    MirrorNeed need;
    int rank = 0;
};

int rankOf(const std::string& path, const MirrorLayout& layout, bool firstSyncDone) {
    const auto match = layout.match(path);
    if (match && match->pattern.folderComponents().empty()) return firstSyncDone ? 2 : 0;
    if (match && match->pattern.kind == "whole") return 1;
    return firstSyncDone ? 0 : 2;
}

bool unframeable(const std::string& path) {
    return path.find_first_of("\t\n\r") != std::string::npos;
}

// The last min(64, size) bytes of a local file; none when they cannot all be read.
std::optional<Bytes> tailOf(const std::filesystem::path& file, std::int64_t size, const FileSystemReading& files) {
    const std::int64_t count = std::min(RemoteFetchRequest::overlapLength, size);
    if (count <= 0) return Bytes{};
    try {
        Bytes tail = files.read(file, static_cast<std::uint64_t>(size - count), count);
        if (static_cast<std::int64_t>(tail.size()) < count) return std::nullopt;
        return tail;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Candidate> candidates(const MirrorState& state, const MirrorLayout& layout,
                                  const std::map<std::string, MirrorState::Stat>& awaitingTick, bool& leftWork) {
    std::vector<Candidate> found;
    for (const auto& [path, entry] : state.files) {
        if (entry.failures >= 3 || !entry.listed || unframeable(path)) continue;
        if (state.isRetired(path) || state.isDenied(path)) continue;
        const MirrorNeed need = MirrorNeed::of(entry);
        if (!need.fetches()) continue;
        const auto awaited = awaitingTick.find(path);
        if (awaited != awaitingTick.end() && awaited->second == *entry.listed) {
            leftWork = true;
            continue;
        }
        found.push_back({path, entry, *entry.listed, need, rankOf(path, layout, state.isFirstSyncDone)});
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.listed.modified != b.listed.modified) return a.listed.modified > b.listed.modified;
        return a.path < b.path;
    });
    return found;
}

}  // namespace

std::optional<double> measuredRate(const std::vector<MirrorRateSample>& rates) {
    const Sums sums = lastThree(rates);
    if (sums.bytes <= 0 || sums.seconds <= 0) return std::nullopt;
    return sums.bytes / sums.seconds;
}

std::int64_t batchBudget(const MirrorTuning& tuning, const std::vector<MirrorRateSample>& rates,
                         std::optional<std::int64_t> retryBudget, bool viewerAttached, bool samplesCompression) {
    if (retryBudget) return *retryBudget;
    const auto rate = measuredRate(rates);
    if (!rate) return tuning.firstBatch;
    const double seconds = viewerAttached ? tuning.attachedBatchSeconds : tuning.batchSeconds;
    const double bytes = std::trunc(*rate * seconds);
    const std::int64_t largest =
        samplesCompression ? std::min(tuning.largestBatch, tuning.compressionSampleBatch) : tuning.largestBatch;
    return static_cast<std::int64_t>(std::clamp(bytes, static_cast<double>(tuning.smallestBatch),
                                                static_cast<double>(std::max(largest, tuning.smallestBatch))));
}

std::optional<double> linkShare(const MirrorTuning& tuning, const std::vector<MirrorRateSample>& linkRates,
                                std::optional<MirrorRateSample> adding) {
    Sums sums = lastThree(linkRates);
    if (adding && adding->bytes >= 262'144 && adding->seconds > 0) {
        sums.bytes += static_cast<double>(adding->bytes);
        sums.seconds += adding->seconds;
    }
    if (sums.bytes < 1 || sums.seconds <= 0) return std::nullopt;
    return sums.bytes / sums.seconds * tuning.attachedShareOfLink;
}

bool samplesCompression(RemoteFetchStream::Encoding encoding, const std::vector<MirrorRateSample>& gzipRates,
                        const std::vector<MirrorRateSample>& plainRates) {
    return encoding == RemoteFetchStream::Encoding::gzip && gzipRates.size() == 1 && plainRates.empty();
}

RemoteFetchStream::Encoding encoding(const MirrorTuning& tuning, const std::vector<MirrorRateSample>& linkRates,
                                     const std::vector<MirrorRateSample>& gzipRates,
                                     const std::vector<MirrorRateSample>& plainRates) {
    using Encoding = RemoteFetchStream::Encoding;
    // The first batch is small and mostly the run's start: it says little of what gzip brings.
    if (gzipRates.size() < 2) return Encoding::gzip;
    const auto gzip = measuredRate(gzipRates);
    if (const auto plain = measuredRate(plainRates)) {
        return gzip && *gzip > *plain * tuning.compressedAdvantage ? Encoding::gzip : Encoding::plain;
    }
    const auto link = measuredRate(linkRates);
    return link && *link >= tuning.plainLinkRate ? Encoding::plain : Encoding::gzip;
}

Plan plan(const MirrorState& state, const MirrorLayout& layout, std::int64_t budget,
          const std::map<std::string, MirrorState::Stat>& awaitingTick, const std::filesystem::path& mirrorFolder,
          const FileSystemReading& files) {
    Plan plan;
    std::int64_t left = budget;
    for (const Candidate& candidate : candidates(state, layout, awaitingTick, plan.leftWork)) {
        if (!plan.planned.empty() && left <= 0) break;
        const std::int64_t allowance = std::max<std::int64_t>(left, 1);
        const MirrorState::Stat& listed = candidate.listed;
        std::optional<MirrorPlanned> planned;
        if (const auto* append = std::get_if<MirrorNeed::Append>(&candidate.need.value)) {
            const auto tail = tailOf(mirrorFolder / MirrorPath::copyName(candidate.path), append->copyBytes, files);
            if (!tail) {
                plan.unreadableCopies.push_back(candidate.path);
                continue;
            }
            planned = MirrorPlanned{RemoteFetchRequest::append(candidate.path, append->copyBytes, *tail, listed.size,
                                                               listed.inode, allowance),
                                    MirrorPlanned::Copy{append->copyBytes, listed.inode}, listed};
        } else if (const auto* more = std::get_if<MirrorNeed::ContinueIncoming>(&candidate.need.value)) {
            const auto& incoming = more->incoming;
            const auto tail = tailOf(mirrorFolder / ".incoming" / incoming.name, incoming.bytes, files);
            if (!tail) {
                plan.unreadableIncoming.push_back(candidate.path);
                continue;
            }
            planned = MirrorPlanned{RemoteFetchRequest::append(candidate.path, incoming.bytes, *tail, listed.size,
                                                               listed.inode, allowance),
                                    MirrorPlanned::Incoming{incoming.name, incoming.bytes}, listed};
        } else {
            planned = MirrorPlanned{RemoteFetchRequest::whole(candidate.path, listed.size, listed.inode, allowance),
                                    MirrorPlanned::NewIncoming{Uuid::random().text() + ".part", listed.modified},
                                    listed};
        }
        const auto& request = planned->request;
        left -= request.length - static_cast<std::int64_t>(request.overlap ? request.overlap->size() : 0);
        plan.planned.push_back(std::move(*planned));
    }
    return plan;
}

}  // namespace kestrow::MirrorPlanner
