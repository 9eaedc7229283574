/*
 * Gives paths comparable, cleaned or link-free forms. One group of functions works on the text
 * alone; the other asks realpath and readlink, whose failures come back as an empty optional
 * rather than an error. The central path is resolved: it cleans the text, tries realpath on the
 * whole, and otherwise resolves the parent folder and follows the last component's link round by
 * round. Nothing is kept between calls, so each answer reflects the disk at that moment.
 */
#include "KestrowCore/Files/FilePaths.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace kestrow::FilePaths {

namespace {

namespace fs = std::filesystem;

// Bounds the recursion in canonicalAsFarAsItExists and, counted separately, the rounds in
// resolved; links that point at each other would otherwise be followed forever.
constexpr int linkBudget = 32;

std::optional<std::string> realPath(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // With a null buffer realpath allocates the result itself, so it must be released with free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

std::optional<std::string> linkDestination(const std::string& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long destination silently and adds no terminating zero, so a completely
    // filled buffer counts as a failure and the length is passed on explicitly.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

fs::path appending(const fs::path& base, const std::string& name, bool asFolder) {
    const std::string folder = base.string();
    const std::string text = folder.empty() ? name : FilePathText::joined(folder, name);
    return asFolder ? asFolderPath(fs::path(text)) : fs::path(text);
}

// Joins a relative link destination to a folder, keeping the destination's own trailing "/".
fs::path appendingRelative(const fs::path& folder, const std::string& destination, bool asFolder) {
    // The destination must be relative: "/" between two paths drops the left one when the right
    // one is absolute. Both callers test for a leading "/" first.
    fs::path joined = fs::path(FilePathText::trimmed(folder.string())) / destination;
    return asFolder ? asFolderPath(joined) : joined;
}

// Climbs from the full path towards the root until realpath succeeds, remembering the names it
// passes. With only "/srv/app" existing, "/srv/app/new/x" collects "x" and "new", then puts them
// back behind the real "/srv/app".
fs::path canonicalAsFarAsItExists(const fs::path& url, int links) {
    fs::path current = url;
    std::vector<std::string> pending;
    fs::path base;
    while (true) {
        const std::string p = key(current);
        if (std::optional<std::string> real = realPath(p)) {
            base = asFolderPath(fs::path(*real));
            break;
        }
        if (links < linkBudget) {
            // A link found here leads to something realpath could not reach, so its destination is
            // resolved recursively. Once the budget is spent, the link is treated like a missing
            // name and the climb goes on.
            if (std::optional<std::string> destination = linkDestination(p)) {
                const fs::path target = destination->starts_with('/')
                                            ? asFolderPath(fs::path(*destination))
                                            : appendingRelative(deletingLastComponent(current), *destination, true);
                base = canonicalAsFarAsItExists(standardized(target), links + 1);
                break;
            }
        }
        // Components the way file URLs count them: the root "/" is one.
        const std::size_t components = FilePathText::components(p).size() + (p.starts_with('/') ? 1 : 0);
        if (p == "/" || p.empty() || components < 2) {
            return url;
        }
        pending.push_back(lastComponent(current));
        current = deletingLastComponent(current);
    }
    // The names were collected deepest first, so they are appended in reverse.
    for (auto name = pending.rbegin(); name != pending.rend(); ++name) {
        base = appending(base, *name, true);
    }
    return base;
}

}  // namespace

std::string key(const fs::path& url) {
    return FilePathText::trimmed(url.string());
}

std::string matchKey(const fs::path& url) {
    return text::lowercased(key(url));
}

bool isHomeOrAbove(const fs::path& url, const fs::path& home) {
    const std::string h = matchKey(home);
    const std::string u = matchKey(url);
    if (text::canonicallyEqual(u, h)) {
        return true;
    }
    // The added "/" makes the prefix end at a component: "/home/al" is not above "/home/alice",
    // but "/home" is. The root already ends in one.
    return text::hasCanonicalPrefix(h, u == "/" ? u : u + "/");
}

fs::path canonicalDirectory(const fs::path& url) {
    if (std::optional<std::string> real = realPath(url.string())) {
        return asFolderPath(fs::path(*real));
    }
    return url;
}

fs::path standardized(const fs::path& url) {
    const std::string text = url.string();
    if (text.empty()) {
        return url;
    }
    const bool absolute = text.starts_with('/');
    // A final "." or ".." also names a folder, so "/a/b/.." becomes "/a/".
    const bool folder = text.ends_with('/') || text.ends_with("/.") || text.ends_with("/..") || text == "." ||
                        text == "..";
    std::vector<std::string> names;
    std::size_t position = 0;
    while (position <= text.size()) {
        const std::size_t end = std::min(text.find('/', position), text.size());
        const std::string name = text.substr(position, end - position);
        if (name.empty() || name == ".") {
            // nothing
        } else if (name == "..") {
            // A ".." cancels only a real name before it. Leading ones stay in a relative path
            // ("../../x") and vanish at the root ("/../a" gives "/a").
            if (!names.empty() && names.back() != "..") {
                names.pop_back();
            } else if (!absolute) {
                names.push_back(name);
            }
        } else {
            names.push_back(name);
        }
        position = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) {
            result += '/';
        }
        result += names[index];
    }
    if (result.empty()) {
        result = ".";
    }
    if (folder && !result.ends_with('/')) {
        result += '/';
    }
    return fs::path(result);
}

std::string lastComponent(const fs::path& url) { return FilePathText::name(url.native()); }

fs::path deletingLastComponent(const fs::path& url) {
    const std::string text = FilePathText::trimmed(url.string());
    if (text == "/") {
        return fs::path("/");
    }
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        return fs::path("./");
    }
    return fs::path(text.substr(0, slash + 1));
}

// FileSaver's save writes to this path and takes its lock by it, so different links to one file
// need to end in the same text.
fs::path resolved(const fs::path& url) {
    const fs::path s = standardized(url);
    if (std::optional<std::string> real = realPath(s.string())) {
        return fs::path(*real);
    }
    fs::path current = s;
    for (int round = 0; round < linkBudget; ++round) {
        // The parent is resolved anew each round because a link's destination may lie behind
        // further links, and so that a leading ".." in a relative destination climbs from the real
        // folder.
        const fs::path base = canonicalAsFarAsItExists(deletingLastComponent(current), 0);
        const fs::path candidate = appending(base, lastComponent(current), false);
        const std::optional<std::string> destination = linkDestination(candidate.string());
        if (!destination) {
            // No link remains, so this is the answer even if nothing exists there. If "/a/cur"
            // points to the missing "../b/new", round one yields "/b/new" and round two returns
            // it.
            return candidate;
        }
        const fs::path next = destination->starts_with('/') ? fs::path(FilePathText::trimmed(*destination))
                                                            : appendingRelative(base, *destination, false);
        current = standardized(next);
    }
    return current;
}

fs::path canonicalAsFarAsItExists(const fs::path& url) {
    return canonicalAsFarAsItExists(url, 0);
}

}  // namespace kestrow::FilePaths
