/*
 * Answers directory, metadata and read requests from the table's recorded state, going to disk
 * only for the bytes of copied files. A request's path first becomes a normalized key, which is
 * then checked against the state and the layout. Absence is reported only when the state can prove
 * it; until then the answer is pending, so callers don't mistake "not known yet" for "gone".
 * Directory listing and metadata share one folder decision, and both reads share one step that
 * finds where the bytes are.
 */
#include "KestrowCore/Mirror/MirrorFileSystem.h"

#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/MirrorError.h"

#include <algorithm>
#include <variant>

namespace kestrow {

namespace {

// The state's maps are searched by exact string, so every public method must go through this
// before a lookup.
std::string keyOf(const std::filesystem::path& url) {
    return MirrorPath::normal(url.string());
}

// ENOTDIR counts too: it comes back when a parent of the path is no longer a directory, which also
// means the file is not there.
bool isMissing(const SystemError& error) {
    return error.code() == ENOENT || error.code() == ENOTDIR;
}

// A negative size becomes 0 before the cast; -1 would otherwise turn into 18446744073709551615.
FileMetadata metadataOf(std::uint64_t inode, std::int64_t size, double modified) {
    return {inode, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)), dateFromSecondsSince1970(modified)};
}

}  // namespace

MirrorFileSystem::MirrorFileSystem(std::shared_ptr<MirrorTable> table) : table_(std::move(table)) {}

MirrorFileSystem::FolderAnswer MirrorFileSystem::folderAnswer(const std::string& key) const {
    struct Noted {
        bool existing = false;
        bool listedSinceLoad = false;
    };
    // Yields either a final kind or, as Noted, the facts that matter only if the children lookup
    // below finds nothing.
    const auto noted = table_->read([&](const MirrorState& state, const MirrorLayout& layout) -> std::variant<FolderKind, Noted> {
        if (!state.hasCompleteListing) throw MirrorError::pending(key);
        // Tested before the layout, so a retired key is pending even where the layout would call
        // it not mirrored.
        if (state.isRetired(key)) return FolderKind::pending;
        if (!layout.mayContain(key)) return FolderKind::notMirrored;
        if (state.isDenied(key)) return FolderKind::pending;
        return Noted{state.existingFolders.contains(key), state.listedSinceLoad};
    });
    if (const auto* kind = std::get_if<FolderKind>(&noted)) return {*kind, {}};
    if (auto children = table_->children(key)) return {FolderKind::listing, std::move(*children)};
    const Noted& facts = std::get<Noted>(noted);
    // Without children, a folder recorded as existing is empty. For an unrecorded one, only a
    // listing made since the load proves absence; state merely loaded leaves it pending.
    if (facts.existing) return {FolderKind::empty, {}};
    return {facts.listedSinceLoad ? FolderKind::notListed : FolderKind::pending, {}};
}

std::vector<std::filesystem::path> MirrorFileSystem::contentsOfDirectory(const std::filesystem::path& folder) const {
    const std::string key = keyOf(folder);
    const FolderAnswer answer = folderAnswer(key);
    switch (answer.kind) {
    case FolderKind::listing: break;
    case FolderKind::empty: return {};
    case FolderKind::notListed: throw MirrorFileSystemError(key);
    case FolderKind::pending: throw MirrorError::pending(key);
    case FolderKind::notMirrored: throw MirrorError::notMirrored(key);
    }
    const std::filesystem::path base = asFolderPath(key);
    std::vector<std::filesystem::path> children;
    for (const auto& [name, isFolder] : answer.children) {
        children.push_back(isFolder ? asFolderPath(base / name) : base / name);
    }
    return children;
}

