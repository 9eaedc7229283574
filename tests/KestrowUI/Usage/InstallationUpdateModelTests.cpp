/*
 * Tests how pressing update turns into the status text a user reads, first as a plain function
 * from the versions before and after to a sentence, then as a whole run through the model. The
 * second test drives the model through a fake runner whose update sleeps on a manual clock, so it
 * can look at the running state before letting the run end. It goes through a success, a failure,
 * a refusal and a blocked press on one model, and each step starts from the state the previous one
 * left.
 */
#include "KestrowUI/Usage/InstallationUpdateModel.h"

#include "KestrowModel/KestrowError.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/support/ManualAwaitableClock.h"


#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Model = InstallationUpdateModel;

TEST(InstallationUpdateOutcome, EachAfterStateHasItsSentence) {
    // Path and last argument stay fixed, so the version is the one thing that differs between
    // usable cases.
    const auto usable = [](std::optional<std::string> version) {
        return ProviderAvailability::usable("/usr/bin/codex", std::move(version), {});
    };
    struct Case {
        std::optional<std::string> before;
        // Three different things can be absent: nullopt here means the provider was not found,
        // unusable means it was found but does not start, and usable with no version means it
        // starts without naming one.
        std::optional<ProviderAvailability> after;
        std::string expected;
    };
    const Case cases[] = {
        {"1.0.1", std::nullopt, "The update finished, but Codex is no longer found."},
        {"1.0.1", ProviderAvailability::unusable("codex --version did not answer"),
         "The update finished, but Codex still does not start: codex --version did not answer"},
        {"1.0.1", usable(std::nullopt), "Codex was updated, but it did not say which version it is now."},
        {std::nullopt, usable("1.0.2"), "Codex 1.0.2 is installed."},
        {"1.0.1", usable("1.0.2"),
         "Codex was updated from 1.0.1 to 1.0.2. Sessions already running keep 1.0.1 until Restart Process."},
        {"1.0.2", usable("1.0.2"), "Codex 1.0.2 is already the latest version."},
    };
    for (const auto& c : cases) EXPECT_EQ(Model::outcome(ProviderID::codex, c.before, c.after), c.expected);
}

// A fake runner: the update waits a second on the manual clock, then answers or throws.
struct FakeRunner {
    ManualAwaitableClock clock;
    // Read through port() at call time, so a test can change these fields after the model is
    // built.
    bool canUpdate = true;
    std::optional<ProviderAvailability> availability = ProviderAvailability::usable("/usr/bin/codex", "1.0.1", {});
    std::optional<ProviderAvailability> afterwards = ProviderAvailability::usable("/usr/bin/codex", "1.0.2", {});
    std::function<Model::Report()> answer = [] { return Model::Report{"npm install -g @openai/codex", "added 1 package"}; };
    int updates = 0;

    // The lambdas hold a pointer to this fake, so it has to outlive the model; the test declares
    // it first, which destroys it last.
    Model::Runner port() {
        Model::Runner runner;
        runner.canUpdate = [this](ProviderID) { return canUpdate; };
        runner.availability = [this](ProviderID) { return availability; };
        // The captured pointer lives in the closure, not in the coroutine frame, so the closure
        // must stay alive until the update has resumed and ended.
        runner.update = [this](ProviderID) -> QCoro::Task<Model::Report> {
            ++updates;
            co_await clock.sleep(std::chrono::seconds(1));
            // Set before answer() runs, so the new version is in place even when answer() throws.
            // The model must have taken the old version before the sleep ended to word "from 1.0.1
            // to 1.0.2".
            availability = afterwards;
            co_return answer();
        };
        runner.command = [](ProviderID) -> QCoro::Task<std::optional<std::string>> {
            co_return std::string("npm install -g @openai/codex");
        };
        return runner;
    }
};

using testing::settles;

TEST(InstallationUpdateModel, AnUpdateRunsWordsItsOutcomeAndKeepsItsDetails) {
    FakeRunner runner;
    Model model(runner.port());
    EXPECT_EQ(model.status(ProviderID::codex), Model::Status{});
    model.lookUpCommand(ProviderID::codex);
    // The lookup is a coroutine, so its result is awaited here; the assertion also guards the
    // dereference below.
    ASSERT_TRUE(settles([&] { return model.command(ProviderID::codex).has_value(); }));
    EXPECT_EQ(*model.command(ProviderID::codex), "npm install -g @openai/codex");

    model.update(ProviderID::codex);
    EXPECT_EQ(model.status(ProviderID::codex), (Model::Status{true, "Updating Codex\u2026", ""}));
    // The clock moves only when told to, so the update has to be asleep on it before the advance,
    // or the second would pass without waking it.
    ASSERT_TRUE(runner.clock.waitForSleepers(1));
    runner.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(settles([&] { return !model.status(ProviderID::codex).isRunning; }));
    EXPECT_EQ(model.status(ProviderID::codex).message,
              "Codex was updated from 1.0.1 to 1.0.2. Sessions already running keep 1.0.1 until Restart Process.");
    EXPECT_EQ(model.status(ProviderID::codex).details, "$ npm install -g @openai/codex\nadded 1 package");

    // A failed run shows the launcher's words and the transcript it carries; a refusal, no details.
    runner.answer = []() -> Model::Report {
        throw KestrowError::updateFailed(ProviderID::codex, "$ npm i\nnpm i exited with code 1.");
    };
    model.update(ProviderID::codex);
    ASSERT_TRUE(runner.clock.waitForSleepers(1));
    runner.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(settles([&] { return !model.status(ProviderID::codex).isRunning; }));
    // Built with another transcript on purpose: the messages still match, so the transcript
    // belongs in the details alone.
    const auto failed = KestrowError::updateFailed(ProviderID::codex, "x");
    EXPECT_EQ(model.status(ProviderID::codex).message, failed.message());
    EXPECT_EQ(model.status(ProviderID::codex).details, "$ npm i\nnpm i exited with code 1.");

    runner.answer = []() -> Model::Report { throw KestrowError::updateNotOffered(ProviderID::codex, "A session is starting."); };
    model.update(ProviderID::codex);
    ASSERT_TRUE(runner.clock.waitForSleepers(1));
    runner.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(settles([&] { return !model.status(ProviderID::codex).isRunning; }));
    const auto refused = KestrowError::updateNotOffered(ProviderID::codex, "A session is starting.");
    EXPECT_EQ(model.status(ProviderID::codex).message, refused.message() + " " + *refused.recoverySuggestion());
    // The details of the failed run before must not linger under the refusal.
    EXPECT_EQ(model.status(ProviderID::codex).details, "");

    // While it cannot update, a press changes nothing.
    runner.canUpdate = false;
    const auto before = model.status(ProviderID::codex);
    model.update(ProviderID::codex);
    EXPECT_EQ(model.status(ProviderID::codex), before);
    // Success, failure and refusal make three; the fake counts on entry, before its sleep, so a
    // fourth run would show without moving the clock.
    EXPECT_EQ(runner.updates, 3);
}

}  // namespace
}  // namespace kestrow
