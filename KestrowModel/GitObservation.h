#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the git service reports about a folder: one GitObservation per reading, and inside the
// normal reading a GitStatus with its head, change state and upstream. Plain immutable values,
// copied freely between the git service and the interface. Cases and fields keep the order in
// which they are declared here; equality and hashing cover every case and field.
namespace kestrow {

// What HEAD names.
struct GitHead {
    enum class Kind {
        // A branch with a commit; `name` is the short branch name (without "refs/heads/").
        branch,
        // A branch without a commit yet; `name` is the short branch name.
        unborn,
        // A commit directly; `name` is the first seven characters of the commit id.
        detached,
    };

    Kind kind = Kind::branch;
    std::string name{};

    static GitHead branch(std::string name) { return {Kind::branch, std::move(name)}; }
    static GitHead unborn(std::string name) { return {Kind::unborn, std::move(name)}; }
    static GitHead detached(std::string commit) { return {Kind::detached, std::move(commit)}; }

    bool operator==(const GitHead&) const = default;
};

// A branch's upstream as git's status header names it. Counts are absent when git gave none or
// gave something that is not a number; 0 and 0 (up to date) differs from both absent.
struct GitUpstream {
    std::string name{};
    std::optional<std::int64_t> ahead{};
    std::optional<std::int64_t> behind{};

    bool operator==(const GitUpstream&) const = default;
};

// Entries of one status answer. One entry may count as both staged and not staged. `complete` is
// false when git's answer was cut at the output limit, so that the counts are a lower bound.
struct GitChangeCounts {
    std::int64_t staged = 0;
    std::int64_t notStaged = 0;
    std::int64_t untracked = 0;
    std::int64_t conflicted = 0;
    bool complete = true;

    bool isZero() const { return staged == 0 && notStaged == 0 && untracked == 0 && conflicted == 0; }

    bool operator==(const GitChangeCounts&) const = default;
};

// The uncommitted-change state of a worktree. Made only through the four makers, so that the
// payload of another case stays at its default and the defaulted equality compares cases and
// payloads.
struct ChangeState {
    enum class Kind {
        // A finished run found changes, or found none but was cut short.
        counted,
        // The last run gave no counts; `reason` says why.
        notChecked,
        // A complete run found no change at all.
        clean,
        // A run is due or under way and nothing newer is known.
        checking,
    };

    // Why a run gave no counts.
    struct Reason {
        enum class Kind {
            // git's error words (trimmed, capped at 600 characters and "…"), or the sentence of
            // a git that could not be started.
            message,
            // The run was stopped at its deadline.
            timedOut,
            // Runs were given up after repeated time-outs, until the user comes back.
            tooSlow,
        };
        Kind kind = Kind::message;
        std::string message{};

        static Reason text(std::string message) { return {Kind::message, std::move(message)}; }
        static Reason timedOut() { return {Kind::timedOut, {}}; }
        static Reason tooSlow() { return {Kind::tooSlow, {}}; }

        bool operator==(const Reason&) const = default;
    };

    Kind kind = Kind::checking;
    GitChangeCounts counts{};
    Reason reason{};

    static ChangeState counted(GitChangeCounts counts) { return {Kind::counted, counts, {}}; }
    static ChangeState notChecked(Reason reason) { return {Kind::notChecked, {}, std::move(reason)}; }
    static ChangeState clean() { return {Kind::clean, {}, {}}; }
    static ChangeState checking() { return {Kind::checking, {}, {}}; }

    bool operator==(const ChangeState&) const = default;
};

// The normal reading of a worktree; the git service fills every field when it publishes.
struct GitStatus {
    std::string repositoryName{};
    std::filesystem::path root{};
    std::filesystem::path gitDirectory{};
    // Differs from gitDirectory exactly for a linked worktree.
    std::filesystem::path commonGitDirectory{};
    GitHead head{};
    // The number of differing head answers the worktree record has taken in (the first makes it
    // 1); a head that moves away and back still raises it.
    std::int64_t generation = 0;
    ChangeState changes{};
    std::optional<GitUpstream> upstream{};
    // Whether the service watches the working tree itself (false on this computer for the home
    // folder and above, for a folder not on a local volume, and while the watch is down).
    bool watchesWorkingTree = true;

    bool operator==(const GitStatus&) const = default;
};

// One git reading of a folder.
struct GitObservation {
    enum class Kind {
        // git refused to work there (dubious ownership, denied permission); `text` is git's words.
        refused,
        // No reading could be had; `text` is the sentence to show.
        unavailable,
        // The normal reading, in `status`.
        status,
        // The folder is in no repository, or does not exist.
        noRepository,
        // No git executable was located.
        gitNotFound,
    };

    Kind kind = Kind::noRepository;
    std::string text{};
    std::optional<GitStatus> status{};

    static GitObservation refused(std::string text) { return {Kind::refused, std::move(text), {}}; }
    static GitObservation unavailable(std::string text) { return {Kind::unavailable, std::move(text), {}}; }
    static GitObservation of(GitStatus status) { return {Kind::status, {}, std::move(status)}; }
    static GitObservation noRepository() { return {Kind::noRepository, {}, {}}; }
    static GitObservation gitNotFound() { return {Kind::gitNotFound, {}, {}}; }

    // The cases that carry a text: the ones after which a folder is tried again.
    bool carriesText() const { return kind == Kind::refused || kind == Kind::unavailable; }

    bool operator==(const GitObservation&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::GitHead> {
    std::size_t operator()(const kestrow::GitHead& head) const noexcept;
};
template <>
struct std::hash<kestrow::GitUpstream> {
    std::size_t operator()(const kestrow::GitUpstream& upstream) const noexcept;
};
template <>
struct std::hash<kestrow::GitChangeCounts> {
    std::size_t operator()(const kestrow::GitChangeCounts& counts) const noexcept;
};
template <>
struct std::hash<kestrow::ChangeState> {
    std::size_t operator()(const kestrow::ChangeState& state) const noexcept;
};
template <>
struct std::hash<kestrow::GitStatus> {
    std::size_t operator()(const kestrow::GitStatus& status) const noexcept;
};
template <>
struct std::hash<kestrow::GitObservation> {
    std::size_t operator()(const kestrow::GitObservation& observation) const noexcept;
};
