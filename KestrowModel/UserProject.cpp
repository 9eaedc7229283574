/*
 * Decides whether two typed names are the same project name and whether a folder belongs to a
 * project. Both work on text alone, without looking at the disk. A folder needs just one matching
 * rule, and a project without rules matches nothing.
 */
#include "KestrowModel/UserProject.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <cctype>

namespace kestrow {

std::optional<std::string> UserProject::normalizedName(std::string_view name) {
    std::string trimmed = text::trimmed(name);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool UserProject::sameName(std::string_view first, std::string_view second) {
    const auto left = normalizedName(first);
    const auto right = normalizedName(second);
    // A blank name equals no name, not even another blank one.
    if (!left || !right) return false;
    // Names of different length are unequal. The casts matter because tolower is undefined for a
    // negative char, which bytes outside ASCII can be.
    return std::equal(left->begin(), left->end(), right->begin(), right->end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

namespace {

// The computer is compared first, since the same path on two computers means two folders. The
// rule's includedAt is not looked at here.
bool takesIn(const ProjectFolderRule& rule, const ProjectKey& folder, const std::optional<std::string>& commonGitDirectory) {
    if (rule.folder.machine() != folder.machine()) return false;
    const std::string& ruleRaw = rule.folder.rawValue();
    const std::string& folderRaw = folder.rawValue();
    if (folderRaw == ruleRaw) return true;
    // The closing slash keeps "/src/app" from taking in "/src/app2", while "/src/app/lib" still
    // matches. A rule for "/" already ends in one, and a second would match nothing below it.
    const std::string below = ruleRaw.ends_with('/') ? ruleRaw : ruleRaw + "/";
    if (folderRaw.starts_with(below)) return true;
    // Both directories must be known: two missing ones do not count as equal.
    return rule.commonGitDirectory && commonGitDirectory && *rule.commonGitDirectory == *commonGitDirectory;
}

}  // namespace

bool UserProject::matches(const ProjectKey& folder, const std::optional<std::string>& commonGitDirectory) const {
    return std::any_of(folders.begin(), folders.end(), [&](const ProjectFolderRule& rule) {
        return takesIn(rule, folder, commonGitDirectory);
    });
}

}  // namespace kestrow
