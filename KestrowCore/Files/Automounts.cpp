/*
 * Finds the directories managed by the automounter and resolves symbolic links without stepping
 * into them. The mount points come from the kernel's mount table and the automounter's master map,
 * and are read once for the whole process. The overloads without a list use those points, while
 * the others work on the list they are given. A path is resolved one name at a time, and each
 * candidate is compared with the points before the file system is asked about it.
 */
#include "KestrowCore/Files/Automounts.h"

#include "KestrowBase/WholeFile.h"
#include "KestrowModel/FilePathText.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::Automounts {

namespace {

// Links followed in one resolution; the 33rd ends it, which also stops links that lead back to
// themselves.
constexpr int linkBudget = 32;

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t position = 0;
    while (position < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", position);
        if (start == std::string_view::npos) {
            break;
        }
        // Without a further blank the search gives npos, which min turns into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        result.push_back(line.substr(start, end - start));
        position = end;
    }
    return result;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = std::min(text.find('\n', position), text.size());
        if (end > position) {
            result.push_back(text.substr(position, end - position));
        }
        position = end + 1;
    }
    return result;
}

// Mount points in mountinfo write blanks, tabs, newlines and backslashes as octal escapes.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t index = 0; index < field.size(); ++index) {
        // Only a backslash with three octal digits after it is decoded: \040 becomes 0 * 64 + 4 *
        // 8 + 0 = 32, a space. Any other backslash is kept as it stands.
        if (field[index] == '\\' && index + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(index) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            text.push_back(static_cast<char>((field[index + 1] - '0') * 64 + (field[index + 2] - '0') * 8 +
                                             (field[index + 3] - '0')));
            index += 3;
        } else {
            text.push_back(field[index]);
        }
    }
    return text;
}

std::optional<std::string> linkText(const std::string& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target short without an error, so a completely filled buffer is taken
    // as possibly cut and refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::vector<std::string> pointsFrom(std::string_view mountInfo, std::string_view masterMap) {
    // A point may appear in both sources; the set keeps it once and puts the result in order.
    std::set<std::string> found;
    for (std::string_view line : lines(mountInfo)) {
        const std::vector<std::string_view> parts = fields(line);
        // The number of optional fields before the "-" varies from line to line, so the file
        // system type is found as the field after it, while the mount point is always the fifth
        // field.
        const auto separator = std::find(parts.begin(), parts.end(), "-");
        if (parts.size() < 5 || separator == parts.end() || separator + 1 == parts.end()) {
            continue;
        }
        if (separator[1] == "autofs") {
            std::string point = unescaped(parts[4]);
            if (point.starts_with('/')) {
                found.insert(FilePathText::trimmed(point));
            }
        }
    }
    for (std::string_view line : lines(masterMap)) {
        const std::vector<std::string_view> parts = fields(line);
        // Comments and "+" includes do not begin with a slash and drop out here. The "/-" entry
        // stands for direct maps and names no directory of its own.
        if (!parts.empty() && parts[0].starts_with('/') && parts[0] != "/-") {
            found.insert(FilePathText::trimmed(parts[0]));
        }
    }
    return std::vector<std::string>(found.begin(), found.end());
}

const std::vector<std::string>& points() {
    // Built on the first call and kept, so automounts added later are not noticed while the
    // process runs. A file that gives no text adds no points.
    static const std::vector<std::string> list = pointsFrom(wholeFile("/proc/self/mountinfo").value_or(""), wholeFile("/etc/auto.master").value_or(""));
    return list;
}

bool isAutomounted(std::string_view path, const std::vector<std::string>& points) {
    return std::any_of(points.begin(), points.end(), [&](const std::string& point) {
        // The character after the point must be a slash: "/net" covers "/net/host" but not
        // "/network".
        return path == point || (path.size() > point.size() && path.starts_with(point) && path[point.size()] == '/');
    });
}

bool isAutomounted(std::string_view path) {
    return isAutomounted(path, points());
}

std::optional<std::string> resolved(std::string_view path, const std::vector<std::string>& points) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::deque<std::string> pending;
    for (std::string& name : FilePathText::components(path)) {
        pending.push_back(std::move(name));
    }
    // The part resolved so far, free of links, with the root held as an empty string so that
    // adding "/" and a name never doubles the slash.
    std::string result;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") {
            continue;
        }
        // Links before this point have already been replaced, so dropping the last name gives the
        // real parent. At the root, ".." stays there.
        if (name == "..") {
            const std::string parent = result.empty() ? "/" : FilePathText::parent(result);
            result = parent == "/" ? std::string() : parent;
            continue;
        }
        const std::string candidate = result + "/" + name;
        // This must come before lstat, since looking up a name under an automount point can itself
        // set off a mount.
        if (isAutomounted(candidate, points)) {
            return std::nullopt;
        }
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0) {
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) {
            result = candidate;
            continue;
        }
        if (++links > linkBudget) {
            return std::nullopt;
        }
        const std::optional<std::string> destination = linkText(candidate);
        if (!destination) {
            return std::nullopt;
        }
        std::vector<std::string> brought = FilePathText::components(*destination);
        // The target's names go ahead of those still waiting. For "/a/l/c" with l pointing to
        // "../b", `result` is "/a" and "..", "b", "c" are pending, which ends at "/b/c".
        pending.insert(pending.begin(), brought.begin(), brought.end());
        // A relative target continues from the folder holding the link, which `result` still
        // names; an absolute one starts again at the root.
        if (destination->starts_with('/')) {
            result.clear();
        }
    }
    return result.empty() ? std::string("/") : result;
}

std::optional<std::string> resolved(std::string_view path) {
    return resolved(path, points());
}

}  // namespace kestrow::Automounts
