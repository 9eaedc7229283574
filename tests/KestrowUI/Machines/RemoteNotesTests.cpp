/*
 * A clock moved by hand drives one test of how long a note stays up and what becomes of its timer
 * when a newer note, or the end of the notes, overtakes it.
 */
#include "KestrowUI/Machines/RemoteNotes.h"

#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

TEST(RemoteNotes, EachNoteStaysItsFullTimeAndAnOlderTimerClearsNothing) {
    auto timers = std::make_shared<ManualAwaitableClock>();
    auto notes = RemoteNotes::make(timers);
    notes->note("Copied a path on mini");
    const auto first = notes->latest.get();
    ASSERT_TRUE(timers->waitForSleepers(1));
    timers->advance(3s);
    notes->note("Copied a path on mini");
    ASSERT_NE(notes->latest.get(), first) << "the same text again is a new note";
    ASSERT_TRUE(timers->waitForSleepers(1));
    // The clock now stands at 4 s, four seconds after the first note but one after the second; the
    // 3 s further down bring the second to its own four.
    timers->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notes->latest.get()) << "the first note's timer does not clear the second";
    timers->advance(3s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notes->latest.get());

    notes->note("A file on this computer can't be handed to a session on mini yet.");
    ASSERT_TRUE(timers->waitForSleepers(1));
    notes.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(timers->sleepers(), 0u) << "notes that go take their timer with them";
}

}  // namespace
}  // namespace kestrow::testing
