#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Tunables/RemoteWatchListsTuning.h"
#include "KestrowModel/RemoteRunning.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

// The folders and files something here wants watched on one machine, each counted by its
// holders, written there as the lists "dirs" and "files" in the machine's runtime folder, which
// the watch channel reads every tick and whose generations it echoes. A list the channel goes on
// reading older than the one written is written again. One lock guards the state and is held
// only for short steps; writes run on a background task, one script each.
class RemoteWatchLists : public std::enable_shared_from_this<RemoteWatchLists> {
public:
    using Tuning = RemoteWatchListsTuning;
    enum class List { dirs, files };
    static constexpr int slowEvery = 5;

    struct Generations {
        std::optional<std::uint64_t> echoed{};
        std::optional<std::uint64_t> written{};
        bool operator==(const Generations&) const = default;
    };

    // `generationFile`, when given, keeps the next generation across runs, so that lists an
    // earlier run left on the machine never count as this run's, even when the wall clock has
    // been set back since. `firstGeneration` overrides the wall clock (tests).
    static std::shared_ptr<RemoteWatchLists> make(Tuning tuning = {}, std::shared_ptr<const ContinuousClock> clock = nullptr,
                                                  std::optional<std::filesystem::path> generationFile = std::nullopt,
                                                  std::optional<std::uint64_t> firstGeneration = std::nullopt);
    ~RemoteWatchLists();
    RemoteWatchLists(const RemoteWatchLists&) = delete;
    RemoteWatchLists& operator=(const RemoteWatchLists&) = delete;

    // Count paths in; returns the paths that can be carried (absolute, one line each).
    std::vector<std::string> retainFolders(const std::vector<std::string>& folders);
    std::vector<std::string> retainFiles(const std::vector<std::string>& files);
    void releaseFolders(const std::vector<std::string>& folders);
    void releaseFiles(const std::vector<std::string>& files);
    void setSlow(const std::string& folder, bool slow);
    bool isSlow(const std::string& folder) const;
    // Whether a tick that echoed this dirs generation had read a dirs list carrying the folder.
    bool isAuthoritative(const std::string& folder, std::uint64_t echoed) const;

    void connected(std::shared_ptr<RemoteRunning> remote, const std::optional<std::string>& runtimeFolder);
    void disconnected();
    void noteEchoed(std::uint64_t dirs, std::uint64_t files);

    std::set<std::string> folders() const;
    std::set<std::string> files() const;
    Generations generations(List list) const;
    std::uint64_t firstGeneration() const { return firstGeneration_; }

    static std::string_view name(List list) { return list == List::dirs ? "dirs" : "files"; }
    // Ascending by the bytes of their composed (NFC) forms.
    static std::vector<std::string> ordered(const std::set<std::string>& paths);
    static RemoteScript script(const std::string& runtimeFolder,
                               const std::vector<std::tuple<List, std::uint64_t, std::vector<std::string>>>& lists);

private:
    struct Target {
        std::shared_ptr<RemoteRunning> remote;
        std::string runtimeFolder;
        std::uint64_t session = 0;
    };
    struct Job {
        std::uint64_t session = 0;
        std::shared_ptr<RemoteRunning> remote;
        std::string runtimeFolder;
        // List, generation, entries in order, lines.
        std::vector<std::tuple<List, std::uint64_t, std::vector<std::string>, std::vector<std::string>>> lists;
    };
    enum class Settled { stop, goOn, retry };

    RemoteWatchLists(Tuning tuning, std::shared_ptr<const ContinuousClock> clock,
                     std::optional<std::filesystem::path> generationFile, std::uint64_t firstGeneration);
    std::vector<std::string> change(List list, const std::vector<std::string>& paths, bool adding);
    std::map<std::string, int>& counts(List list) { return list == List::dirs ? folderCounts_ : fileCounts_; }
    void scheduleWrite(bool restart);
    static void writeLoop(const std::weak_ptr<RemoteWatchLists>& weak, std::uint64_t id);
    std::optional<Job> takeJob(std::uint64_t id);
    Settled settle(std::uint64_t id, const Job& job, bool succeeded);
    bool write(const Job& job);
    // The next generation, kept in the generation file for the next run.
    void keepNextGeneration();

    const Tuning tuning_;
    const std::shared_ptr<const ContinuousClock> clock_;
    const std::optional<std::filesystem::path> generationFile_;
    const std::uint64_t firstGeneration_;

    mutable std::mutex lock_;
    std::map<std::string, int> folderCounts_;
    std::map<std::string, int> fileCounts_;
    std::set<std::string> slow_;
    std::uint64_t nextGeneration_;
    std::set<List> dirty_;
    std::optional<Target> target_;
    std::uint64_t session_ = 0;
    std::uint64_t writer_ = 0;
    std::uint64_t writers_ = 0;
    std::map<List, std::pair<std::uint64_t, std::set<std::string>>> written_;
    std::map<std::string, std::uint64_t> addedIn_;
    std::map<List, int> behind_;
    std::map<List, std::uint64_t> lastEchoed_;
    std::vector<Task> loops_;
};

}  // namespace kestrow
