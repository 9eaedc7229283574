/*
 * Turns the file system's answers and exceptions into three-way results, so that callers can tell
 * an absence from a failure.
 */
#include "KestrowProviders/Kit/FileLookups.h"

namespace kestrow {

FileLookup lookup(const FileSystemReading& fileSystem, const std::filesystem::path& url) {
    try {
        if (auto metadata = fileSystem.metadata(url)) {
            return {FileLookup::Found{*metadata}};
        }
        return {FileLookup::Gone{}};
    } catch (const std::exception&) {
        return {FileLookup::Unknown{}};
    }
}

FolderLookup lookupFolder(const FileSystemReading& fileSystem, const std::filesystem::path& folder) {
    try {
        return {FolderLookup::Listed{fileSystem.contentsOfDirectory(folder)}};
    } catch (const std::exception&) {
        // A failed listing does not say why it failed, so the folder itself is looked up, and only
        // a definite absence counts as gone.
        if (lookup(fileSystem, folder).isGone()) {
            return {FolderLookup::Gone{}};
        }
        return {FolderLookup::Unknown{}};
    }
}

}  // namespace kestrow
