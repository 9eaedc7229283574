/*
 * Supplies the shared half of the file system interface: defaults that refuse a change or forward
 * to a simpler call, and path arithmetic on text. Paths are compared in two ways. rebased, and
 * isAtOrUnder and holdsProtected through it, follow the case rule of the folder they are given and
 * treat canonically equal spellings as the same; isUnderProtectedRoot does so too with keys from
 * matchKey. isProtected and isHomeOrAbove compare exact text, so the spelling handed to them
 * matters.
 */
#include "KestrowModel/ProjectFileSystem.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

namespace {

// The parent of a trimmed path as the protocol's defaults take it.
std::string parentFolder(const std::string& path) {
    return FilePathText::parent(path);
}

// Whether `key` is `root` or lies inside it, both already keys.
bool keyIsAtOrUnder(const std::string& key, const std::string& root) {
    if (text::canonicallyEqual(key, root)) {
        return true;
    }
    // The added "/" keeps siblings out: "/a/bc" begins with "/a/b" but not with "/a/b/". The root
    // already ends in "/", and "//" would match no ordinary path.
    return text::hasCanonicalPrefix(key, root == "/" ? root : root + "/");
}

}  // namespace

std::string quotedForRefusal(const std::string& text) {
    std::string quoted = "\"";
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up fail the c < 0x20 test and pass
    // through unchanged; as negative signed values they would be escaped one by one.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\0':
            quoted += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                quoted += fmt::format("\\u{{{:x}}}", c);
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    quoted += '"';
    return quoted;
}

FileStat ProjectFileSystem::createFolder(const std::string&) const {
    throw ProjectFileError::refused("folders can't be made here");
}

FileMove ProjectFileSystem::moveEntry(const std::string&, const std::string&) const {
    throw ProjectFileError::refused("nothing can be moved here");
}

FileRemoval ProjectFileSystem::removeEntry(const std::string&) const {
    throw ProjectFileError::refused("nothing can be removed here");
}

FileCopy ProjectFileSystem::copyIn(const std::filesystem::path&, const std::string&, bool,
                                   const FileCopyProgressHandler&) const {
    throw ProjectFileError::refused("nothing can be copied here");
}

FileCopy ProjectFileSystem::copyIn(const FileCopyPlan*, const std::filesystem::path& source,
                                   const std::string& destination, bool replacing,
                                   const FileCopyProgressHandler& progress) const {
    // The call is virtual, so a conformer that overrides just the version without a plan also
    // serves callers that hold one.
    return copyIn(source, destination, replacing, progress);
}

Stream<ProjectFileEvent> ProjectFileSystem::eventsFiles(const std::vector<std::string>& files) const {
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        std::string folder = parentFolder(file);
        // Folders are compared as exact text and kept in the order first seen: "/a/x", "/b/y" and
        // "/a/z" give "/a" and "/b".
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    return eventsUnder(folders);
}

std::optional<std::string> ProjectFileSystem::folderOfProcess(std::int32_t) const {
    return std::nullopt;
}

bool ProjectFileSystem::isCaseSensitiveAt(const std::string&) const {
    return isCaseSensitive();
}

std::string ProjectFileSystem::matchKey(const std::string& path, bool caseSensitive) {
    std::string key = FilePathText::trimmed(path);
    return caseSensitive ? key : text::lowercased(key);
}

std::string ProjectFileSystem::matchKey(const std::string& path) const {
    return matchKey(path, isCaseSensitiveAt(path));
}

