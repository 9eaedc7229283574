/*
 * Decides where an application bundle should be installed, whether a copy already there is recent
 * enough to open, and otherwise puts the new copy in place. A plan is made first and then carried
 * out; planning only reads, while performing writes to disk. The new copy is built in full under a
 * hidden name beside its destination and takes its final name by one rename, so a half-copied
 * bundle never stands under that name.
 */
#include "Moorwick/ApplicationsCopy.h"

#include "KestrowBase/Uuid.h"
#include "KestrowModel/FileSystemReading.h"
#include "Moorwick/Bundle.h"
#include "Moorwick/BundleRename.h"
#include "Moorwick/FileEntries.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

using FileEntries::entryExists;
using FileEntries::entryPath;

// Errors are dropped because this runs as clean-up, where a failure must not hide the exception
// being passed on or stop a new attempt.
void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(entryPath(path), error);
}

// One rename that never replaces what stands at the destination.
void moveExclusively(const fs::path& from, const fs::path& to) {
    // With RENAME_NOREPLACE the kernel checks and renames in one step, so something that appears
    // at the destination at the last moment makes this fail with EEXIST instead of being
    // overwritten.
    if (::renameat2(AT_FDCWD, entryPath(from).c_str(), AT_FDCWD, entryPath(to).c_str(), RENAME_NOREPLACE) != 0) {
        throw std::system_error(errno, std::generic_category(), "renameat2 " + entryPath(to).string());
    }
}

}  // namespace

fs::path ApplicationsCopy::folder(const fs::path& system, const fs::path& home) {
    // A system folder that does not exist fails this test too and leads to the home folder, which
    // need not exist yet because stage() creates it.
    if (::access(entryPath(system).c_str(), W_OK) == 0) {
        return asFolderPath(system);
    }
    return asFolderPath(home / "Applications");
}

std::string ApplicationsCopy::name(const fs::path& folder) {
    if (entryPath(folder) == fs::path(systemFolder)) {
        return systemFolder;
    }
    return "Applications in your home folder";
}

// Accepts one optional sign followed by ASCII digits only: "+42" gives 42, while "", "-", "1.2"
// and values beyond 64 bits give nothing.
std::optional<std::int64_t> ApplicationsCopy::buildNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char character : digits) {
        if (character < '0' || character > '9') {
            return std::nullopt;
        }
    }
    // Parsed with its sign, so that the most negative number fits as well.
    std::string signedText = negative ? std::string("-") : std::string();
    // std::from_chars takes a minus but no plus, so only the minus is put back.
    signedText += digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> ApplicationsCopy::build(const fs::path& location) {
    std::optional<std::string> version = Bundle(entryPath(location)).version();
    if (!version) {
        return std::nullopt;
    }
    return buildNumber(*version);
}

bool ApplicationsCopy::isSigned(const fs::path&, const std::string&, const std::string&) {
    return false;
}

ApplicationsCopy::Plan ApplicationsCopy::plan(const fs::path& source, const fs::path& folder) {
    const fs::path target = asFolderPath(entryPath(folder) / entryPath(source).filename());
    std::optional<fs::path> existing;
    if (entryExists(target)) {
        existing = target;
    } else {
        // A copy found this way keeps its own path, which becomes the plan's destination.
        existing = BundleRename::formerCopy(target, BundleRename::identifier(source));
    }
    if (!existing) {
        return Plan::copy(target, false);
    }
    const std::optional<std::int64_t> mine = build(source);
    if (!mine) {
        return Plan::copy(*existing, true);
    }
    // Equal builds open the existing copy: 12 against 12 opens it, 11 against 12 replaces it, and
    // an unreadable build counts as older.
    const std::optional<std::int64_t> theirs = build(*existing);
    if (!theirs || *theirs < *mine) {
        return Plan::copy(*existing, true);
    }
    return Plan::openExisting(*existing);
}

fs::path ApplicationsCopy::stage(const fs::path& source, const fs::path& destination) {
    const fs::path folder = entryPath(destination).parent_path();
    fs::create_directories(folder);
    std::string prefix(".");
    prefix += entryPath(destination).filename().string();
    prefix += ".";

    // The leftovers of earlier attempts go first.
    std::vector<fs::path> leftovers;
    // Paths are collected before anything is deleted, since removing entries during a directory
    // iteration leaves unspecified what it still visits.
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        if (entries->path().filename().string().starts_with(prefix)) {
            leftovers.push_back(entries->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        removeQuietly(leftover);
    }

    // Staging in the destination's own folder keeps the later rename within one directory; a
    // rename cannot cross file systems.
    const fs::path staged = asFolderPath(folder / (prefix + Uuid::random().text()));
    fs::copy(entryPath(source), entryPath(staged), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return staged;
}

fs::path ApplicationsCopy::perform(const Plan& plan, const fs::path& source, const Discarding& discard) {
    if (plan.kind == Plan::Kind::openExisting) {
        return plan.url;
    }
    // Checked before anything is written, so a source without a readable build number leaves the
    // folder untouched.
    if (!build(source)) {
        throw NotAnApp();
    }
    const fs::path destination = plan.url;
    const fs::path staged = stage(source, destination);

    std::optional<fs::path> discarded;
    // The existing copy is given up only once staging has succeeded, and is looked for again
    // because it may have gone since the plan was made.
    if (plan.replacing && entryExists(destination)) {
        try {
            discarded = discard(destination);
        } catch (...) {
            removeQuietly(staged);
            throw;
        }
    }
    try {
        moveExclusively(staged, destination);
    } catch (...) {
        if (discarded) {
            try {
                // Puts the older copy back from where discard sent it, again without replacing
                // anything; the first error is the one the caller receives.
                moveExclusively(*discarded, destination);
            } catch (const std::exception&) {
                // The older copy stays where it was sent.
            }
        }
        removeQuietly(staged);
        throw;
    }
    return destination;
}

}  // namespace kestrow
