/*
 * Checks that MachineFiles keeps a machine's small files on disk as promised: the install id, the
 * staging list, the connect record and the folder around them. Tests that touch the disk work in a
 * TempDir of their own and compare what a read returns, the exact text left behind and the
 * messages LogCapture caught. The connect record tests build on sampleRecord, which wraps
 * sampleFacts, so a change to either sample reaches several of them.
 */
#include "KestrowCore/Remote/MachineFiles.h"

#include "KestrowCore/System/SystemError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

using testing::box;

TEST(MachineFilesTests, AValidInstallIDStaysAndAnyOtherIsReplaced) {
    testing::TempDir temp;
    const MachineFiles files(temp / "support");
    const std::string made = files.installID();
    EXPECT_TRUE(MachineFiles::isInstallID(made));
    EXPECT_EQ(fileText(temp / "support/install-id"), made + "\n");
    EXPECT_EQ(files.installID(), made);

    // Blanks around an id are ignored when it is read, and the file keeps them: a valid id is
    // never written again.
    temp.write("support/install-id", "  0123456789ab \n");
    EXPECT_EQ(files.installID(), "0123456789ab");
    EXPECT_EQ(fileText(temp / "support/install-id"), "  0123456789ab \n");
    // An upper-case letter, eleven digits, thirteen digits, nothing at all, and bytes that are not
    // UTF-8. Each one has to give way to a new id that is also written to the file.
    for (const char* bad : {"0123456789AB\n", "0123456789a\n", "0123456789abc\n", "", "\xff\xfe"}) {
        temp.write("support/install-id", bad);
        const std::string replaced = files.installID();
        EXPECT_TRUE(MachineFiles::isInstallID(replaced)) << bad;
        EXPECT_EQ(fileText(temp / "support/install-id"), replaced + "\n");
    }
}

TEST(MachineFilesTests, AnInstallIDThatCannotBeKeptIsAnError) {
    testing::TempDir temp;
    // A plain file in the folder's place makes the write fail for root too, whom permission bits
    // would not stop.
    temp.write("support", "a file where the folder should be");
    testing::LogCapture log;
    EXPECT_THROW(MachineFiles(temp / "support").installID(), SystemError);
    ASSERT_EQ(log.messages().size(), 1u);
    // Only the start of the message is compared, since rfind with position 0 can match nowhere
    // else.
    EXPECT_EQ(log.messages()[0].rfind("the install's id could not be kept: ", 0), 0u);
}

TEST(MachineFilesTests, TheStagingListKeepsEachEntryOnceAndGoesWhenEmpty) {
    testing::TempDir temp;
    const MachineFiles files(temp.path());
    testing::LogCapture log;
    EXPECT_TRUE(files.stagingFiles(box).empty());
    // The two entries share a path and differ in target, so an entry counts as a repeat only when
    // both members match.
    const RemoteStagingFile a{"/w/.a.part", "/w/a"}, b{"/w/.a.part", "/w/b"};
    files.recordStagingFile(a, box);
    // The repeated entry is dropped and the order of recording stays: a, a, b reads back as a, b.
    files.recordStagingFile(a, box);
    files.recordStagingFile(b, box);
    EXPECT_EQ(files.stagingFiles(box), (std::vector<RemoteStagingFile>{a, b}));
    EXPECT_EQ(fileText(files.folder(box) / "staging-files.json"),
              R"([{"path":"/w/.a.part","target":"/w/a"},{"path":"/w/.a.part","target":"/w/b"}])");
    files.forgetStagingFiles({RemoteStagingFile{"/x", "/y"}}, box);
    EXPECT_EQ(files.stagingFiles(box).size(), 2u);
    // Forgetting the last entries removes the list's file rather than leaving an empty array, but
    // the folder stays.
    files.forgetStagingFiles({a, b}, box);
    EXPECT_FALSE(fs::exists(files.folder(box) / "staging-files.json"));
    EXPECT_TRUE(fs::exists(files.folder(box)));
    EXPECT_TRUE(log.messages().empty());

    // An entry without its target spoils the whole list. Reading then gives an empty list,
    // recording throws, and forgetting returns quietly; the text on disk stays as it was, so
    // entries that could not be read are not overwritten. The four calls leave two messages
    // between them.
    temp.write("machines/box/staging-files.json", R"([{"path":"/p"}])");
    EXPECT_TRUE(files.stagingFiles(box).empty());
    EXPECT_THROW(files.recordStagingFile(a, box), std::exception);
    files.forgetStagingFiles({}, box);
    files.forgetStagingFiles({a}, box);
    EXPECT_EQ(fileText(files.folder(box) / "staging-files.json"), R"([{"path":"/p"}])");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"box's staging list could not be read",
                                                        "box's staging list could not be read or written"}));
}

TEST(MachineFilesTests, DeletingAFolderReportsOnlyRealFailures) {
    testing::TempDir temp;
    const MachineFiles files(temp.path());
    testing::LogCapture log;
    // A folder that was never made is no failure, so nothing is logged.
    files.deleteFolder(box);
    EXPECT_TRUE(log.messages().empty());
    files.recordStagingFile({"/p", "/t"}, box);

    // The folder holds transcript copies: a removal that fails part way is told, not passed over.
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    // With these bits on each level another account can walk down to the folder and list it, but
    // cannot remove anything from it. Without them the removal might fail earlier, on the way
    // there.
    for (const fs::path& folder : {temp.path(), temp / "machines", files.folder(box)}) fs::permissions(folder, open);
    // The verdict comes back as a number, 0 for exactly the one expected message. That message
    // belongs to the inner capture; the outer log is still expected to be empty at the end.
    const int logged = testing::runAsNobody([&] {
        testing::LogCapture nobodysLog;
        files.deleteFolder(box);
        const std::vector<std::string> messages = nobodysLog.messages();
        return messages.size() == 1 && messages[0].starts_with("box's folder could not be removed: ") ? 0 : 1;
    });
    EXPECT_EQ(logged, 0);
    EXPECT_TRUE(fs::exists(files.folder(box) / "staging-files.json"));

    files.deleteFolder(box);
    EXPECT_FALSE(fs::exists(files.folder(box)));
    EXPECT_TRUE(log.messages().empty());
}

