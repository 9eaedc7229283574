/*
 * Checks how the image sources of a Markdown preview are turned into file paths and read, from the
 * local disk and from a scripted machine's file system. Reads are driven by stamps: a caller
 * passes the stamps it already knows, and an unchanged file comes back with its stamp but no data.
 * For a machine, the result also tells which sources were answered, so that a lost connection can
 * be told from a file that is gone. The remaining tests guard against reads that hang and against
 * too many at once.
 */
#include "KestrowCore/Markdown/MarkdownPreviewImages.h"

#include "tests/support/Eventually.h"
#include "tests/support/ScriptedProjectFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

namespace kestrow {
namespace {

namespace Images = MarkdownPreviewImages;
using namespace std::chrono_literals;

MarkdownPreview previewOf(const std::string& text) { return MarkdownPreview::parsing(text); }

// Writes in pieces of at most 1 MiB, so a large file needs only one small buffer. A size of 0
// leaves an empty file.
void writeBytes(const std::filesystem::path& file, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(1024 * 1024, 'x');
    for (std::size_t left = size; left > 0;) {
        const std::size_t now = std::min(left, chunk.size());
        out.write(chunk.data(), std::streamsize(now));
        left -= now;
    }
}

TEST(MarkdownPreviewImagesTests, localSourcesNameFilesOnlyWhenTheyAreFiles) {
    const std::optional<std::filesystem::path> folder = std::filesystem::path("/doc/notes");
    struct Case {
        const char* source;
        std::optional<std::filesystem::path> folder;
        // No value means that the source names no local file.
        std::optional<std::string> path;
    };
    // Spaces around the source, a query and a fragment are cut off, percent codes are decoded and
    // dot segments resolved: "../up/./p.png" in /doc/notes gives /doc/up/p.png. "%ZZ" is not a
    // valid code and stays as written. Absolute paths and file URLs work without a folder, while a
    // relative one then has nothing to start from.
    const std::vector<Case> cases{
        {"img/a b.png", folder, "/doc/notes/img/a b.png"},
        {"img/a%20b.png", folder, "/doc/notes/img/a b.png"},
        {" \tpic.png?raw=1 ", folder, "/doc/notes/pic.png"},
        {"pic.png#x", folder, "/doc/notes/pic.png"},
        {"../up/./p.png", folder, "/doc/up/p.png"},
        {"/abs/../p.png", std::nullopt, "/p.png"},
        {"file:///srv/p%41.png", std::nullopt, "/srv/pA.png"},
        {"HTTPS://example.com/p.png", folder, std::nullopt},
        {"//cdn/p.png", folder, std::nullopt},
        {"data:image/png;base64,AAAA", folder, std::nullopt},
        {"p.png", std::nullopt, std::nullopt},
        {"  ", folder, std::nullopt},
        {"%ZZ.png", folder, "/doc/notes/%ZZ.png"},
    };
    for (const Case& c : cases) {
        const auto found = Images::localURL(c.source, c.folder);
        // Paths are compared as strings, so the exact spelling is checked and not just path
        // equality.
        EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, c.path) << c.source;
    }
}

TEST(MarkdownPreviewImagesTests, readsFilesUpToTheLimitAndKnowsUnchangedOnes) {
    testing::TempDir dir;
    // These two files sit on either side of the limit: a file of exactly that size is read and one
    // byte more is refused.
    writeBytes(dir / "exact.png", std::size_t(Images::sizeLimit));
    writeBytes(dir / "over.png", std::size_t(Images::sizeLimit) + 1);
    dir.write("small.png", "png bytes");
    dir.makeFolder("folder.png");
    std::filesystem::create_symlink(dir / "small.png", dir / "link.png");
    const auto preview = previewOf("![](exact.png) ![](over.png) ![](small.png) ![](folder.png) ![](link.png) ![](gone.png) ![](https://x/y.png)");

    auto files = Images::read(preview, dir.path(), {});
    // Of seven sources, the oversized file, the folder, the missing file and the web address get
    // no entry at all.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("exact.png").data->size(), std::size_t(Images::sizeLimit));
    EXPECT_EQ(files.at("small.png").data, Bytes({'p', 'n', 'g', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_EQ(files.at("link.png").stamp, files.at("small.png").stamp) << "a link is read as its target";

    // Known stamps come back without data; a touched file is read again.
    Images::Known known{{"small.png", files.at("small.png").stamp}, {"exact.png", files.at("exact.png").stamp}};
    // Only the modification time changes; the access time is omitted and the content stays as it
    // was. The new read below therefore comes from the stamp alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "exact.png").c_str(), times, 0), 0);
    files = Images::read(preview, dir.path(), known);
    EXPECT_EQ(files.at("small.png"), (Images::File{known.at("small.png"), std::nullopt}));
    ASSERT_TRUE(files.at("exact.png").data.has_value()) << "touched";
    EXPECT_EQ(files.at("exact.png").stamp.seconds, 1'700'000'000);
    EXPECT_EQ(files.at("exact.png").stamp.nanoseconds, 5);
}

TEST(MarkdownPreviewImagesTests, aFifoNamedAsAnImageNeverHangsTheRead) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. The read runs on its own thread so that the test can notice a hang after ten
    // seconds.
    auto reading = std::async(std::launch::async, [&] { return Images::readLocal(dir / "pipe.png", std::nullopt); });
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "the read waited for a writer";
    EXPECT_FALSE(reading.get().has_value());
}

// Each test gets a new machine without files and a preview of five sources, of which four name
// files and one is a web address.
struct MachineImages : ::testing::Test {
    std::shared_ptr<testing::ScriptedProjectFileSystem> machine =
        std::make_shared<testing::ScriptedProjectFileSystem>(MachineID::fromRawValue("m1"));
    MarkdownPreview preview = previewOf("![](a.png) ![](/abs/b.png) ![](gone.png) ![](http://web/c.png) ![](d.png)");

    // Builds the stamp from the machine's own stat, so a test can pass it in as known without
    // spelling out the scripted times. No value when stat gives none.
    std::optional<Images::Stamp> stampOf(const std::string& path) {
        const auto stat = machine->stat(path);
        if (!stat) return std::nullopt;
        return Images::Stamp{stat->size, stat->modified.seconds, stat->modified.nanoseconds, stat->inode};
    }
};

TEST_F(MachineImages, aLookAnswersEachFileSourceAndTakesFreshOnesAsTheyAre) {
    machine->put("/doc/a.png", "aaa");
    machine->put("/abs/b.png", "bb");
    machine->put("/doc/d.png", "dd");
    const Images::Stamp known = *stampOf("/abs/b.png");
    // Made up and unrelated to the stored file. Getting it back unchanged shows that the machine
    // was not consulted for d.png.
    const Images::Stamp freshStamp{1, 2, 3, 4};

    const auto look = Images::look(preview, "/doc", *machine, {{"/abs/b.png", known}, {"d.png", freshStamp}}, {"d.png"});
    EXPECT_EQ(look.files.at("a.png").data, Bytes({'a', 'a', 'a'}));
    EXPECT_EQ(look.files.at("/abs/b.png"), (Images::File{known, std::nullopt})) << "unchanged";
    EXPECT_EQ(look.files.at("d.png"), (Images::File{freshStamp, std::nullopt})) << "fresh: not asked";
    EXPECT_FALSE(look.files.contains("gone.png"));
    // A missing file counts as answered although it has no entry in files. The fresh source was
    // not asked about and the web address names no file, so both are left out.
    EXPECT_EQ(look.answered, (std::set<std::string>{"a.png", "/abs/b.png", "gone.png"}));
    EXPECT_EQ(machine->reads(), 1) << "only the changed file is read";
}

TEST_F(MachineImages, anUnreachableMachineKeepsKnownStampsAndAnswersNothing) {
    const Images::Stamp known{10, 20, 30, 40};
    machine->setFailure(ProjectFileError::notConnected("m1"));
    auto look = Images::look(preview, "/doc", *machine, {{"a.png", known}}, {});
    // Only a.png had a known stamp, so it alone is kept; the other sources get neither a file nor
    // an answer.
    EXPECT_EQ(look.files, (std::map<std::string, Images::File>{{"a.png", {known, std::nullopt}}}));
    EXPECT_TRUE(look.answered.empty());

    machine->setFailure(ProjectFileError::failed("permission denied"));
    look = Images::look(preview, "/doc", *machine, {{"a.png", known}}, {});
    EXPECT_TRUE(look.files.empty());
    // Here the known stamp is dropped as well: all four file sources are answered, and none has a
    // file.
    EXPECT_EQ(look.answered.size(), 4u) << "another error is an answer";
}

TEST_F(MachineImages, manyImagesAreLookedAtAFewAtATime) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        machine->put("/doc/" + std::to_string(i) + ".png", "x");
        text += "![](" + std::to_string(i) + ".png)\n";
    }
    const auto many = previewOf(text);
    // Reads are held before the look starts, so that they pile up and can be counted.
    machine->holdReads(true);
    auto looking = std::async(std::launch::async, [&] { return Images::look(many, "/doc", *machine, {}, {}); });
    ASSERT_TRUE(testing::eventually([&] { return machine->waitingReads() >= Images::concurrentLooks; }));
    // The wait above shows that the limit is reached; this checks that it is not passed while 40
    // images are wanted.
    EXPECT_LE(machine->waitingReads(), Images::concurrentLooks);
    // Must come before get, which waits for a look that cannot finish while its reads are held.
    machine->holdReads(false);
    EXPECT_EQ(looking.get().files.size(), 40u);
}

}  // namespace
}  // namespace kestrow
