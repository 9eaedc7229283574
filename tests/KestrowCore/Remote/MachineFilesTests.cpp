#include "KestrowCore/Remote/MachineFiles.h"

#include "KestrowCore/System/SystemError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const MachineID machine = MachineID::fromRawValue("box").value();

TEST(MachineFilesTests, AValidInstallIDStaysAndAnyOtherIsReplaced) {
    testing::TempDir temp;
    const MachineFiles files(temp / "support");
    const std::string made = files.installID();
    EXPECT_TRUE(MachineFiles::isInstallID(made));
    EXPECT_EQ(contentsOf(temp / "support/install-id"), made + "\n");
    EXPECT_EQ(files.installID(), made);

    temp.write("support/install-id", "  0123456789ab \n");
    EXPECT_EQ(files.installID(), "0123456789ab");
    EXPECT_EQ(contentsOf(temp / "support/install-id"), "  0123456789ab \n");
    for (const char* bad : {"0123456789AB\n", "0123456789a\n", "0123456789abc\n", "", "\xff\xfe"}) {
        temp.write("support/install-id", bad);
        const std::string replaced = files.installID();
        EXPECT_TRUE(MachineFiles::isInstallID(replaced)) << bad;
        EXPECT_EQ(contentsOf(temp / "support/install-id"), replaced + "\n");
    }
}

TEST(MachineFilesTests, AnInstallIDThatCannotBeKeptIsAnError) {
    testing::TempDir temp;
    temp.write("support", "a file where the folder should be");
    testing::LogCapture log;
    EXPECT_THROW(MachineFiles(temp / "support").installID(), SystemError);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("the install's id could not be kept: ", 0), 0u);
}

TEST(MachineFilesTests, TheStagingListKeepsEachEntryOnceAndGoesWhenEmpty) {
    testing::TempDir temp;
    const MachineFiles files(temp.path());
    testing::LogCapture log;
    EXPECT_TRUE(files.stagingFiles(machine).empty());
    const RemoteStagingFile a{"/w/.a.part", "/w/a"}, b{"/w/.a.part", "/w/b"};
    files.recordStagingFile(a, machine);
    files.recordStagingFile(a, machine);
    files.recordStagingFile(b, machine);
    EXPECT_EQ(files.stagingFiles(machine), (std::vector<RemoteStagingFile>{a, b}));
    EXPECT_EQ(contentsOf(files.folder(machine) / "staging-files.json"),
              R"([{"path":"/w/.a.part","target":"/w/a"},{"path":"/w/.a.part","target":"/w/b"}])");
    files.forgetStagingFiles({RemoteStagingFile{"/x", "/y"}}, machine);
    EXPECT_EQ(files.stagingFiles(machine).size(), 2u);
    files.forgetStagingFiles({a, b}, machine);
    EXPECT_FALSE(fs::exists(files.folder(machine) / "staging-files.json"));
    EXPECT_TRUE(fs::exists(files.folder(machine)));
    EXPECT_TRUE(log.messages().empty());

    temp.write("machines/box/staging-files.json", R"([{"path":"/p"}])");
    EXPECT_TRUE(files.stagingFiles(machine).empty());
    EXPECT_THROW(files.recordStagingFile(a, machine), std::exception);
    files.forgetStagingFiles({}, machine);
    files.forgetStagingFiles({a}, machine);
    EXPECT_EQ(contentsOf(files.folder(machine) / "staging-files.json"), R"([{"path":"/p"}])");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"box's staging list could not be read",
                                                        "box's staging list could not be read or written"}));
}

TEST(MachineFilesTests, DeletingAFolderReportsOnlyRealFailures) {
    testing::TempDir temp;
    const MachineFiles files(temp.path());
    testing::LogCapture log;
    files.deleteFolder(machine);
    EXPECT_TRUE(log.messages().empty());
    files.recordStagingFile({"/p", "/t"}, machine);
    files.deleteFolder(machine);
    EXPECT_FALSE(fs::exists(files.folder(machine)));
}

}  // namespace
}  // namespace kestrow
