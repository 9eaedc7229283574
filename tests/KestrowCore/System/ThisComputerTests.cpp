/*
 * Checks how a computer's identity is made: the first line of a machine-id text is taken
 * unchanged, and the first listed file that yields one gives the identity, behind "linux:". The
 * last test asks the real computer.
 */
#include "KestrowCore/System/ThisComputer.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>

namespace kestrow {
namespace {

TEST(ThisComputerTests, MachineIDIsTheFirstLineAsWritten) {
    EXPECT_EQ(ThisComputer::machineID("3d1219c7c4c5404aaa1f6d2a48adfda4\n"), "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(ThisComputer::machineID("abc"), "abc");
    EXPECT_EQ(ThisComputer::machineID(" abc \nsecond\n"), " abc ");
    // The leading line feed leaves the first line empty, and that counts as no ID even though text
    // follows.
    EXPECT_EQ(ThisComputer::machineID("\nabc\n"), std::nullopt);
    EXPECT_EQ(ThisComputer::machineID(""), std::nullopt);
}

TEST(ThisComputerTests, FallsBackToTheNextFileWhenMissingOrEmpty) {
    testing::TempDir folder;
    auto empty = folder.write("empty", "\n");
    auto second = folder.write("second", "00112233445566778899aabbccddeeff\n");
    auto third = folder.write("third", "ffffffffffffffffffffffffffffffff\n");

    // The missing file and the one with an empty first line yield nothing, so second decides and
    // third has no effect.
    EXPECT_EQ(ThisComputer::hardware({folder / "missing", empty, second, third}), "linux:00112233445566778899aabbccddeeff");
    EXPECT_EQ(ThisComputer::hardware({folder / "missing", empty}), std::nullopt);
    // A folder where a file is expected cannot be read as one.
    EXPECT_EQ(ThisComputer::hardware({folder.path(), third}), "linux:ffffffffffffffffffffffffffffffff");
}

TEST(ThisComputerTests, ThisComputerHasTheFormMachinesReport) {
    auto identity = ThisComputer::hardware();
    ASSERT_TRUE(identity.has_value()) << "this computer has no machine-id file";
    EXPECT_TRUE(std::regex_match(*identity, std::regex("linux:[0-9a-f]{32}"))) << *identity;
}

}  // namespace
}  // namespace kestrow
