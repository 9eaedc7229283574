#include "KestrowCore/Updates/UpdateArchive.h"

#include "KestrowCore/Updates/UpdateError.h"
#include "tests/KestrowCore/Updates/UpdateFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::bytes;
using testing::gzipped;
using testing::modeOf;
using testing::tarOf;

// Plain files and folders are written with the two modes; "./" and the top folder are taken.
TEST(UpdateArchive, PlainFilesAndFoldersAreWrittenWithTheirModes) {
    testing::TempDir folder("update-archive");
    const std::string archive = gzipped(tarOf({{"./", '5', "", 0700},
                                               {"./bin/", '5', "", 0700},
                                               {"./bin/moorwick", '0', "#!/bin/sh\necho new\n", 0775},
                                               {"./manifest.json", '0', "{}", 0600},
                                               {"./libexec/", '5', "", 0755}}));
    UpdateArchive::unpack(bytes(archive), folder / "staged");
    EXPECT_EQ(testing::fileText(folder / "staged/bin/moorwick"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(modeOf(folder / "staged/bin/moorwick"), 0755u);
    EXPECT_EQ(modeOf(folder / "staged/manifest.json"), 0644u);
    EXPECT_EQ(modeOf(folder / "staged/bin"), 0755u);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "staged/libexec"));
    // A fresh folder only: nothing is written over what is there.
    EXPECT_THROW(UpdateArchive::unpack(bytes(archive), folder / "staged"), UpdateError);
}

// An archive GNU tar made, with a name longer than a header holds, reads the same.
TEST(UpdateArchive, ReadsWhatGnuTarWrites) {
    testing::TempDir folder("update-archive");
    const std::string deep = std::string(60, 'a') + "/" + std::string(60, 'b') + "/file";
    folder.write("copy/" + deep, "deep");
    folder.write("copy/bin/moorwick", "program");
    std::filesystem::permissions(folder / "copy/bin/moorwick", std::filesystem::perms(0755));
    const std::string command = "tar -C '" + (folder / "copy").string() + "' -czf '" + (folder / "copy.tar.gz").string() + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    UpdateArchive::unpack(bytes(testing::fileText(folder / "copy.tar.gz")), folder / "staged");
    EXPECT_EQ(testing::fileText(folder / "staged" / deep), "deep");
    EXPECT_EQ(modeOf(folder / "staged/bin/moorwick"), 0755u);
}

// Each archive that could put something where it must not, or that is not whole, is refused
// before anything is written.
TEST(UpdateArchive, RefusesWhatCouldEscapeOrIsNotWhole) {
    testing::TempDir folder("update-archive");
    const std::string escaped = (folder / "escaped").string();
    const std::string good = tarOf({{"bin/moorwick", '0', "x"}});
    struct Case {
        std::string what;
        std::string gzip;
    };
    std::string damaged = good;
    damaged[10] ^= 0x20;  // the checksum no longer holds
    const std::string whole = gzipped(good);
    const Case cases[] = {
        {"a climbing name", gzipped(tarOf({{"../escaped", '0', "x"}}))},
        {"a climbing name inside", gzipped(tarOf({{"bin/../../escaped", '0', "x"}}))},
        {"an absolute name", gzipped(tarOf({{escaped, '0', "x"}}))},
        {"a symbolic link", gzipped(tarOf({{"bin/passwd", '2'}}))},
        {"a hard link", gzipped(tarOf({{"bin/passwd", '1'}}))},
        {"a device", gzipped(tarOf({{"bin/null", '3'}}))},
        {"a pax link", gzipped(tarOf({{"././@PaxHeader", 'x', "31 linkpath=/etc/shadow/xxxxxx\n"}, {"a", '0', "x"}}))},
        {"a damaged header", gzipped(damaged)},
        {"a tar without its end", gzipped(tarOf({{"bin/moorwick", '0', "x"}}, false))},
        {"a truncated gzip", whole.substr(0, whole.size() / 2)},
        {"not gzip at all", good},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(UpdateArchive::unpack(bytes(c.gzip), folder / "staged"), UpdateError) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder / "staged")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(escaped)) << c.what;
    }
}

}  // namespace
}  // namespace kestrow
