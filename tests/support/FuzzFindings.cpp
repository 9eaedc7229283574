/*
 * Turns saved fuzzer inputs back into byte strings. A listing and a read resolve the same folder,
 * so a listed name can be passed straight to the reader.
 */
#include "tests/support/FuzzFindings.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrow::testing {

namespace {

std::filesystem::path findingsFolder(const std::string& target) {
    return fixturesDirectory() / ".." / ".." / "fuzz" / "findings" / target;
}

}  // namespace

std::string fuzzFinding(const std::string& target, const std::string& name) {
    const auto path = findingsFolder(target) / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("no fuzz finding " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fuzzFindingNames(const std::string& target) {
    std::vector<std::string> names;
    // With an error code the iterator starts at its end when the folder cannot be opened, so a
    // missing folder gives an empty list.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(findingsFolder(target), error)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting keeps runs comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrow::testing
