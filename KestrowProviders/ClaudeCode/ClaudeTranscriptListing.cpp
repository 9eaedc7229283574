/*
 * Walks the two levels below "projects", folders and then their files, and keeps one transcript
 * per session id. A failed lookup becomes an entry in the listing instead of ending the walk, so a
 * caller can tell a session that is gone from one that could not be examined. The transcript order
 * decides both which copy of a session is kept and how the sorted list runs.
 */
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptListing.h"

#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Kit/FileLookups.h"

#include <algorithm>

namespace kestrow {

std::string ClaudeTranscriptFile::sessionID() const {
    return url.stem().string();
}

std::filesystem::path ClaudeTranscriptFile::folder() const {
    return url.parent_path();
}

bool ClaudeTranscriptFile::comesBefore(const ClaudeTranscriptFile& a, const ClaudeTranscriptFile& b) {
    // With times 20 and 10 the file of time 20 comes first; the paths are compared only when the
    // times are equal.
    if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
    return a.url.native() > b.url.native();
}

std::filesystem::path ClaudeTranscriptListing::projectsFolder(const std::filesystem::path& root) {
    return asFolderPath(root / "projects");
}

namespace {

void addTranscript(ClaudeTranscriptListing& listing, const std::filesystem::path& child, const FileSystemReading& fileSystem) {
    if (isFolderPath(child) || child.extension() != ".jsonl") return;
    const std::string id = child.stem().string();
    const FileLookup found = lookup(fileSystem, child);
    if (found.isUnknown()) {
        // The same id may also be in `files`, when another project folder holds a copy that could
        // be examined.
        listing.unsure.insert_or_assign(id, child);
        return;
    }
    const FileMetadata* metadata = found.found();
    if (metadata == nullptr) return;  // vanished between the listing and the lookup
    // At stored precision, so that the transcript order agrees with a frontier read back from the state.
    ClaudeTranscriptFile file{.url = child, .modifiedAt = atReferencePrecision(metadata->modified), .size = metadata->size,
                              .inode = metadata->inode};
    // The same session id can turn up in several project folders. The stored copy stays only if it
    // comes before the new one, so the result does not depend on the order in which the folders
    // list.
    const auto stored = listing.files.find(id);
    if (stored == listing.files.end()) {
        listing.files.emplace(id, std::move(file));
    } else if (!ClaudeTranscriptFile::comesBefore(stored->second, file)) {
        stored->second = std::move(file);
    }
}

}  // namespace

ClaudeTranscriptListing ClaudeTranscriptListing::make(const FileSystemReading& fileSystem, const std::filesystem::path& root) {
    ClaudeTranscriptListing listing;
    const std::filesystem::path projects = projectsFolder(root);
    const FolderLookup projectFolders = lookupFolder(fileSystem, projects);
    // No "projects" folder means no transcripts, which is an empty listing and not a failure.
    if (projectFolders.isGone()) return listing;
    const auto* entries = projectFolders.listed();
    if (entries == nullptr) {
        listing.unlisted.push_back(projects);
        return listing;
    }
    for (const std::filesystem::path& entry : *entries) {
        const FolderLookup project = lookupFolder(fileSystem, entry);
        // Only an entry marked as a folder is recorded as unlisted; a stray file beside the
        // project folders is passed over.
        if (project.isUnknown() && isFolderPath(entry)) listing.unlisted.push_back(entry);
        const auto* children = project.listed();
        if (children == nullptr) continue;
        for (const std::filesystem::path& child : *children) addTranscript(listing, child, fileSystem);
    }
    return listing;
}

const ClaudeTranscriptListing& ClaudeTranscriptListing::inPass(IndexPass& pass, const FileSystemReading& fileSystem,
                                                              const std::filesystem::path& root) {
    // The key does not contain the root, so one pass is meant to work with one root.
    return pass.value<ClaudeTranscriptListing>(std::string(passKey), [&] { return make(fileSystem, root); });
}

std::vector<ClaudeTranscriptFile> ClaudeTranscriptListing::sortedFiles() const {
    std::vector<ClaudeTranscriptFile> sorted;
    sorted.reserve(files.size());
    for (const auto& [id, file] : files) sorted.push_back(file);
    // The map runs by session id, so the order by time has to be made here.
    std::stable_sort(sorted.begin(), sorted.end(), ClaudeTranscriptFile::comesBefore);
    return sorted;
}

}  // namespace kestrow