// The skew is negative with a fraction and the date ends on half a second, so a round trip that
// lost a sign or rounded to whole seconds would not compare equal. Both fractions are exact in
// binary.
MachineFacts sampleFacts() {
    return MachineFacts{"linux",
                       "Debian GNU/Linux 12 (bookworm)",
                       "me",
                       "/home/me",
                       RemoteTmuxSupport::holds("3.3a", "/usr/bin/tmux", {RemoteTmuxSupport::Loss::links}),
                       {{ProviderID::codex, RemoteTool{"/usr/bin/codex", std::nullopt, true, true}}},
                       "/usr/bin/git",
                       -1.25,
                       dateFromSecondsSince1970(1767225600.5)};
}

ConnectRecord sampleRecord() {
    return ConnectRecord(sampleFacts(), "linux:abc:uid:1000",
                         {{"CODEX_HOME", "/srv/codex"}, {"ANTHROPIC_API_KEY", "secret"}, {"PATH", "/bin"}});
}

TEST(MachineFilesTests, AConnectRecordKeepsTheFactsAndOnlyTheRootVariables) {
    testing::TempDir temp;
    const MachineFiles files(temp.path());
    const ConnectRecord record = sampleRecord();
    // The variables are already filtered when the record is built, before anything is written: of
    // the three given, only CODEX_HOME is left.
    EXPECT_EQ(record.rootEnvironment, (std::map<std::string, std::string>{{"CODEX_HOME", "/srv/codex"}}));
    EXPECT_EQ(files.readConnectRecord(box), std::nullopt);
    files.writeConnectRecord(record, box);
    const std::string text = fileText(files.folder(box) / "connect.json");
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_LT(text.find("\"clockSkew\""), text.find("\"version\"")) << "sorted member names";
    const auto back = files.readConnectRecord(box);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
    EXPECT_EQ(back->facts(), sampleFacts());

    // An empty map is still written, as an empty object, while an unset git path is left out
    // altogether.
    const ConnectRecord bare(MachineFacts{}, "id", {{"PATH", "/bin"}});
    EXPECT_EQ(bare.json()["rootEnvironment"], Json::object());
    EXPECT_FALSE(bare.json().contains("gitPath"));
}

TEST(MachineFilesTests, StoredTmuxReadsBackWhatItKnows) {
    using Support = RemoteTmuxSupport;
    for (const Support& support :
         {Support::holds("3.2a", "/t", {Support::Loss::links, Support::Loss::deadPaneLine}), Support::tooOld("3.1"),
          Support::unusable("3.4", "why"), Support::missing()}) {
        EXPECT_EQ(StoredTmux(support).support(), support);
    }
    // A loss with an unknown name is skipped and the known one kept, so odd data narrows the
    // answer instead of failing it.
    StoredTmux odd;
    odd.kind = "holds";
    odd.losses = {"links", "sparkles"};
    EXPECT_EQ(odd.support(), Support::holds("", "", {Support::Loss::links}));
    odd.kind = "Holds";
    EXPECT_EQ(odd.support(), Support::missing()) << "kinds compare exactly";

    ConnectRecord record = sampleRecord();
    record.tools["gemini"] = StoredTool{};
    EXPECT_EQ(record.facts().tools.size(), 1u) << "a tool of no provider is dropped";
}

TEST(MachineFilesTests, AConnectRecordThatCannotBeUsedIsNone) {
    testing::TempDir temp;
    const MachineFiles files(temp.path());
    fs::create_directories(files.folder(box));
    const fs::path file = files.folder(box) / "connect.json";
    Json good = sampleRecord().json();
    struct Case {
        const char* name;
        std::string text;
        bool logged;
    };
    // Each variant is a copy of the valid record with a single change, so a refusal can only come
    // from that change.
    Json other = good;
    other["version"] = 2;
    Json noUser = good;
    noUser.erase("user");
    Json wrongType = good;
    wrongType["tmux"]["losses"] = "links";
    Json hugeDate = good;
    // This is a proper JSON number, so it passes the parser and the type check, and only turning
    // it into a date can refuse it.
    hugeDate["connectedAt"] = 1e300;
    Json extra = good;
    extra["later"] = true;
    // A record of another version is passed over silently; the other four are damage and log one
    // message each.
    const Case cases[] = {
        {"another version", other.dump(), false},
        {"not JSON", "{", true},
        {"a required member missing", noUser.dump(), true},
        {"a member of another type", wrongType.dump(), true},
        {"a date no clock holds", hugeDate.dump(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the read below.
        std::ofstream(file, std::ios::trunc) << c.text;
        testing::LogCapture log;
        EXPECT_EQ(files.readConnectRecord(box), std::nullopt);
        EXPECT_EQ(log.messages().size(), c.logged ? 1u : 0u);
        EXPECT_TRUE(fs::exists(file)) << "never removed";
    }
    std::ofstream(file, std::ios::trunc) << extra.dump();
    EXPECT_TRUE(files.readConnectRecord(box)) << "unknown members are ignored";
}

}  // namespace
}  // namespace kestrow
