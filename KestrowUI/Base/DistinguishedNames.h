#pragma once

#include <string>
#include <vector>

namespace kestrow {

// A shown thing named after its folder: the name it shows and the folder's path.
struct NamedFolder {
    std::string name;
    std::string path;
};

// The names to show, in the same order: where several folders shown together carry the same
// name, each gets the shortest end of its parent folder's path that tells it apart from the
// others of that name, after " · " ("proj · client", "proj · work/api"), as editors do for
// same-named tabs. Names nobody shares, and folders that cannot be told apart by their paths,
// stay as they are.
std::vector<std::string> distinguishedNames(const std::vector<NamedFolder>& folders);

}  // namespace kestrow
