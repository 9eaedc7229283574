/*
 * Checks which transcripts a listing of a Claude root reports, and how it tells "not there" from
 * "could not look". The fixture writes small files under a temporary projects folder with chosen
 * modification times, and each listing is made afresh, so a test can change the disk or inject a
 * failure between two of them. Sessions are keyed by file stem; a copy that gave no metadata goes
 * to unsure, a folder that refused to list goes to unlisted. Injected failures cover most
 * refusals, while one test has the system itself refuse another user.
 */
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptListing.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"
#include "tests/support/RunAsNobody.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::setModified;
using testing::TempDir;

class ClaudeTranscriptListingTest : public ::testing::Test {
protected:
    ClaudeTranscriptListing listing() const { return ClaudeTranscriptListing::make(fileSystem, root); }
    std::filesystem::path transcript(const std::string& relative, Date modified) const {
        const auto path = dir.write("projects/" + relative, "{}\n");
        setModified(path, modified);
        return path;
    }

    // The order of these members matters: root is made from dir and projects from root, and
    // members are initialised as declared.
    TempDir dir{"claude-root"};
    std::filesystem::path root = asFolderPath(dir.path());
    std::filesystem::path projects = asFolderPath(root / "projects");
    testing::InstrumentedFileSystem fileSystem;
    Date morning = testing::someMorning();
};

TEST_F(ClaudeTranscriptListingTest, NoProjectsFolderIsAnEmptyListing) {
    const auto result = listing();
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(result.unsure.empty());
    EXPECT_TRUE(result.unlisted.empty());
}

TEST_F(ClaudeTranscriptListingTest, OnlyDirectJsonlChildrenOfProjectFoldersAreTranscripts) {
    const auto abc = transcript("-a/abc.jsonl", morning);
    // In turn: another extension, the extension in capitals, a longer suffix, a file one folder
    // too deep, and a folder that itself bears the extension.
    for (const char* ignored : {"-a/notes.txt", "-a/x.JSONL", "-a/x.jsonl.bak", "-a/deeper/y.jsonl", "-a/folder.jsonl/z.jsonl"}) {
        transcript(ignored, morning);
    }
    dir.write("projects/stray.jsonl", "{}\n");
    const auto result = listing();
    ASSERT_EQ(result.files.size(), 1u);
    // The size of 3 is the "{}" and newline that transcript() writes.
    EXPECT_EQ(result.files.at("abc"), (ClaudeTranscriptFile{abc, morning, 3, fileSystem.metadata(abc)->inode}));
    EXPECT_TRUE(result.unlisted.empty());
}

TEST_F(ClaudeTranscriptListingTest, TheNewestCopyOfASessionWinsThenTheGreaterPath) {
    transcript("-a/s.jsonl", morning);
    const auto newer = transcript("-b/s.jsonl", morning + std::chrono::seconds(1));
    // Both copies of t have the same time, so only the path decides, and "-b" is greater than
    // "-a".
    transcript("-a/t.jsonl", morning);
    const auto greater = transcript("-b/t.jsonl", morning);
    const auto result = listing();
    EXPECT_EQ(result.files.at("s").url, newer);
    EXPECT_EQ(result.files.at("t").url, greater);

    const auto sorted = result.sortedFiles();
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].url, newer);
    EXPECT_EQ(sorted[1].url, greater);
}

TEST_F(ClaudeTranscriptListingTest, FoldersThatWouldNotListAndFilesThatGaveNoAnswerAreRecorded) {
    transcript("-a/s.jsonl", morning);
    const auto unsure = transcript("-b/s.jsonl", morning);
    transcript("-c/hidden.jsonl", morning);
    fileSystem.failMetadata(unsure, true, EACCES);
    fileSystem.failListing(asFolderPath(projects / "-c"), true, EACCES);

    const auto result = listing();
    // The refused copy does not hide the readable one: s is in files through "-a" and in unsure
    // through "-b".
    EXPECT_EQ(result.files.at("s").url, projects / "-a/s.jsonl");
    EXPECT_EQ(result.unsure, (std::map<std::string, std::filesystem::path>{{"s", unsure}}));
    EXPECT_EQ(result.unlisted, std::vector<std::filesystem::path>{asFolderPath(projects / "-c")});
    EXPECT_FALSE(result.files.contains("hidden"));

    // The earlier failures still stand but are no longer reached, so only the projects folder is
    // reported. A missing projects folder, by contrast, reports nothing.
    fileSystem.failListing(projects, true, EACCES);
    const auto blind = listing();
    EXPECT_TRUE(blind.files.empty());
    EXPECT_TRUE(blind.unsure.empty());
    EXPECT_EQ(blind.unlisted, std::vector<std::filesystem::path>{projects});
}

TEST_F(ClaudeTranscriptListingTest, RefusedPermissionsAsAnotherUser) {
    transcript("-open/a.jsonl", morning);
    transcript("-closed/b.jsonl", morning);
    transcript("-unstatable/c.jsonl", morning);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    std::filesystem::permissions(projects / "-closed", std::filesystem::perms::owner_all);
    // Read without execute lets others list the names in a folder but not stat the files, so c
    // becomes unsure rather than unlisted.
    std::filesystem::permissions(projects / "-unstatable", std::filesystem::perms::owner_all | std::filesystem::perms::others_read);

    const int code = testing::runAsNobody([&] {
        SystemFileSystem system;
        const auto seen = ClaudeTranscriptListing::make(system, root);
        const bool expected = seen.files.size() == 1 && seen.files.contains("a") && seen.unsure.size() == 1 &&
                              seen.unsure.contains("c") && seen.unlisted == std::vector{asFolderPath(projects / "-closed")};
        return expected ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ClaudeTranscriptListingTest, OneListingPerIndexPass) {
    transcript("-a/first.jsonl", morning);
    IndexPass pass;
    const auto& listed = ClaudeTranscriptListing::inPass(pass, fileSystem, root);
    transcript("-a/second.jsonl", morning);
    // Equal addresses show that the pass hands back the listing it already holds, which is why the
    // second file stays unseen until the next pass.
    EXPECT_EQ(&ClaudeTranscriptListing::inPass(pass, fileSystem, root), &listed);
    EXPECT_FALSE(listed.files.contains("second"));

    IndexPass next;
    EXPECT_TRUE(ClaudeTranscriptListing::inPass(next, fileSystem, root).files.contains("second"));
}

}  // namespace
}  // namespace kestrow
