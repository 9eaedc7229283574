/*
 * Checks the names of the rows a window's record is saved under and that a written record reads
 * back equal. The round trip goes through a real SQLite database in a temporary folder: write()
 * runs as a coroutine in a UITask while the test turns the event loop, then the bytes are fetched
 * straight from the store and decoded.
 */
#include "KestrowUI/WindowSessions/WindowRecordSaving.h"

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::testing::windowrecordsaving {
namespace {

WindowID secondWindow() { return WindowID{*Uuid::parse("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"), std::nullopt}; }

TEST(WindowRecordSaving, RowKeysAreWindowForThePrimaryAndTheUpperCaseUuidForOthers) {
    EXPECT_EQ(WindowRecordSaving::stateKey(WindowID::primary()), "window");
    EXPECT_EQ(WindowRecordSaving::stateKey(secondWindow()), "window.6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
    // Both parts of the WindowID count: the primary's id with an opening of its own is not the
    // primary and gets the longer key.
    auto sameIdOtherOpening = WindowID{WindowID::primary().id, std::string("claude:a")};
    EXPECT_EQ(WindowRecordSaving::stateKey(sameIdOtherOpening), "window." + WindowID::primary().id.text());
}

TEST(WindowRecordSaving, RoundTripsTheRecordThroughTheStoresInterfaceStateRows) {
    testing::TempDir folder;
    auto database = KestrowDatabase::open(folder / "kestrow.sqlite");
    auto sqlite = std::make_shared<SQLiteSessionStore>(
        database, std::make_shared<ManualWallClock>(Date{std::chrono::milliseconds(1'000'000)}));
    WindowState record;
    record.recent = {"claude:a"};
    record.openSession = "claude:a";
    record.unended = std::vector<WindowState::Unended>{{"claude:a", ExecutionID::random()}};
    bool done = false;
    // A coroutine lambda reads its captures through the closure, not from its own frame, so the
    // closure is named and outlives the wait.
    auto writing = [&](std::stop_token) -> QCoro::Task<> {
        co_await WindowRecordSaving::write(record, WindowRecordSaving::stateKey(secondWindow()), sqlite);
        done = true;
    };
    UITask task(writing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    auto bytes = sqlite->uiState("window.6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(WindowState::decoded(*bytes), record);
}

}  // namespace
}  // namespace kestrow::testing::windowrecordsaving
