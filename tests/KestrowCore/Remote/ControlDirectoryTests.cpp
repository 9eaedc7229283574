/*
 * Checks how a control folder is made ready and how a dead control socket in it is cleared away,
 * using real folders, links and Unix sockets in a temporary directory. A refusal is thrown, so one
 * helper turns it into a value that can be compared; the other leaves a socket file with or
 * without a listener behind it. The removal tests look at the returned flag and also at what is
 * left on disk.
 */
#include "KestrowCore/Remote/ControlDirectory.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using RefusalKind = ControlDirectory::Refusal::Kind;

using testing::modeOf;

// An empty result means that the folder was accepted. An exception of another type passes through
// and fails the test.
std::optional<RefusalKind> refusalOf(const fs::path& folder) {
    try {
        ControlDirectory::prepare(folder);
        return std::nullopt;
    } catch (const ControlDirectory::Refusal& refusal) {
        return refusal.kind();
    }
}

// A socket bound at the path; listening, or left without a listener as a dead master leaves it.
int bindSocket(const fs::path& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    // A longer path would be cut without notice, which is why the sockets here are bound at short
    // paths.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
        EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
}

TEST(ControlDirectoryTests, PrepareMakesOrTightensAnOwnFolderAndRefusesTheRest) {
    testing::TempDir temp;
    // The trailing slash makes no difference: the folder appears under the name without it.
    EXPECT_EQ(refusalOf(temp / "new/"), std::nullopt);
    EXPECT_EQ(modeOf(temp / "new"), 0700u);

    fs::create_directory(temp / "open");
    fs::permissions(temp / "open", fs::perms(0755));
    EXPECT_EQ(refusalOf(temp / "open"), std::nullopt);
    EXPECT_EQ(modeOf(temp / "open"), 0700u);

    // The link leads to a folder accepted above, so the refusal is owed to the link itself and not
    // to its target.
    fs::create_directory_symlink(temp / "new", temp / "link");
    EXPECT_EQ(refusalOf(temp / "link"), RefusalKind::isALink);
    temp.write("file", "x");
    EXPECT_EQ(refusalOf(temp / "file"), RefusalKind::notAFolder);
    // Missing parents are not made along the way.
    EXPECT_EQ(refusalOf(temp / "missing/below"), RefusalKind::notCreated);
    // Giving a folder to another user takes root's rights, so this case runs only for root.
    if (::getuid() == 0) {
        fs::create_directory(temp / "theirs");
        ASSERT_EQ(::chown((temp / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(refusalOf(temp / "theirs"), RefusalKind::notOwned);
    }
    try {
        ControlDirectory::prepare(temp / "link");
    } catch (const ControlDirectory::Refusal& refusal) {
        EXPECT_EQ(refusal.description(), "is a link");
    }
    EXPECT_EQ(ControlDirectory::Refusal::notCreated("No such file or directory").description(),
              "could not be made: No such file or directory");
}

TEST(ControlDirectoryTests, OnlyADeadSocketOfOursInTheFolderIsRemoved) {
    testing::TempDir temp("kst");
    testing::LogCapture log;
    const fs::path folder = temp.makeFolder("c");
    const int live = bindSocket(folder / "live", true);
    // Closing the descriptor leaves the socket file in place, with nobody to accept a connection.
    const int dead = bindSocket(folder / "dead", false);
    ::close(dead);
    temp.write("c/file", "");
    const fs::path elsewhere = temp / "outside";
    ::close(bindSocket(elsewhere, false));

    EXPECT_FALSE(ControlDirectory::removeStaleSocket((folder / "live").string(), folder));
    EXPECT_FALSE(ControlDirectory::removeStaleSocket((folder / "file").string(), folder));
    EXPECT_FALSE(ControlDirectory::removeStaleSocket(elsewhere.string(), folder));
    EXPECT_TRUE(fs::exists(elsewhere));
    // The folder carries a trailing slash here, so deciding whether the socket lies in it must not
    // hang on how the folder is spelled.
    EXPECT_TRUE(ControlDirectory::removeStaleSocket((folder / "dead").string(), folder.string() + "/"));
    EXPECT_FALSE(fs::exists(folder / "dead"));
    EXPECT_TRUE(fs::exists(folder / "live"));
    // One line for the one removal; the three sockets and files left alone are not logged.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"removed a control socket nobody listened on"});
    ::close(live);
}

// Linux's sun_path has room for 107 bytes and the terminating zero: a dead socket at a path that
// long is still known dead, one a byte longer cannot be knocked on and so is left alone.
TEST(ControlDirectoryTests, ASocketPathOfUpTo107BytesCanBeFoundDead) {
    testing::TempDir temp("kst");
    const fs::path folder = temp.makeFolder("c");
    // The extra byte is the slash. With a folder of 20 bytes the prefix is 21, and the names below
    // get 86 and 87 bytes to make 107 and 108.
    const std::size_t prefix = folder.string().size() + 1;
    ASSERT_LT(prefix, 100u) << "the temporary folder's path leaves no room to reach the limit";
    for (const std::size_t length : {std::size_t{107}, std::size_t{108}}) {
        SCOPED_TRACE(length);
        const fs::path path = folder / std::string(length - prefix, 's');
        ASSERT_EQ(path.string().size(), length);
        // Bound where the path is short, then moved: no socket can be bound at 108 bytes.
        ::close(bindSocket(folder / "short", false));
        fs::rename(folder / "short", path);
        EXPECT_EQ(ControlDirectory::removeStaleSocket(path.string(), folder), length == 107);
        EXPECT_EQ(fs::exists(path), length == 108);
    }
}

}  // namespace
}  // namespace kestrow
