/*
 * Checks the model behind adding a machine: deriving a name from the typed destination, testing
 * the connection, and adding the machine once a test has passed. A scripted service takes the
 * place of ssh, and the test yields the check's events by hand through the stream handed over when
 * the model starts a test. The events reach the model as the event loop turns, so each test waits
 * for their effect before it looks at the rest. Typing another destination ends the running test
 * and clears what it reported.
 */
#include "KestrowUI/Machines/AddMachineModel.h"

#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowUI/Base/UITask.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/ScriptedMachineService.h"

#include <gtest/gtest.h>

#include <QTest>

namespace kestrow::testing {
namespace {

using Item = MachineCheck::Item;
using Phase = AddMachineModel::Phase;

TEST(AddMachineModel, Alias) {
    // The user is cut at the last "@", so "a@b@mini" gives "mini", and a port is cut when it is a
    // number or empty. "mini:ssh" stays whole because its ending is no number, and "fe80::1:22"
    // because without brackets its last group cannot be told from a port. An unclosed bracket is
    // left as typed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ana@mini.local:2222", "mini.local"}, {"  mini \t", "mini"},        {"mini", "mini"},
        {"ana@[fe80::1]:22", "fe80::1"},       {"[::1]", "::1"},             {"mini:", "mini"},
        {"mini:ssh", "mini:ssh"},              {"fe80::1:22", "fe80::1:22"}, {"ana@", ""},
        {"[fe80::1", "[fe80::1"},              {"a@b@mini", "mini"},
    };
    for (const auto& [destination, alias] : cases) EXPECT_EQ(AddMachineModel::alias(destination), alias) << destination;
}

// Holds the model with its service and plays the machine's side of a check. The callbacks capture
// this object's address, so it must stay where it was made.
struct Sheet {
    std::shared_ptr<ScriptedMachineService> service = std::make_shared<ScriptedMachineService>();
    std::vector<MachineID> added;
    std::shared_ptr<AddMachineModel> model;
    Stream<MachineCheckEvent>::Continuation checks;

    explicit Sheet(std::set<std::string> used = {}) {
        // Keeps the events' end of the newest check; a second test replaces the first one's, so a
        // test that needs both must copy the first beforehand.
        service->onCheck = [this](const std::string&, Stream<MachineCheckEvent>::Continuation events) { checks = events; };
        model = AddMachineModel::make(
            service, std::move(used), [this](const MachineID& machine) { added.push_back(machine); },
            [](const MachineID&) -> std::optional<std::string> { return "old mini"; });
    }

    void line(MachineCheck check) { checks.yield(MachineCheckEvent::line(std::move(check))); }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

