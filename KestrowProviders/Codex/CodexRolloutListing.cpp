/*
 * Finds Codex's rollout files and reads the index that names threads. A listing walks the dated
 * folders under "sessions" and sorts the rollouts newest first; what could not be determined is
 * kept apart as unsure or unlisted, so a caller can tell it from what is absent. The thread index
 * likewise separates gone from unknown. namesAdded works on an index already read, and its cursor
 * marks where the next call goes on.
 */
#include "KestrowBase/Uuid.h"
#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Codex/CodexIndexState.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Kit/FileLookups.h"

#include <algorithm>
#include <span>

namespace kestrow {

namespace {

constexpr std::size_t uuidLength = 36;
// "sessions", then year, month and day folders.
constexpr int folderLevels = 4;

// Equal times fall back to the path, descending, so the order does not depend on how the file
// system enumerates a folder.
bool isNewerInListing(const CodexProvider::RolloutFile& a, const CodexProvider::RolloutFile& b) {
    if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
    return a.url.string() > b.url.string();
}

void collectRollouts(const FileSystemReading& fileSystem, const std::vector<std::filesystem::path>& entries,
                     CodexProvider::RolloutListing& listing) {
    for (const auto& entry : entries) {
        // The extension is tested before the lookup, so a foreign entry costs no lookup and can
        // never land among the unsure.
        if (entry.extension() != ".jsonl") continue;
        const FileLookup found = lookup(fileSystem, entry);
        if (const FileMetadata* metadata = found.found()) {
            listing.files.push_back({.url = entry, .modifiedAt = atReferencePrecision(metadata->modified), .size = metadata->size,
                                     .inode = metadata->inode});
        } else if (found.isUnknown()) {
            listing.unsure.push_back(entry);
        }
    }
}

void walk(const FileSystemReading& fileSystem, const std::filesystem::path& folder, int level,
          CodexProvider::RolloutListing& listing) {
    const FolderLookup looked = lookupFolder(fileSystem, folder);
    const auto* entries = looked.listed();
    if (!entries) {
        // A file met where a folder is expected is not a folder that failed to list.
        if (looked.isUnknown() && isFolderPath(folder)) listing.unlisted.push_back(folder);
        return;
    }
    // Level 1 is "sessions", 2 a year, 3 a month and 4 a day: only a day's entries are taken as
    // files, and nothing below a day folder is entered.
    if (level == folderLevels) {
        collectRollouts(fileSystem, *entries, listing);
        return;
    }
    for (const auto& entry : *entries) {
        walk(fileSystem, entry, level + 1, listing);
    }
}

}  // namespace

std::optional<ProviderSessionID> CodexProvider::RolloutFile::idFromFileName() const {
    const std::string stem = url.stem().string();
    if (stem.size() < uuidLength) return std::nullopt;
    // The id is the last 36 characters of the stem, in the file name's own spelling; the parse
    // only checks its form.
    std::string id = stem.substr(stem.size() - uuidLength);
    if (!Uuid::parse(id)) return std::nullopt;
    return id;
}

CodexProvider::RolloutListing CodexProvider::rolloutListing() const {
    RolloutListing listing;
    walk(*context_.fileSystem, asFolderPath(root() / "sessions"), 1, listing);
    std::stable_sort(listing.files.begin(), listing.files.end(), isNewerInListing);
    return listing;
}

CodexProvider::ThreadIndex CodexProvider::threadIndex() const {
    const std::filesystem::path url = root() / "session_index.jsonl";
    const FileLookup found = lookup(*context_.fileSystem, url);
    if (found.isGone()) return {ThreadIndex::Gone{}};
    const FileMetadata* metadata = found.found();
    if (!metadata) return {ThreadIndex::Unknown{}};
    try {
        // A file that was found but cannot be read is unknown, not gone. The metadata is older
        // than the contents, which may have grown since; namesAdded measures the contents instead.
        return {ThreadIndex::Read{context_.fileSystem->read(url), *metadata}};
    } catch (const std::exception&) {
        return {ThreadIndex::Unknown{}};
    }
}

std::optional<CodexProvider::NamesAdded> CodexProvider::namesAdded(const std::optional<IngestCursor>& since,
                                                                   const ThreadIndex& index) const {
    // None says that nothing could be learnt; an index that is gone gives an empty result instead.
    if (std::holds_alternative<ThreadIndex::Unknown>(index.value)) return std::nullopt;
    const auto* read = std::get_if<ThreadIndex::Read>(&index.value);
    if (!read) return NamesAdded{};

    const Bytes& contents = read->contents;
    std::size_t start = 0;
    // Another inode is another file, and contents shorter than the offset were cut; both are read
    // again from the first byte.
    if (since && since->inode == read->metadata.inode && contents.size() >= since->offset) {
        start = static_cast<std::size_t>(since->offset);
    }
    const auto lastFeed = std::find(contents.rbegin(), contents.rend(), std::uint8_t{'\n'});
    // The end lies just past the last line feed: for "ab\ncd" it is 3, and "cd" waits for its
    // feed. Without a feed the count is 0, and the maximum keeps end - start from wrapping below
    // zero.
    const std::size_t end = std::max(start, static_cast<std::size_t>(contents.rend() - lastFeed));

    NamesAdded added;
    for (auto& [id, name] : records(std::span(contents).subspan(start, end - start))) {
        added.threads.insert(std::move(id));
    }
    // The offset is the end of the last whole line, not the size, so an unfinished line is read
    // again once complete.
    added.cursor = IngestCursor{.inode = read->metadata.inode,
                                .size = contents.size(),
                                .modifiedAt = read->metadata.modified,
                                .offset = end,
                                .partialLine = {},
                                .state = std::nullopt};
    return added;
}

const CodexProvider::ThreadIndex& CodexProvider::threadIndex(IndexPass& pass) const {
    return pass.value<ThreadIndex>("codex:threadIndex", [this] { return threadIndex(); });
}

const CodexProvider::RolloutListing& CodexProvider::rolloutListing(IndexPass& pass) const {
    return pass.value<RolloutListing>("codex:rollouts", [this] { return rolloutListing(); });
}

}  // namespace kestrow
