/*
 * Runs one table of window set-ups through the session theme calls, first reading the theme a
 * session is shown with and then setting the light theme and looking up which keys hold it. Each
 * case builds a fresh fixture, so no choice leaks into the next one. The order within a case
 * matters: the theme model goes into the fixture before the window is made, and the running
 * process is recorded before themes are set and read.
 */
#include "tests/KestrowUI/App/AppModelFixture.h"

namespace kestrow::testing::appmodel {
namespace {

const ThemeID dark = TerminalTheme::kestrowDark().id;
const ThemeID light = TerminalTheme::kestrowLight().id;

// A session's theme comes from the theme model: its own choice, or, while it runs under another
// key, that key's; a window without runner or theme model paints with the light theme.
TEST(AppModelThemes, ASessionsThemeAndTheChoiceOfOneFollowTheKeyItRunsUnder) {
    const SessionSummary listed = summaryOf("claude:listed");
    const SessionKey launch = SessionKey::launch(ExecutionID::random(), std::nullopt);
    struct Case {
        const char* name;
        bool withRunner;
        bool withThemes;
        bool runsUnderLaunch;
        std::optional<ThemeID> ownChoice;
        std::optional<ThemeID> launchChoice;
        ThemeID shown;
    };
    const std::vector<Case> cases{
        {"no runner", false, true, false, dark, std::nullopt, light},
        {"no theme model", true, false, false, dark, std::nullopt, light},
        {"its own choice", true, true, false, dark, std::nullopt, dark},
        {"running under a launch key with a choice", true, true, true, std::nullopt, dark, dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.withThemes) f.themes = std::make_shared<ThemeModel>(f.store, ThemeLibrary{}, *f.timers);
        auto m = f.model(WindowID::primary(), c.withRunner);
        if (c.runsUnderLaunch) {
            SessionRunner::Running running{launch, execution(ExecutionHost::Tmux{"s", "l"})};
            running.conversationID = "listed";
            f.runner->record(running);
            f.runner->noteWriting(launch, {LiveConversation{ProviderInstance{std::nullopt, ProviderID::claude}, "listed",
                                                            std::nullopt}});
            // Guards the case's own set-up: unless the window maps the listed session to the
            // launch key, the theme shown below would say nothing about that key's choice.
            ASSERT_EQ(m->windowSessions().runningKey(listed), std::optional<SessionKey>(launch));
        }
        if (f.themes && c.ownChoice) f.themes->setTheme(c.ownChoice, listed.key);
        if (f.themes && c.launchChoice) f.themes->setTheme(c.launchChoice, launch);
        EXPECT_EQ(m->sessionThemes().theme(listed).id, c.shown);

        m->sessionThemes().setTheme(light, listed);
        if (f.themes) {
            // Without a runner the call changes nothing, so the "no runner" case still holds dark
            // here; in the other cases with a theme model the session's own key now holds light,
            // even where it had no choice before.
            EXPECT_EQ(f.themes->library().explicitTheme(listed.key), c.withRunner ? std::optional(light) : c.ownChoice);
            EXPECT_EQ(f.themes->library().explicitTheme(launch),
                      c.runsUnderLaunch ? std::optional(light) : c.launchChoice)
                << "the key it runs under follows the choice";
            // Waits for the theme model's flush while the fixture and its store are still alive;
            // both go away at the end of this case.
            QCoro::waitFor(f.themes->flush());
        }
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
