/*
 * Checks that FileChangeFlags acts as a set of options: single flags are not empty and do not
 * contain one another, and they can be joined, asked for and masked.
 */
#include "KestrowModel/FileSystemWatching.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(FileChangeFlagsTests, OptionsAreDistinctAndCombine) {
    const FileChangeFlags options[] = {FileChangeFlags::mustRescan, FileChangeFlags::rootChanged,
                                       FileChangeFlags::historyDone};
    for (FileChangeFlags option : options) {
        EXPECT_FALSE(option.isEmpty());
        for (FileChangeFlags other : options) {
            // If the bits of one option lay within another's, contains would be true for an
            // unequal pair.
            EXPECT_EQ(option.contains(other), option == other);
        }
    }
    FileChangeFlags flags;
    EXPECT_TRUE(flags.isEmpty());
    flags |= FileChangeFlags::mustRescan;
    flags |= FileChangeFlags::historyDone;
    // Asking for a combination requires both of its flags, not just one.
    EXPECT_TRUE(flags.contains(FileChangeFlags::mustRescan | FileChangeFlags::historyDone));
    EXPECT_FALSE(flags.contains(FileChangeFlags::rootChanged));
    EXPECT_EQ(flags & FileChangeFlags::historyDone, FileChangeFlags::historyDone);
}

}  // namespace
}  // namespace kestrow
