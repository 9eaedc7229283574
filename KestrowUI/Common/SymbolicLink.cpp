/*
 * Words a symbolic link's destination by comparing path text only, without asking the file system.
 */
#include "KestrowUI/Common/SymbolicLink.h"

#include "KestrowModel/FilePathText.h"

namespace kestrow::SymbolicLink {

std::string target(const std::string& resolvedPath, const std::vector<std::string>& roots, const std::string& home) {
    const std::string resolved = FilePathText::trimmed(resolvedPath);
    for (const auto& root : roots) {
        const std::string folder = FilePathText::trimmed(root);
        if (folder.empty()) continue;
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        // The prefix ends in "/", so root "/a/proj" does not claim "/a/project/x". A link to the
        // root itself has no relative part and falls through to the later roots, then the home
        // form.
        if (resolved.size() > prefix.size() && resolved.starts_with(prefix)) return resolved.substr(prefix.size());
    }
    return FilePathText::homeAbbreviated(resolved, home);
}

std::string help(const std::string& name, const std::string& target) {
    return "\u201C" + name + "\u201D is a link to " + target + ". Edits are saved to " + target + ".";
}

}  // namespace kestrow::SymbolicLink
