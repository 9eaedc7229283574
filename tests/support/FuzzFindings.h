#pragma once

#include <string>
#include <vector>

namespace kestrow::testing {

// A saved fuzzer input of fuzz/findings/<target>/<name>, as bytes.
std::string fuzzFinding(const std::string& target, const std::string& name);
// The names of every saved input of fuzz/findings/<target>/, sorted; none when there is none.
std::vector<std::string> fuzzFindingNames(const std::string& target);

}  // namespace kestrow::testing
