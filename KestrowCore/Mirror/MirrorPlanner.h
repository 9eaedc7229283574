#pragma once

#include "KestrowCore/Mirror/MirrorLayout.h"
#include "KestrowCore/Mirror/MirrorNeed.h"
#include "KestrowCore/Mirror/MirrorState.h"
#include "KestrowCore/Mirror/RemoteFetchRequest.h"
#include "KestrowCore/Tunables/MirrorTuning.h"
#include "KestrowModel/FileSystemReading.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// One planned fetch: the range, where its bytes go, and the listing it was planned from.
struct MirrorPlanned {
    // Append to the copy, which holds `bytes` bytes of the remote file of `inode`.
    struct Copy {
        std::int64_t bytes = 0;
        std::uint64_t inode = 0;
        bool operator==(const Copy&) const = default;
    };
    // Continue the incoming file `name`, which holds `bytes` bytes.
    struct Incoming {
        std::string name;
        std::int64_t bytes = 0;
        bool operator==(const Incoming&) const = default;
    };
    // Start the incoming file `name` for the listing of this time.
    struct NewIncoming {
        std::string name;
        double listedModified = 0;
        bool operator==(const NewIncoming&) const = default;
    };
    using Target = std::variant<Copy, Incoming, NewIncoming>;

    RemoteFetchRequest request;
    Target target;
    MirrorState::Stat listed;
    bool operator==(const MirrorPlanned&) const = default;
};

// A batch's received bytes and how long it took, or one measurement of the link.
struct MirrorRateSample {
    std::int64_t bytes = 0;
    double seconds = 0;
};

// Sizing and planning of the sync's batches. Pure but for reading the last bytes of local files.
namespace MirrorPlanner {

// Bytes per second over the last three batches; none without a positive sum of both.
std::optional<double> measuredRate(const std::vector<MirrorRateSample>& rates);
// The retry budget when set; else the first batch while nothing is measured; else the measured
// rate over the batch's seconds, within the smallest and largest batch (and the compression
// sample batch for a batch that `samplesCompression`).
std::int64_t batchBudget(const MirrorTuning& tuning, const std::vector<MirrorRateSample>& rates,
                         std::optional<std::int64_t> retryBudget, bool viewerAttached, bool samplesCompression = false);
// The share of the recent link rate a paced transfer may use while a viewer is attached; a sample
// of 256 KiB or more joins the last three measurements. None while nothing is measured.
std::optional<double> linkShare(const MirrorTuning& tuning, const std::vector<MirrorRateSample>& linkRates,
                                std::optional<MirrorRateSample> adding);

// Whether a batch fetched so measures what compression brings for the decision between the two
// (the first compressed sample past the first batch).
bool samplesCompression(RemoteFetchStream::Encoding encoding, const std::vector<MirrorRateSample>& gzipRates,
                        const std::vector<MirrorRateSample>& plainRates);
// How the next batch is fetched, from the link's rate and the bytes per second that batches
// brought compressed and uncompressed: compressed until a batch past the first was measured so
// and the link carried the plain link rate; then uncompressed once, to measure it; from then on
// uncompressed unless compressed batches brought the compressed advantage over it.
RemoteFetchStream::Encoding encoding(const MirrorTuning& tuning, const std::vector<MirrorRateSample>& linkRates,
                                     const std::vector<MirrorRateSample>& gzipRates,
                                     const std::vector<MirrorRateSample>& plainRates);

struct Plan {
    std::vector<MirrorPlanned> planned;
    // A file waits for the next tick.
    bool leftWork = false;
    // Files whose copy (or incoming file) could not be read back: their record is to be dropped.
    std::vector<std::string> unreadableCopies;
    std::vector<std::string> unreadableIncoming;
};

// The fetches of the next batch, in the order the fetch script asks for them, within `budget`
// new bytes (the first one planned even at 0). `awaitingTick` holds files whose last fetch was
// thrown away, with the listing it was planned from.
Plan plan(const MirrorState& state, const MirrorLayout& layout, std::int64_t budget,
          const std::map<std::string, MirrorState::Stat>& awaitingTick, const std::filesystem::path& mirrorFolder,
          const FileSystemReading& files);

}  // namespace MirrorPlanner

}  // namespace kestrow
