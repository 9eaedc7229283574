#pragma once

#include <filesystem>
#include <string>

namespace kestrow::testing {

// The folder beside the tests' build where they leave what a person should look at (screenshots).
inline std::filesystem::path testOutputFolder() {
    const std::filesystem::path folder = KESTROW_TEST_OUTPUT;
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace kestrow::testing