// Takes a path with a trailing "/" or in other letter case, unlike isProtected: on a
// case-insensitive file system "/Data/x/" is under the root "/data".
bool ProjectFileSystem::isUnderProtectedRoot(const std::string& path) const {
    for (const std::string& root : protectedRoots()) {
        // Both sides follow the root's file system, so that one rule compares them.
        const bool caseSensitive = isCaseSensitiveAt(root);
        if (keyIsAtOrUnder(matchKey(path, caseSensitive), matchKey(root, caseSensitive))) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ProjectFileSystem::rebased(const std::string& path, const std::string& from,
                                                      const std::string& to) const {
    // The old folder decides the case rule, since its names are the ones being matched; the
    // destination has no say.
    return rebased(path, from, to, isCaseSensitiveAt(FilePathText::trimmed(from)));
}

namespace {

bool sameAsciiKey(std::string_view a, std::string_view b, bool caseSensitive) {
    if (a.size() != b.size()) return false;
    if (caseSensitive) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (text::asciiLowered(a[i]) != text::asciiLowered(b[i])) return false;
    }
    return true;
}

// Nearly every path is ASCII. There canonical equivalence is byte equality, case folding keeps
// every length, and each byte is a character (the one pair that is not, CR LF, cannot straddle
// the "/" after the folder): the part below the folder starts right after the folder's own text.
std::optional<std::string> rebasedAscii(const std::string& path, const std::string& from, const std::string& to,
                                        bool caseSensitive) {
    if (sameAsciiKey(path, from, caseSensitive)) return to;
    // The root counts as length 0, so the "/" tested next is the path's own first one: "/a" moved
    // from "/" to "/x" leaves "a" and gives "/x/a".
    const std::size_t folderLength = from == "/" ? 0 : from.size();
    // The size test must come first, as it keeps path[folderLength] in range. The "/" test then
    // rejects "/a/bc" for the folder "/a/b".
    if (path.size() < folderLength + 1 || path[folderLength] != '/' ||
        !sameAsciiKey(std::string_view(path).substr(0, folderLength), std::string_view(from).substr(0, folderLength),
                      caseSensitive)) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(path).substr(folderLength + 1);
    // Starting empty for the root avoids a doubled "/": "/a/b" moved from "/a" to "/" becomes
    // "/b".
    std::string moved = to == "/" ? std::string() : to;
    moved.reserve(moved.size() + 1 + rest.size());
    moved += '/';
    moved += rest;
    return moved;
}

}  // namespace

std::optional<std::string> ProjectFileSystem::rebased(const std::string& path, const std::string& from, const std::string& to,
                                                      bool caseSensitive) {
    const std::string trimmedPath = FilePathText::trimmed(path);
    const std::string trimmedFrom = FilePathText::trimmed(from);
    // The destination need not be ASCII: it is copied in front of the rest and not compared with
    // anything.
    if (text::isAscii(trimmedPath) && text::isAscii(trimmedFrom)) {
        return rebasedAscii(trimmedPath, trimmedFrom, FilePathText::trimmed(to), caseSensitive);
    }
    // The keys decide whether the path is inside the folder, but the result is cut from the
    // trimmed path. Lowercasing can change byte lengths, and the part below the folder must keep
    // its letter case.
    const std::string pathKey = matchKey(trimmedPath, caseSensitive);
    const std::string fromKey = matchKey(trimmedFrom, caseSensitive);
    const std::string trimmedTo = FilePathText::trimmed(to);
    if (text::canonicallyEqual(pathKey, fromKey)) {
        return trimmedTo;
    }
    const std::string prefix = fromKey == "/" ? fromKey : fromKey + "/";
    if (!text::hasCanonicalPrefix(pathKey, prefix)) {
        return std::nullopt;
    }
    // The part below the folder, in the path's own spelling: as many characters as the folder has,
    // and its "/".
    const std::string folderPrefix = trimmedFrom == "/" ? trimmedFrom : trimmedFrom + "/";
    // Counted in characters because the path may spell the folder with other bytes: "é" takes two
    // bytes composed and three decomposed, yet "/é/" is three characters in both spellings.
    const std::size_t characters = text::graphemeCount(folderPrefix);
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(trimmedPath);
    // Without a boundary at that index the cut falls at the end and the rest is empty; substr
    // would throw for a position beyond the size.
    const std::size_t cut = characters < boundaries.size() ? boundaries[characters] : trimmedPath.size();
    const std::string rest = trimmedPath.substr(cut);
    return trimmedTo == "/" ? "/" + rest : trimmedTo + "/" + rest;
}

bool ProjectFileSystem::isAtOrUnder(const std::string& path, const std::string& folder) const {
    // Rebasing a folder onto itself yields a value exactly when the path is the folder or inside
    // it; the text itself is not used.
    return rebased(path, folder, folder).has_value();
}

bool ProjectFileSystem::holdsProtected(const std::string& resolvedPath) const {
    std::vector<std::string> folders{home()};
    // protectedRoots() returns a new vector that lives as long as the loop, so its strings can be
    // moved out.
    for (std::string& root : protectedRoots()) {
        folders.push_back(std::move(root));
    }
    for (const std::string& folder : folders) {
        // The given path is the outer folder here, the reverse of isProtected. With the home
        // "/home/ana", both "/home" and "/home/ana" hold it, while "/home/ana/web" does so only if
        // a protected root is at or under it.
        if (isAtOrUnder(folder, resolvedPath)) {
            return true;
        }
    }
    return false;
}

bool ProjectFileSystem::isProtected(const std::string& resolvedPath) const {
    for (const std::string& root : protectedRoots()) {
        if (resolvedPath == root) {
            return true;
        }
        // A root that ends in "/" is used as it is, so "/" covers each absolute path instead of
        // asking for "//".
        const std::string prefix = root.ends_with('/') ? root : root + "/";
        if (resolvedPath.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

FileKey ProjectFileSystem::keyForResolved(const std::string& resolvedPath) const {
    return FileKey{machine(), resolvedPath};
}

FileLocation ProjectFileSystem::location(const std::string& path) const {
    return FileLocation{machine(), path};
}

bool ProjectFileSystem::isHomeOrAbove(const std::string& path) const {
    const std::string homeFolder = FilePathText::trimmed(home());
    if (path == homeFolder) {
        return true;
    }
    // The "/" makes the match end at a whole component: "/home" is above "/home/ana", "/ho" is
    // not.
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    return homeFolder.starts_with(prefix);
}

std::string ProjectFileSystem::abbreviated(const std::string& path) const {
    return FilePathText::homeAbbreviated(path, home());
}

FileMove ProjectFileSystem::renameEntry(const std::string& path, const std::string& name) const {
    // Checked before the destination is built, because the name is joined to the folder exactly as
    // given.
    if (!FilePathText::isPlainName(name)) {
        throw ProjectFileError::refused(quotedForRefusal(name) + " can't be used as a name");
    }
    const std::string folder = FilePathText::trimmed(parentFolder(path));
    const std::string destination = folder == "/" ? "/" + name : folder + "/" + name;
    return moveEntry(path, destination);
}

}  // namespace kestrow