    // Runs the model's coroutine to its end and returns its answer. The body writes the answer by
    // reference, so the wait happens here, while the local still exists; running out of time is
    // recorded as a failure and returned as false.
    bool add() {
        std::optional<bool> answer;
        auto body = [&](std::stop_token) -> QCoro::Task<> { answer = co_await model->add(); };
        UITask task(std::move(body), "add");
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer.value_or(false);
    }
};

TEST(AddMachineModel, ATestFillsTheLinesAndEndsWithoutFinishedAsNotAddable) {
    // With "server.rack" already used by another machine, the model offers "pc"; the last test
    // uses no icons and adds its machine with "server.rack".
    Sheet sheet({"server.rack"});
    auto& model = *sheet.model;
    EXPECT_EQ(model.icon.get(), "pc");
    model.setDestination("   ");
    EXPECT_FALSE(model.canTest());
    model.test();
    EXPECT_TRUE(sheet.service->recorded().empty()) << "a blank destination is not tested";

    model.setDestination(" ana@mini:22 ");
    EXPECT_EQ(model.name.get(), "mini");
    model.test();
    EXPECT_EQ(sheet.service->recorded(), std::vector<std::string>{"check ana@mini:22"});
    EXPECT_EQ(model.phase.get(), Phase::checking());
    EXPECT_FALSE(model.canTest());
    EXPECT_EQ(model.orderedLines().at(4), MachineCheck::pending(Item::tmux));

    sheet.checks.yield(MachineCheckEvent::needsSignIn("ana@mini's password:"));
    ASSERT_TRUE(sheet.waitFor([&] { return model.signInLine.get().has_value(); }));
    sheet.line(MachineCheck::reachable("ana", std::chrono::milliseconds(30), "~ana"));
    sheet.line(MachineCheck::usableSystem("Darwin", "macOS"));
    // Events arrive in the order they were yielded, so once the system line is in, the reachable
    // line before it has been handled as well.
    ASSERT_TRUE(sheet.waitFor([&] { return model.lines.get().at(Item::system).kind == MachineCheck::Kind::system; }));
    EXPECT_FALSE(model.signInLine.get()) << "a reachable line ends the sign-in";
    EXPECT_FALSE(model.home.get()) << "only an absolute home is kept";
    EXPECT_EQ(model.icon.get(), "pc") << "only \"darwin\" is a Mac";

    sheet.line(MachineCheck::usableSystem("darwin", "macOS 14"));
    // The stream ends without a finished event, as when a check breaks off. The model must leave
    // the checking phase all the same, and count the test as not passed.
    sheet.checks.finish();
    ASSERT_TRUE(sheet.waitFor([&] { return model.phase.get() == Phase::finished(false); }));
    EXPECT_EQ(model.icon.get(), "laptopcomputer");
    EXPECT_EQ(model.orderedLines().at(4), MachineCheck::pending(Item::tmux)) << "unreported items stay pending";
    EXPECT_EQ(model.action(), AddMachineModel::Action::test);

    // The alias is still "mini", but the destination differs, and that alone makes the old result
    // void.
    model.setDestination(" ana@mini:2");
    EXPECT_EQ(model.phase.get(), Phase::editing());
    EXPECT_TRUE(model.lines.get().empty());
    EXPECT_EQ(model.icon.get(), "pc") << "a new destination is no Mac until its test says so";
}

TEST(AddMachineModel, ANewDestinationDuringATestDropsItsEvents) {
    Sheet sheet;
    auto& model = *sheet.model;
    model.setDestination("mini");
    model.chooseIcon("cube");
    model.test();
    // A copy, because the next test overwrites the sheet's continuation and the old check must
    // still be able to send.
    auto first = sheet.checks;
    model.setDestination("minis");
    EXPECT_EQ(model.name.get(), "minis");
    first.yield(MachineCheckEvent::line(MachineCheck::usableSystem("darwin", "macOS")));
    // If this reached the model, the phase would become finished while the second test is still
    // running.
    first.yield(MachineCheckEvent::finished(true, std::nullopt, "Mac"));
    model.test();
    sheet.line(MachineCheck::usableSystem("darwin", "macOS"));
    ASSERT_TRUE(sheet.waitFor([&] { return model.lines.get().at(Item::system).kind == MachineCheck::Kind::system; }));
    EXPECT_EQ(model.phase.get(), Phase::checking()) << "the first test's finish never arrives";
    EXPECT_EQ(model.icon.get(), "cube") << "a chosen icon stays";
    // Clearing the name counts as typing one. The suggestion "Ana's Mac" is then ignored, and the
    // name displayed falls back to the destination's alias.
    model.editName("");
    sheet.checks.yield(MachineCheckEvent::finished(true, std::nullopt, "Ana's Mac"));
    ASSERT_TRUE(sheet.waitFor([&] { return model.phase.get() == Phase::finished(true); }));
    EXPECT_EQ(model.name.get(), "") << "a typed name, even empty, wins over the suggestion";
    EXPECT_EQ(model.displayName(), "minis");
}

TEST(AddMachineModel, AFailedAddOffersAddAgainWithItsError) {
    Sheet sheet;
    auto& model = *sheet.model;
    EXPECT_FALSE(sheet.add()) << "nothing to add before a test";
    model.setDestination("mini");
    model.test();
    sheet.checks.yield(MachineCheckEvent::finished(true, "linux:1", "mini box"));
    ASSERT_TRUE(sheet.waitFor([&] { return model.canAdd(); }));
    EXPECT_EQ(model.name.get(), "mini box");

    sheet.service->onAdd = [](const std::string&, const std::string&, const std::string&) -> MachineID {
        // The error must end in the model: add answers false, the passed test stays valid, and the
        // action remains add, so the user can try again without another test.
        throw MachineServiceError::alreadyAdded(mini);
    };
    EXPECT_FALSE(sheet.add());
    EXPECT_TRUE(model.addError.get());
    EXPECT_EQ(model.action(), AddMachineModel::Action::add);
    EXPECT_TRUE(sheet.added.empty());

    sheet.service->onAdd = [](const std::string&, const std::string&, const std::string&) { return mini; };
    EXPECT_TRUE(sheet.add());
    EXPECT_EQ(sheet.added, std::vector<MachineID>{mini});
    // The phase stays at adding after a success and does not return to one that would offer adding
    // the same machine again.
    EXPECT_EQ(model.phase.get(), Phase::adding());
    // The service gets the destination "mini", the name "mini box" suggested by the test, and the
    // icon.
    EXPECT_EQ(sheet.service->recorded().back(), "add mini mini box server.rack");
    EXPECT_EQ(model.machineName(mini), "old mini");
}

}  // namespace
}  // namespace kestrow::testing
