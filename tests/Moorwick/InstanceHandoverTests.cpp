#include "Moorwick/InstanceHandover.h"

#include "tests/support/SavedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::SavedVariable;
using testing::TempDir;

// Two instances of one home, started from sessions with different runtime folders or none, would
// share one database, one tmux server and one launch folder: the second must find the first.
TEST(InstanceHandover, OneInstancePerHomeWhateverTheRuntimeFolder) {
    SavedVariable savedHome("HOME");
    SavedVariable savedData("XDG_DATA_HOME");
    SavedVariable savedRuntime("XDG_RUNTIME_DIR");
    TempDir home{"handover"};
    TempDir firstRuntime{"handover"};
    TempDir secondRuntime{"handover"};
    for (const TempDir* runtime : {&firstRuntime, &secondRuntime}) ::chmod(runtime->path().c_str(), 0700);
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    const std::string identifier = "test.handover";

    ::setenv("XDG_RUNTIME_DIR", firstRuntime.path().c_str(), 1);
    InstanceHandover first(InstanceHandover::standardFolder(), identifier);
    ASSERT_TRUE(first.claim());
    EXPECT_EQ(first.lockURL(), home / ".local" / "share" / "Kestrow" / (identifier + ".lock"));

    for (std::optional<fs::path> runtime : {std::optional<fs::path>(secondRuntime.path()), std::optional<fs::path>()}) {
        SCOPED_TRACE(runtime ? "another runtime folder" : "no runtime folder");
        if (runtime) {
            ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        InstanceHandover second(InstanceHandover::standardFolder(), identifier);
        EXPECT_EQ(second.lockURL(), first.lockURL());
        EXPECT_FALSE(second.claim()) << "the first instance holds the lock";
    }
}

}  // namespace
}  // namespace kestrow
