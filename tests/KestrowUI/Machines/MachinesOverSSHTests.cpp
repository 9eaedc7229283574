#include "tests/KestrowUI/Machines/MachineAddingOverSSH.h"

#include <gtest/gtest.h>

#include <QPixmap>

#include <filesystem>
#include <iostream>

namespace kestrow::testing {
namespace {

// The sign-in sheet as it shows ssh's question, and the add sheet under it with its checklist,
// saved for a look.
void saveSignInSheet(SignInSheet& sheet) {
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    sheet.grab().save(QString::fromStdString((directory / "sign-in-sheet.png").string()));
    if (QWidget* addSheet = sheet.parentWidget()) {
        addSheet->grab().save(QString::fromStdString((directory / "add-sheet-signing-in.png").string()));
    }
}

// Through a test and a removal the main thread's event loop turns at least once a frame. The
// sign-in's longest turn is the one that opens its sheet and makes and lays out its terminal
// view: it is told, and held only to a generous bound that a blocking call would pass. The first
// time in a process also loads what any window's first dialog and terminal need (fonts, code
// paged in); it is told, and the second time is held.
TEST(MachinesOverSSH, ATestASignInAndARemovalKeepTheEventLoopTurning) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine({.passphrase = "secret"});
    IndexerWorld world{false};
    const auto service = serviceFor(machine, world);
    service->start();
    const auto machines = std::make_shared<MachinesModel>(service);
    machines->start();

    Turns first, again;
    if (auto failure = addAndRemove(machines, world.database, first, saveSignInSheet)) FAIL() << *failure << ", first";
    if (auto failure = addAndRemove(machines, world.database, again)) FAIL() << *failure << ", again";
    for (const auto& [when, turns] : {std::pair{"first", first}, std::pair{"again", again}}) {
        std::cout << "longest turn of the event loop, " << when << ": test " << turns.testing.count() << " ms, sign-in "
                  << turns.signingIn.count() << " ms, removal " << turns.removing.count() << " ms\n";
    }
    EXPECT_LE(again.testing, longestTurn);
    EXPECT_LE(again.signingIn, 4 * longestTurn);
    EXPECT_LE(again.removing, longestTurn);
}

}  // namespace
}  // namespace kestrow::testing
