/*
 * Compares the folders that failed to list in this pass with those kept from the last one;
 * transcripts listed in or below a folder that has left the set join the waiting names. Both sets
 * are stored as JSON, so the comparison also works after a save and load.
 */
#include "KestrowProviders/Kit/WaitingFiles.h"

#include "KestrowModel/FilePathText.h"

namespace kestrow {

namespace {

// A folder's path as text, without the trailing separator a folder path carries.
std::string folderText(const std::filesystem::path& folder) {
    return FilePathText::trimmed(folder.string());
}

bool liesIn(const std::string& path, const std::string& folder) {
    const std::string base = FilePathText::trimmed(folder);
    // The added separator keeps siblings apart: /a/bc starts with /a/b but does not lie in it. The
    // root already ends in one.
    return path == base || path.starts_with(base == "/" ? base : base + "/");
}

std::set<std::string> stringSet(const Json& json, const char* key) {
    std::set<std::string> values;
    for (const auto& element : json::requiredArray(json, key)) {
        values.insert(element.get<std::string>());
    }
    return values;
}

}  // namespace

void WaitingFiles::note(const std::vector<std::string>& unsure, const std::vector<std::filesystem::path>& unlisted,
                        const std::vector<std::pair<std::string, std::filesystem::path>>& listed) {
    names.insert(unsure.begin(), unsure.end());

    std::set<std::string> current;
    for (const auto& folder : unlisted) {
        current.insert(folderText(folder));
    }
    std::vector<std::string> relisted;
    // Here folders still holds the previous pass: with /a and /b stored and only /b unlisted now,
    // /a counts as relisted.
    for (const auto& folder : folders) {
        if (!current.contains(folder)) relisted.push_back(folder);
    }
    if (!relisted.empty()) {
        for (const auto& [name, folder] : listed) {
            const std::string path = folderText(folder);
            for (const auto& relistedFolder : relisted) {
                if (liesIn(path, relistedFolder)) {
                    names.insert(name);
                    break;
                }
            }
        }
    }
    // Replaced only after the comparison above, which needs the old set.
    folders = std::move(current);
}

void to_json(Json& json, const WaitingFiles& waiting) {
    json = Json{{"names", waiting.names}, {"folders", waiting.folders}};
}

void from_json(const Json& json, WaitingFiles& waiting) {
    waiting.names = stringSet(json, "names");
    waiting.folders = stringSet(json, "folders");
}

}  // namespace kestrow
