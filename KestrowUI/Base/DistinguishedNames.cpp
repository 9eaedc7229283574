/*
 * Groups the folders by name as lists of indexes and, in a group with at least two different
 * paths, lengthens each folder's parent end one component at a time until no other folder's
 * matches. Labels are written back by index, so the result keeps the input's order and size.
 */
#include "KestrowUI/Base/DistinguishedNames.h"

#include <map>
#include <set>

namespace kestrow {

namespace {

// The parent folder's components, nearest first ("/work/a/proj/" gives "a", "work").
std::vector<std::string> parentsNearestFirst(const std::string& path) {
    std::vector<std::string> components;
    std::string current;
    for (const char c : path) {
        if (c == '/') {
            if (!current.empty()) components.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next component.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) components.push_back(std::move(current));
    if (!components.empty()) components.pop_back();  // the folder itself
    return {components.rbegin(), components.rend()};
}

std::string lastOf(const std::vector<std::string>& nearestFirst, std::size_t count) {
    // A folder directly under the root has no parent components left.
    if (nearestFirst.empty()) return "/";
    std::string joined;
    // Counts down to put the outermost component first: {"a", "work"} with count 2 gives "work/a".
    // A parent shorter than count gives all it has.
    for (std::size_t index = std::min(count, nearestFirst.size()); index > 0; --index) {
        if (!joined.empty()) joined += "/";
        joined += nearestFirst[index - 1];
    }
    return joined;
}

// One folder's path, whether or not it was written with its final separator ("/w/a/" is "/w/a").
std::string withoutFinalSeparator(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::vector<std::string> distinguishedNames(const std::vector<NamedFolder>& folders) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        names.push_back(folders[index].name);
        byName[folders[index].name].push_back(index);
    }
    for (const auto& [name, members] : byName) {
        std::set<std::string> paths;
        for (const std::size_t member : members) paths.insert(withoutFinalSeparator(folders[member].path));
        // The same folder listed twice, even once with a final slash, is one path and keeps its
        // plain name.
        if (paths.size() < 2) continue;
        std::vector<std::vector<std::string>> parents;
        std::size_t deepest = 1;
        for (const std::size_t member : members) {
            parents.push_back(parentsNearestFirst(folders[member].path));
            deepest = std::max(deepest, parents.back().size());
        }
        for (std::size_t at = 0; at < members.size(); ++at) {
            // The fewest components that no other folder of the name ends its parent with.
            std::size_t count = 1;
            // For /w/a/proj and /x/a/proj, count 1 gives "a" for both; count then reaches deepest,
            // 2, and the loop ends without a test, giving "w/a" and "x/a".
            for (; count < deepest; ++count) {
                bool unique = true;
                for (std::size_t other = 0; other < members.size() && unique; ++other) {
                    // Entries with the same path are passed over: they could never differ, and
                    // would push each other to the longest label.
                    if (other != at &&
                        withoutFinalSeparator(folders[members[other]].path) != withoutFinalSeparator(folders[members[at]].path) &&
                        lastOf(parents[other], count) == lastOf(parents[at], count)) {
                        unique = false;
                    }
                }
                if (unique) break;
            }
            names[members[at]] = name + " · " + lastOf(parents[at], count);
        }
    }
    return names;
}

}  // namespace kestrow
