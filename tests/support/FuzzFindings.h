#pragma once

#include <string>

namespace kestrow::testing {

// A saved fuzzer input of fuzz/findings/<target>/<name>, as bytes.
std::string fuzzFinding(const std::string& target, const std::string& name);

}  // namespace kestrow::testing
