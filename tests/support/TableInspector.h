#pragma once

#include "KestrowModel/ProcessInspecting.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow::testing {

// A process table the test writes: other people's processes, a machine's report, and the
// failures a real table will not show on request. Unfilled questions answer nothing.
class TableInspector final : public ProcessInspecting {
public:
    std::vector<RunningProcess> named;  // what every listing finds
    std::map<std::int32_t, std::int32_t> parents;
    std::map<std::int32_t, std::vector<std::string>> argv;
    std::map<std::int32_t, std::uint64_t> ticks;
    std::map<std::int32_t, Date> starts;
    std::map<std::int32_t, std::vector<std::filesystem::path>> files;
    std::vector<std::int32_t> children;  // the descendants of any process
    bool listingFails = false;
    bool descendantsFail = false;
    // Reading the open files of a process missing from `files` fails, as for another user's.
    bool unlistedFilesFail = false;
    std::atomic<bool> answering{true};
    // When set, each question about answering takes the next value; the last one stays.
    mutable std::deque<bool> answeringScript;
    mutable std::atomic<int> parentQuestions{0};

    std::vector<RunningProcess> processes(const std::set<std::string>& names) const override {
        {
            std::lock_guard lock(mutex_);
            listings_.push_back(names);
        }
        if (listingFails) throw std::runtime_error("the process table could not be read");
        return named;
    }
    std::vector<std::filesystem::path> openFiles(std::int32_t pid, bool) const override {
        const auto found = files.find(pid);
        if (found != files.end()) return found->second;
        if (unlistedFilesFail) throw std::runtime_error("not permitted");
        return {};
    }
    std::vector<std::int32_t> descendants(std::int32_t) const override { return children; }
    std::vector<std::int32_t> descendantsOfAny(const std::set<std::int32_t>&) const override {
        if (descendantsFail) throw std::runtime_error("the process table could not be read");
        return children;
    }
    std::optional<Date> startTime(std::int32_t pid) const override { return find(starts, pid); }
    std::optional<std::int32_t> parent(std::int32_t pid) const override {
        ++parentQuestions;
        return find(parents, pid);
    }
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override { return find(ticks, pid); }
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override { return find(argv, pid); }
    bool isAnswering() const override {
        if (answeringScript.empty()) return answering;
        const bool now = answeringScript.front();
        if (answeringScript.size() > 1) answeringScript.pop_front();
        return now;
    }

    // The names each listing asked for, oldest first.
    std::vector<std::set<std::string>> listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    void forgetListings() {
        std::lock_guard lock(mutex_);
        listings_.clear();
    }

private:
    template <class Map>
    static std::optional<typename Map::mapped_type> find(const Map& map, std::int32_t pid) {
        auto found = map.find(pid);
        return found == map.end() ? std::nullopt : std::optional<typename Map::mapped_type>(found->second);
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::set<std::string>> listings_;
};

}  // namespace kestrow::testing
