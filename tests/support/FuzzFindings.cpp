#include "tests/support/FuzzFindings.h"

#include "tests/support/TempDir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrow::testing {

std::string fuzzFinding(const std::string& target, const std::string& name) {
    const auto path = fixturesDirectory() / ".." / ".." / "fuzz" / "findings" / target / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("no fuzz finding " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace kestrow::testing
