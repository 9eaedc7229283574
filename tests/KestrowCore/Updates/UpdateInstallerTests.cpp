/*
 * Runs UpdateInstaller against real files: a bundle whose program is a shell script is written to
 * a temporary folder, and signed gzip tar archives are offered as its successor. stage takes the
 * archive with its announced size, signature and public key, and returns the folder it unpacked
 * to; swap then needs that folder to exchange it with the bundle. The tests judge each step by
 * running the script, because its output, old or new, tells which copy lies at a path.
 */
#include "KestrowCore/Updates/UpdateInstaller.h"

#include "KestrowCore/Updates/UpdateError.h"
#include "tests/KestrowCore/Updates/UpdateFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kestrow {
namespace {

using testing::bytes;
using testing::gzipped;
using testing::tarOf;
using testing::TestKey;

// The short version follows from the build: build 4 gives "1.4" and the version "4", written as a
// JSON text and not as a number. The identifier is pasted in unescaped, so it must hold no quote
// or backslash.
std::string manifest(const std::string& identifier, int build) {
    return R"({"identifier":")" + identifier + R"(","shortVersion":"1.)" + std::to_string(build) + R"(","version":")" +
           std::to_string(build) + R"("})";
}

// What the installed program prints when it is run.
std::string runProgram(const std::filesystem::path& bundle) {
    // If the pipe cannot be opened the text stays empty, which equals neither "old\n" nor "new\n",
    // so the calling expectation fails.
    std::string out;
    if (FILE* pipe = ::popen((bundle / "bin/moorwick").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so folder must stay above bundle, which is
    // derived from it.
    testing::TempDir folder{"update-installer"};
    TestKey key;
    std::filesystem::path bundle = folder / "Moorwick";

    void SetUp() override {
        folder.write("Moorwick/manifest.json", manifest("co.hollowbay.Kestrow", 3));
        folder.write("Moorwick/bin/moorwick", "#!/bin/sh\necho old\n");
        // Without the execute bits the shell behind popen could not start the script.
        std::filesystem::permissions(bundle / "bin/moorwick", std::filesystem::perms(0755));
    }
    // '0' is tar's type flag for a regular file. Without the program the archive holds a manifest
    // alone.
    static std::string archiveOf(const std::string& manifestText, bool withProgram = true) {
        std::vector<testing::TarEntry> entries{{"manifest.json", '0', manifestText}};
        if (withProgram) entries.push_back({"bin/moorwick", '0', "#!/bin/sh\necho new\n", 0755});
        return gzipped(tarOf(entries));
    }
};

// A signed, newer archive is staged beside the copy without touching it (a quit that never comes
// leaves the old copy running as it was); the swap then puts it in the copy's place.
TEST_F(UpdateInstallerTest, AStagedUpdateChangesNothingUntilTheSwap) {
    const std::string archive = archiveOf(manifest("co.hollowbay.Kestrow", 4));
    const auto staged = UpdateInstaller::stage(bytes(archive), static_cast<std::int64_t>(archive.size()), key.sign(archive),
                                               key.publicKey(), bundle);
    EXPECT_EQ(staged.folder, folder / ".Moorwick.update");
    EXPECT_EQ(staged.build, 4);
    EXPECT_EQ(runProgram(bundle), "old\n");

    UpdateInstaller::swap(bundle, staged.folder);
    EXPECT_EQ(runProgram(bundle), "new\n");
    // The swap trades the two folders, so the old program is now found under the staged path.
    EXPECT_EQ(runProgram(staged.folder), "old\n");  // removed once the new copy has started
}

// Each refusal leaves the copy as it was and no staged folder behind.
TEST_F(UpdateInstallerTest, RefusedUpdatesLeaveTheCopyAlone) {
    const TestKey other;
    struct Case {
        std::string what;
        std::string archive;
        std::string signature;
        std::int64_t size;
    };
    // These archives carry a valid manifest with one property varied: build 4 is above the
    // installed 3, build 3 equals it, and builds 9 and 5 are high enough that their refusal cannot
    // be put down to the build.
    const std::string newer = archiveOf(manifest("co.hollowbay.Kestrow", 4));
    const std::string same = archiveOf(manifest("co.hollowbay.Kestrow", 3));
    const std::string foreign = archiveOf(manifest("org.example.Other", 9));
    const std::string empty = archiveOf(manifest("co.hollowbay.Kestrow", 5), false);
    // Read from a folder beside the copy, this name leads back to the installed program. Had it
    // been followed, running the bundle would print "evil".
    const std::string escaping = gzipped(tarOf({{"../Moorwick/bin/moorwick", '0', "#!/bin/sh\necho evil\n", 0755}}));
    const auto size = [](const std::string& text) { return static_cast<std::int64_t>(text.size()); };
    // The truncated archive is signed and sized as cut, so those two checks pass and the damage
    // has to be found while unpacking. A gzip stream ends in eight bytes of checksum and length;
    // cutting nine also takes a byte of the compressed data.
    const Case cases[] = {
        {"another key's signature", newer, other.sign(newer), size(newer)},
        {"a size other than the feed's", newer, key.sign(newer), size(newer) + 1},
        {"a truncated download", newer.substr(0, newer.size() - 9), key.sign(newer.substr(0, newer.size() - 9)),
         size(newer) - 9},
        {"the same build", same, key.sign(same), size(same)},
        {"another application", foreign, key.sign(foreign), size(foreign)},
        {"no program", empty, key.sign(empty), size(empty)},
        {"a climbing name", escaping, key.sign(escaping), size(escaping)},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(UpdateInstaller::stage(bytes(c.archive), c.size, c.signature, key.publicKey(), bundle), UpdateError)
            << c.what;
        EXPECT_EQ(runProgram(bundle), "old\n") << c.what;
        // The cases share one folder, so this also shows that no case leaves something behind for
        // the next.
        EXPECT_FALSE(std::filesystem::exists(folder / ".Moorwick.update")) << c.what;
    }
}

}  // namespace
}  // namespace kestrow
