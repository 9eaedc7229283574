// Prompts and folders that once broke what the listing and search rely on: each saved fuzzer
// input replayed through the fuzz target's driver, over a real SQLite database.

#include "fuzz/StoreFuzzDriver.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow {
namespace {

class StoreFuzzFindings : public ::testing::TestWithParam<const char*> {};

TEST_P(StoreFuzzFindings, KeepsEveryPropertyOfTheStore) {
    EXPECT_EQ(fuzzing::runStoreFuzzInput(testing::fuzzFinding("fuzz_store", GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Findings, StoreFuzzFindings,
                         ::testing::Values("command-with-a-nul-gives-other-edges-appended-than-replaced",
                                           "folder-of-a-session-without-a-project-found-as-a-prompt",
                                           "split-hit-name-and-folder-called-prompt-hit-without-snippet"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kestrow
