/*
 * Checks modes and link handling on real files in temporary folders. The PrivateFiles tests take
 * their paths from a CoreConfiguration rooted in a TempDir, make the support folder, have a
 * TmuxServer write its configuration and KestrowDatabase open the store, and then read modes and
 * contents back. The support folder has to exist before the other two steps, since both put their
 * files inside it. The AtomicFile test calls the file writer directly.
 */
#include "KestrowCore/System/PrivateFiles.h"

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/System/AtomicFile.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::fileText;
using testing::modeOf;
using testing::ScopedUmask;

// Takes the socket and configuration paths from the same CoreConfiguration the test holds, so that
// what writeConfiguration writes can be found again through tmuxConfigurationURL.
TmuxServer serverFor(const CoreConfiguration& configuration) {
    return TmuxServer(testing::tmuxOnPath(), configuration.tmuxSocketURL(), configuration.tmuxConfigurationURL(),
                      std::make_shared<testing::RecordingRunner>());
}

TEST(PrivateFiles, TheSupportFolderTheTmuxConfigurationAndTheDatabaseAreOwnerOnlyWhateverTheUmask) {
    // Under 022 a plain mkdir gives 0755, under 002 it gives 0775. Expecting 0700 and 0600 under
    // both shows that the modes do not depend on the umask.
    for (mode_t mask : {mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        TempDir home;
        CoreConfiguration configuration = CoreConfiguration::standard(home / "share/", std::nullopt);
        configuration.createSupportDirectory();
        EXPECT_EQ(modeOf(home / "share"), 0700u);
        EXPECT_EQ(modeOf(home / "share/Kestrow"), 0700u);

        serverFor(configuration).writeConfiguration();
        EXPECT_EQ(modeOf(configuration.tmuxConfigurationURL()), 0600u);
        EXPECT_EQ(fileText(configuration.tmuxConfigurationURL()), TmuxServer::configurationText());

        {
            // The modes are read while the database is open, because SQLite removes the -wal and
            // -shm files when the last connection closes. The write comes first so that both files
            // exist.
            const auto database = KestrowDatabase::open(configuration.databaseURL());
            database.writer()->write([](DatabaseConnection& db) { db.execute("CREATE TABLE t (x)"); });
            for (const char* suffix : {"", "-wal", "-shm"}) {
                EXPECT_EQ(modeOf(configuration.databaseURL().string() + suffix), 0600u) << suffix;
            }
        }
        // The note of the store's clean close is as private as the store.
        EXPECT_EQ(modeOf(configuration.databaseURL().string() + "-closed"), 0600u);
        // Nothing but what was made: no temporary file stays.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(configuration.supportDirectory())) {
            names.push_back(entry.path().filename().string());
        }
        // The -wal and -shm files are missing from this list because the scope above closed the
        // database.
        EXPECT_THAT(names, ::testing::UnorderedElementsAre("tmux.conf", "kestrow.sqlite", "kestrow.sqlite-closed"));
    }
}

TEST(PrivateFiles, WhatAnOlderVersionMadeOpenIsTightened) {
    TempDir home;
    CoreConfiguration configuration = CoreConfiguration::standard(home / "share/", std::nullopt);
    fs::create_directories(configuration.supportDirectory());
    fs::permissions(configuration.supportDirectory(), fs::perms(0755));
    { std::ofstream(configuration.tmuxConfigurationURL()) << "run-shell 'planted'\n"; }
    fs::permissions(configuration.tmuxConfigurationURL(), fs::perms(0666));
    { KestrowDatabase::open(configuration.databaseURL()); }
    // The store was opened and closed once before this, so that the second open meets an existing
    // file with mode 0644 and not a missing one.
    fs::permissions(configuration.databaseURL(), fs::perms(0644));

    configuration.createSupportDirectory();
    serverFor(configuration).writeConfiguration();
    { KestrowDatabase::open(configuration.databaseURL()); }

    EXPECT_EQ(modeOf(configuration.supportDirectory()), 0700u);
    EXPECT_EQ(modeOf(configuration.tmuxConfigurationURL()), 0600u);
    // Narrowing the mode alone would not do: the planted line has to be gone from the file too.
    EXPECT_EQ(fileText(configuration.tmuxConfigurationURL()), TmuxServer::configurationText());
    EXPECT_EQ(modeOf(configuration.databaseURL()), 0600u);
}

TEST(PrivateFiles, APlantedLinkIsNeverFollowed) {
    TempDir home;
    fs::path elsewhere = home.makeFolder("elsewhere");
    CoreConfiguration configuration = CoreConfiguration::standard(home / "share/", std::nullopt);
    fs::create_directories(home / "share");
    fs::create_directory_symlink(elsewhere, home / "share/Kestrow");
    // The link leads to a real folder, so merely asking whether a directory exists at this path
    // would be satisfied.
    EXPECT_THROW(configuration.createSupportDirectory(), SystemError);

    // Inside a real support folder: links in place of the configuration and the database.
    fs::remove(home / "share/Kestrow");
    configuration.createSupportDirectory();
    fs::create_symlink(elsewhere / "conf", configuration.tmuxConfigurationURL());
    fs::create_symlink(elsewhere / "db", configuration.databaseURL());

    serverFor(configuration).writeConfiguration();
    EXPECT_FALSE(fs::is_symlink(configuration.tmuxConfigurationURL())) << "the link itself is replaced";
    EXPECT_EQ(modeOf(configuration.tmuxConfigurationURL()), 0600u);
    EXPECT_THROW(KestrowDatabase::open(configuration.databaseURL()), KestrowError);
    // Both links pointed at names that did not exist, so a file here would mean that something was
    // written through one of them.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(AtomicFile, ReplacesWholeAndLeavesNothingBehindOnFailure) {
    TempDir folder;
    fs::path file = folder / "file";
    AtomicFile::write(file, "first", 0644);
    AtomicFile::write(file, "second");
    EXPECT_EQ(fileText(file), "second");
    // The first write asked for 0644 and the second named no mode, so the mode of the replaced
    // file is not carried over.
    EXPECT_EQ(modeOf(file), 0600u);

    EXPECT_THROW(AtomicFile::write(folder / "missing/file", "x"), SystemError);
    // A folder in the way of the rename: the temporary file is removed again.
    fs::create_directories(folder / "taken/inside");
    EXPECT_THROW(AtomicFile::write(folder / "taken", "x"), SystemError);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    // Both failed writes must leave no third name beside these two.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("file", "taken"));
}

}  // namespace
}  // namespace kestrow