std::optional<FileMetadata> MirrorFileSystem::metadata(const std::filesystem::path& path) const {
    const std::string key = keyOf(path);
    // None inside: a finished answer; an empty outer value: a folder, for the folder answer.
    const auto answer = table_->read([&](const MirrorState& state, const MirrorLayout& layout)
                                         -> std::optional<std::optional<FileMetadata>> {
        // Executables come before the listing and layout checks, so they are answered even while
        // no complete listing exists or when no pattern matches them.
        if (const auto found = state.executables.find(key); found != state.executables.end()) {
            return metadataOf(found->second.inode, found->second.size, found->second.modified);
        }
        if (!state.hasCompleteListing || state.isRetired(key)) throw MirrorError::pending(key);
        if (!layout.match(key)) {
            if (layout.mayContain(key)) return std::nullopt;
            return std::optional<FileMetadata>();
        }
        const auto found = state.files.find(key);
        if (found == state.files.end()) {
            // The inner empty value means "no such file" and ends the request, whereas the bare
            // nullopt above sends the key on to folderAnswer.
            if (!state.isDenied(key) && state.listedSinceLoad) return std::optional<FileMetadata>();
            throw MirrorError::pending(key);
        }
        const auto& entry = found->second;
        if (!entry.copy) throw MirrorError::pending(key);
        // A small file is served from its stored text, so having a copy is not enough: without
        // that text, or when denied, resolve would refuse the read as well.
        if (entry.kind == "small" && (!entry.small || state.isDenied(key))) throw MirrorError::pending(key);
        return metadataOf(entry.copy->localInode, entry.copy->bytes, entry.copy->modified);
    });
    if (answer) return *answer;
    switch (folderAnswer(key).kind) {
    case FolderKind::listing:
    // Zeros are placeholders: for a folder the result tells only that it exists.
    case FolderKind::empty: return FileMetadata{0, 0, Date{}};
    case FolderKind::notListed:
    case FolderKind::notMirrored: return std::nullopt;
    case FolderKind::pending: throw MirrorError::pending(key);
    }
    return std::nullopt;
}

// Returns either the contents, for a small file, or the path of the local copy, never both;
// callers test contents first.
MirrorFileSystem::Resolved MirrorFileSystem::resolve(const std::filesystem::path& url, const std::string& key) const {
    return table_->read([&](const MirrorState& state, const MirrorLayout& layout) -> Resolved {
        if (!state.hasCompleteListing || state.isRetired(key)) throw MirrorError::pending(key);
        if (!layout.match(key)) throw MirrorError::notMirrored(key);
        const auto found = state.files.find(key);
        if (found == state.files.end()) {
            // Carries the path as the caller gave it, so a proven absence looks like an ordinary
            // failed read of that file.
            if (!state.isDenied(key) && state.listedSinceLoad) throw SystemError("read", url, ENOENT);
            throw MirrorError::pending(key);
        }
        const auto& entry = found->second;
        if (entry.kind == "small") {
            if (!entry.small || state.isDenied(key)) throw MirrorError::pending(key);
            return {bytesOf(*entry.small), {}};
        }
        if (!entry.copy) throw MirrorError::pending(key);
        return {std::nullopt, table_->mirrorFolder() / MirrorPath::copyName(key)};
    });
}

Bytes MirrorFileSystem::read(const std::filesystem::path& path) const {
    const std::string key = keyOf(path);
    Resolved resolved = resolve(path, key);
    if (resolved.contents) return std::move(*resolved.contents);
    try {
        return SystemFileSystem().read(resolved.copy);
    } catch (const SystemError& error) {
        // The state recorded a copy but the disk has none, so this says nothing about the
        // machine's file and must not surface as ENOENT.
        if (isMissing(error)) throw MirrorError::pending(key);
        throw SystemError("read", resolved.copy, error.code(), error.description());
    }
}

Bytes MirrorFileSystem::read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const {
    const std::string key = keyOf(path);
    Resolved resolved = resolve(path, key);
    if (resolved.contents) {
        const Bytes& text = *resolved.contents;
        // Past this check from is below the size, so the sum below cannot wrap. With 10 bytes,
        // from 8 and upTo 5, end is min(10, 13) = 10 and bytes 8 and 9 are returned.
        if (text.empty() || from >= text.size() || upTo <= 0) return {};
        const std::size_t end = std::min<std::uint64_t>(text.size(), from + static_cast<std::uint64_t>(upTo));
        return Bytes(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(end));
    }
    try {
        return SystemFileSystem().read(resolved.copy, from, upTo);
    } catch (const SystemError& error) {
        if (isMissing(error)) throw MirrorError::pending(key);
        throw;
    }
}

}  // namespace kestrow
