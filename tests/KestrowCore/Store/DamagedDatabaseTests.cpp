#include "KestrowCore/Store/DamagedDatabase.h"

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/System/SystemError.h"
#include "tests/support/DamagedDatabaseFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

// Damaged pages and a file that is no database are found before the store opens them; a sound
// database, a new one and an empty file are not.
TEST(DamagedDatabase, DamageIsFoundInWordsAndNothingElseIs) {
    TempDir folder;
    writeDatabaseWithDamagedPages(folder / "pages.sqlite");
    const fs::path foreign = folder.write("foreign.sqlite", std::string(8192, '\x5a'));
    KestrowDatabase::open(folder / "sound.sqlite");
    folder.write("empty.sqlite", "");

    EXPECT_EQ(DamagedDatabase::check(folder / "pages.sqlite"), "the database file is damaged");
    EXPECT_EQ(DamagedDatabase::check(foreign), "the database file is damaged");
    EXPECT_EQ(DamagedDatabase::check(folder / "sound.sqlite"), std::nullopt);
    EXPECT_EQ(DamagedDatabase::check(folder / "empty.sqlite"), std::nullopt);
    EXPECT_EQ(DamagedDatabase::check(folder / "missing.sqlite"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "missing.sqlite"));
}

// Set aside, the damaged file and its journal are kept byte for byte under the dated name, and a
// new index opens where it was.
TEST(DamagedDatabase, SettingAsideKeepsTheFileWhereAPersonFindsItAndANewIndexOpens) {
    TempDir folder;
    const fs::path file = folder / "kestrow.sqlite";
    writeDatabaseWithDamagedPages(file);
    const std::string damaged = fileText(file);
    folder.write("kestrow.sqlite-wal", "journal");
    const fs::path aside = DamagedDatabase::asideLocation(file, std::chrono::system_clock::now());
    EXPECT_EQ(aside.parent_path(), folder.path());
    EXPECT_TRUE(aside.filename().string().starts_with("kestrow.sqlite.damaged-20")) << aside;

    DamagedDatabase::setAside(file, aside);
    EXPECT_EQ(fileText(aside), damaged);
    EXPECT_EQ(fileText(aside.string() + "-wal"), "journal");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder / "kestrow.sqlite-wal"));
    EXPECT_NO_THROW(KestrowDatabase::open(file));
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);

    // A second damage in the same second never replaces the first kept file.
    writeDatabaseWithDamagedPages(folder / "again.sqlite");
    EXPECT_THROW(DamagedDatabase::setAside(folder / "again.sqlite", aside), SystemError);
    EXPECT_EQ(fileText(aside), damaged);
}

}  // namespace
}  // namespace kestrow::testing
