/*
 * Checks the value type SystemError directly, with no system call made: its text, its not-found
 * test, its equality and its hash. The file system tests compare whole errors, so they rest on the
 * equality proved here.
 */
#include "KestrowCore/System/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace kestrow {
namespace {

// A custom reason wins over the code, as the ENOENT case with its own text shows, and code 0
// without a reason reads "failed". One trailing slash is dropped from "/tmp/folder/", but the root
// must stay "/".
TEST(SystemErrorTests, DescriptionNamesOperationPathAndReason) {
    struct Case {
        SystemError error;
        const char* expected;
    };
    const Case cases[] = {
        {SystemError("stat", "/tmp/x", EACCES), "stat /tmp/x: Permission denied"},
        {SystemError("proc_listpids", std::nullopt, 0), "proc_listpids: failed"},
        {SystemError("run", "/usr/bin/git", 0, "timed out"), "run /usr/bin/git: timed out"},
        {SystemError("spawn", "/missing", ENOENT, "No such file or directory (custom)"),
         "spawn /missing: No such file or directory (custom)"},
        {SystemError("opendir", "/tmp/folder/", ENOTDIR), "opendir /tmp/folder: Not a directory"},
        {SystemError("open", "/", ENOENT), "open /: No such file or directory"},
        {SystemError("pread", std::nullopt, 99999), "pread: Unknown error 99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.error.description(), c.expected);
        EXPECT_STREQ(c.error.what(), c.expected);
    }
}

TEST(SystemErrorTests, OnlyMissingPathsAreNotFound) {
    EXPECT_TRUE(SystemError("stat", "/x", ENOENT).isNotFound());
    // ENOTDIR counts as not found too, since nothing can exist below a path that is no folder.
    EXPECT_TRUE(SystemError("opendir", "/x", ENOTDIR).isNotFound());
    EXPECT_FALSE(SystemError("stat", "/x", EACCES).isNotFound());
    EXPECT_FALSE(SystemError("run", "/x", 0, "timed out").isNotFound());
}

TEST(SystemErrorTests, EqualityAndHashCoverEveryField) {
    const SystemError error("read", "/tmp/a", ENOENT);
    EXPECT_EQ(error, SystemError("read", "/tmp/a", ENOENT));
    EXPECT_EQ(std::hash<SystemError>{}(error), std::hash<SystemError>{}(SystemError("read", "/tmp/a", ENOENT)));

    // Each entry differs from `error` in one field. The last one shows that an empty reason is not
    // the same as no reason. Hashes are compared for equal values only, because unequal ones may
    // collide.
    const SystemError others[] = {
        SystemError("open", "/tmp/a", ENOENT),
        SystemError("read", "/tmp/b", ENOENT),
        SystemError("read", std::nullopt, ENOENT),
        SystemError("read", "/tmp/a", EACCES),
        SystemError("read", "/tmp/a", ENOENT, ""),
    };
    for (const SystemError& other : others) {
        SCOPED_TRACE(other.description());
        EXPECT_NE(error, other);
    }
}

}  // namespace
}  // namespace kestrow
