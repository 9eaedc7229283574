#pragma once

#include "KestrowBase/Time.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// One process found by the name of its program.
struct RunningProcess {
    std::int32_t pid = 0;
    // None when the process's information is unreadable.
    std::optional<std::int32_t> parent{};
    // The program it runs (a file, never marked as a folder).
    std::optional<std::filesystem::path> executable{};
    // Its current folder, marked as a folder; none when unreadable.
    std::optional<std::filesystem::path> workingDirectory{};
    // None when unreadable.
    std::optional<Date> startedAt{};

    bool operator==(const RunningProcess&) const = default;
};

// Finds processes and answers questions about them, on this computer or from a machine's reports.
// Callers recognise a process they saw before by its start time (and its start ticks, where the
// source has them) before they act on it. Every requirement may be called from any thread.
class ProcessInspecting {
public:
    virtual ~ProcessInspecting() = default;

    // Every live process whose program path has a component (the text between two slashes) equal
    // to one of the names, wherever it stands in the path. An empty set matches nothing. Throws
    // when the process table cannot be read.
    virtual std::vector<RunningProcess> processes(const std::set<std::string>& names) const = 0;

    // The regular files (no folders, pipes or sockets) the process has open, each once; with
    // `includingDescendants` also those of all its descendants. A process that is gone has none.
    virtual std::vector<std::filesystem::path> openFiles(std::int32_t pid, bool includingDescendants) const = 0;

    // Children, grandchildren and so on, breadth first, each once, without the process itself.
    virtual std::vector<std::int32_t> descendants(std::int32_t pid) const = 0;
    // The same for several roots at once; an empty set gives an empty list without reading the
    // process table.
    virtual std::vector<std::int32_t> descendantsOfAny(const std::set<std::int32_t>& pids) const = 0;

    // None when the process is gone, a zombie or unreadable. Never throws.
    virtual std::optional<Date> startTime(std::int32_t pid) const = 0;
    // None when unreadable or when the system reports 0. Never throws.
    virtual std::optional<std::int32_t> parent(std::int32_t pid) const = 0;
    // The start time in the source's own clock ticks, where the source reports one. Never throws.
    virtual std::optional<std::uint64_t> startTicks(std::int32_t pid) const = 0;
    // The argument vector, the program's own first word included; none when unreadable (gone, a
    // zombie, not permitted). Never throws.
    virtual std::optional<std::vector<std::string>> arguments(std::int32_t pid) const = 0;

    // Whether the inspector has a live source of answers now.
    virtual bool isAnswering() const = 0;
};

}  // namespace kestrow
