/*
 * Resolves the root folder, where an override from the context wins over the default below the
 * home folder, and holds the fixed table of file patterns.
 */
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"

#include "KestrowProviders/Kit/ProviderContext.h"

namespace kestrow {

std::filesystem::path ClaudeStorage::root(const ProviderContext& context) {
    if (auto root = context.storageRootOverride(std::string(rootVariable))) {
        return *root;
    }
    return asFolderPath(context.homeDirectory / defaultRootPath);
}

const std::vector<StoragePattern>& ClaudeStorage::layout() {
    // Built on the first call and shared by later ones, which get the same vector by reference.
    static const std::vector<StoragePattern> patterns{
        {".", 1, "history.jsonl", StoragePattern::Kind::appendOnly},
        {"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly},
        {"sessions", 1, "*.json", StoragePattern::Kind::small},
        {"paste-cache", 1, "*.txt", StoragePattern::Kind::whole},
    };
    return patterns;
}

}  // namespace kestrow
