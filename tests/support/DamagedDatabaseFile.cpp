#include "tests/support/DamagedDatabaseFile.h"

#include "KestrowCore/Store/KestrowDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kestrow::testing {

namespace {

constexpr std::uintmax_t pageSize = 4096;
constexpr int damagedPages = 3;

}  // namespace

void writeDatabaseWithDamagedPages(const std::filesystem::path& file) {
    writeFilledDatabase(file);
    damageLastPages(file);
}

void writeFilledDatabase(const std::filesystem::path& file) {
    {
        const KestrowDatabase database = KestrowDatabase::open(file);
        database.writer()->write([](DatabaseConnection& connection) {
            for (int row = 0; row < 1000; ++row) {
                connection.execute("INSERT INTO ui_state (key, json) VALUES (?, ?)",
                                   {"filler." + std::to_string(row), std::string(1000, 'f')});
            }
        });
    }
}

void damageLastPages(const std::filesystem::path& file) {
    // The rows are in the file itself: the connection that wrote them closed, which put its
    // journal into it. A program that has it open since reads those pages from the file again.
    const std::uintmax_t size = std::filesystem::file_size(file);
    ASSERT_GT(size, pageSize * 40) << file;
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(static_cast<std::streamoff>(size - pageSize * damagedPages));
    const std::string noPage(pageSize * damagedPages, '\x5a');
    bytes.write(noPage.data(), static_cast<std::streamsize>(noPage.size()));
    ASSERT_TRUE(bytes.good()) << file;
}

}  // namespace kestrow::testing
