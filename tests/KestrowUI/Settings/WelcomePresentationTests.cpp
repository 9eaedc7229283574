/*
 * Checks the words and rows the welcome shows, without creating a widget or a window model. Small
 * builders make session summaries and project groups, a WelcomePresentation is constructed from
 * them together with a settled flag and a map of agent states, and the static functions of
 * WelcomeView turn that presentation into a subtitle, rows or an agents line. The first test goes
 * through the presentation's own answers in a table; the second pins the texts built on top of
 * them. Counts are compared with a fixed US English locale wherever the call accepts one.
 */
#include "KestrowUI/Settings/WelcomePresentation.h"
#include "KestrowUI/Settings/WelcomeView.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Agent = WelcomePresentation::Agent;
// Fixed so that 1204 is expected as "1,204" whatever locale the machine running the tests has.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// The key must be one that fromRawValue accepts, since its result is dereferenced unchecked. The
// provider is read off the prefix: "codex:x0" gives codex, and a key with another prefix counts as
// claude.
SessionSummary row(const std::string& key) {
    SessionSummary summary{*SessionKey::fromRawValue(key)};
    summary.provider = key.starts_with("codex") ? ProviderID::codex : ProviderID::claude;
    return summary;
}

// A worktree differs from a plain folder just by having worktreeOf set; which project it points to
// plays no part in the expectations here.
ProjectGroup group(const std::string& path, bool worktree = false) {
    ProjectGroup made{ProjectKey(std::nullopt, path)};
    if (worktree) made.worktreeOf = ProjectKey(std::nullopt, "/main/");
    return made;
}

// Claude rows come first, then Codex rows, with keys numbered from zero so that they stay
// distinct: rows(1, 1) gives "claude:c0" and "codex:x0".
std::vector<SessionSummary> rows(int claude, int codex) {
    std::vector<SessionSummary> made;
    for (int i = 0; i < claude; ++i) made.push_back(row("claude:c" + std::to_string(i)));
    for (int i = 0; i < codex; ++i) made.push_back(row("codex:x" + std::to_string(i)));
    return made;
}

// What the welcome says follows from the rows, the folders, the index and the agents.
TEST(WelcomePresentation, StageCountsAndProviderWordingFollowWhatWasFound) {
    struct Case {
        const char* name;
        std::vector<SessionSummary> rows;
        std::vector<ProjectGroup> groups;
        bool settled;
        // May leave a provider out, which stands for an agent whose state is not known yet; that
        // is different from notFound.
        std::map<ProviderID, Agent> agents;
        std::optional<std::string> count;
        std::string sources;
        bool noAgent;
        // Unfound and broken list an agent just when sessions of its provider are among the rows.
        // With no rows, a missing Claude Code and an unusable Codex leave both lists empty and
        // show up in noAgent instead.
        std::vector<ProviderID> unfound;
        std::vector<WelcomePresentation::BrokenAgent> broken;
        std::string subtitle;
    };
    // Counting example: 1204 Claude rows with a single group that is a worktree give "1,204
    // sessions in 0 folders", while three plain groups count as 3 folders even with two sessions.
    // With no rows there is no count phrase, and the sources phrase falls back to naming both
    // providers.
    const std::vector<Case> cases{
        {"still reading", {}, {}, false, {}, std::nullopt, "Claude Code and Codex", false, {}, {},
         "Looking for Claude Code and Codex sessions on this computer\u2026"},
        {"nothing, no agent", {}, {}, true, {{ProviderID::claude, Agent::notFound()}, {ProviderID::codex, Agent::unusable("bad")}},
         std::nullopt, "Claude Code and Codex", true, {}, {},
         "Moorwick runs Claude Code or Codex, and found neither on this computer."},
        {"nothing, Codex unknown", {}, {}, true, {{ProviderID::claude, Agent::notFound()}}, std::nullopt,
         "Claude Code and Codex", false, {}, {}, "A home for your Claude Code and Codex sessions."},
        {"one so far", rows(1, 0), {group("/a/")}, false, {{ProviderID::codex, Agent::notFound()}},
         "1 session in 1 folder", "Claude Code", false, {}, {}, "1 session in 1 folder so far\u2026"},
        {"worktrees are no folders", rows(1204, 0), {group("/w/", true)}, true,
         {{ProviderID::claude, Agent::notFound()}}, "1,204 sessions in 0 folders", "Claude Code", false,
         {ProviderID::claude}, {}, "1,204 sessions in 0 folders"},
        {"both listed, one broken", rows(1, 1), {group("/a/"), group("/b/"), group("/c/")}, true,
         {{ProviderID::claude, Agent::installed("2.1.3")}, {ProviderID::codex, Agent::unusable("it needs a newer glibc")}},
         "2 sessions in 3 folders", "Claude Code and Codex", false, {}, {{ProviderID::codex, "it needs a newer glibc"}},
         "2 sessions in 3 folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WelcomePresentation p(c.rows, c.groups, c.settled, c.agents);
        EXPECT_EQ(p.agents.size(), 2u) << "every provider has a state";
        EXPECT_EQ(p.countPhrase(english), c.count);
        EXPECT_EQ(p.sourcesPhrase(), c.sources);
        EXPECT_EQ(p.hasNoAgent(), c.noAgent);
        EXPECT_EQ(p.unfoundProviders(), c.unfound);
        EXPECT_EQ(p.brokenProviders(), c.broken);
        // The subtitle takes no locale, so its digits may be grouped differently from the table.
        // Where there is a count, the check is therefore just that " so far" appears exactly while
        // reading has not settled; the exact number is covered by countPhrase(english) above.
        if (p.countPhrase()) {
            EXPECT_EQ(WelcomeView::subtitle(p).find(" so far") != std::string::npos, !c.settled);
        } else {
            EXPECT_EQ(WelcomeView::subtitle(p), c.subtitle);
        }
    }
    // Names come out in a fixed provider order, not in the order passed in: codex before claude
    // still reads "Claude Code or Codex". An empty list gives an empty string, without the
    // conjunction.
    EXPECT_EQ(WelcomePresentation::names({ProviderID::codex, ProviderID::claude}, "or"), "Claude Code or Codex");
    EXPECT_EQ(WelcomePresentation::names({}, "or"), "");
}

TEST(WelcomeView, TheFoundRowsNameWhatIsMissingAndTheAgentsLineEachAgent) {
    const WelcomePresentation codexOnly(rows(0, 2), {group("/a/")}, true,
                                        {{ProviderID::claude, Agent::notFound()}, {ProviderID::codex, Agent::notFound()}});
    // Five rows are three general ones, the row about sessions outliving the window, and one for
    // Codex. Claude Code is not found either, but has no sessions here, so it gets no row.
    auto found = WelcomeView::foundRows(codexOnly, true, true);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].symbol, "\u2190") << "the arrow points at the list beside the pane";
    EXPECT_TRUE(found[0].text.starts_with("Codex saves every conversation on this computer")) << found[0].text;
    EXPECT_TRUE(found[0].text.ends_with("Resuming them in a terminal works as before."));
    EXPECT_TRUE(found[1].text.starts_with("Click a session to read it. Resume opens it in Codex, here"));
    EXPECT_EQ(found[3].title, "Sessions outlive the window");
    EXPECT_EQ(found[4].title, "Codex wasn't found");
    EXPECT_EQ(found[4].text, "Its sessions can be read here, not resumed. Moorwick looks for it on your login shell\u2019s "
                             "PATH. [Install Codex](https://github.com/openai/codex), or, if it is installed, add its "
                             "folder to PATH in ~/.profile (or your shell\u2019s own profile), then reopen Moorwick.");

    const WelcomePresentation both(rows(1, 1), {group("/a/")}, true,
                                   {{ProviderID::claude, Agent::notFound()}, {ProviderID::codex, Agent::unusable("no")}});
    // With the outlives row gone, the agent rows move up to index 3: three general rows, then one
    // for the agent not found and one for the agent that does not start, whose reason is carried
    // in detail.
    found = WelcomeView::foundRows(both, false, false);
    ASSERT_EQ(found.size(), 5u) << "no outlives row while sessions end with the application";
    EXPECT_EQ(found[0].symbol, "\u25E7");
    EXPECT_TRUE(found[0].text.starts_with("Claude Code and Codex save every conversation")) << found[0].text;
    EXPECT_TRUE(found[0].text.ends_with("`claude --resume` in a terminal works as before."));
    EXPECT_EQ(found[3].title, "Claude Code wasn't found");
    EXPECT_EQ(found[4].title, "Codex doesn't start");
    EXPECT_EQ(found[4].detail, std::optional<std::string>("no"));

    // Installed, updating and unknown agents each have their own wording. An empty map, as in the
    // presentation further down, makes both read as being checked.
    const WelcomePresentation none({}, {}, true, {{ProviderID::claude, Agent::installed("2.1.3")}, {ProviderID::codex, Agent::updating()}});
    EXPECT_EQ(WelcomeView::agentsLine(none), "Claude Code 2.1.3 \u00B7 Updating Codex\u2026");
    const auto nothingYet = WelcomeView::nothingYetRows(none, true);
    EXPECT_EQ(nothingYet.back().title, "New to Claude Code?");
    EXPECT_EQ(nothingYet[1].text, "Sessions you start here, or in a terminal, appear on the left, by folder.")
        << "a terminal, not the name of another system's application";
    const WelcomePresentation checking({}, {}, true, {});
    EXPECT_EQ(WelcomeView::agentsLine(checking), "Checking Claude Code\u2026 \u00B7 Checking Codex\u2026");
    EXPECT_EQ(WelcomeView::nothingYetRows(checking, false).size(), 2u);

    // One row for each agent, worded by its state, and a closing hint: Claude Code is not found
    // and gets an install link, Codex is there but does not start.
    const auto noAgent = WelcomeView::noAgentRows(both);
    ASSERT_EQ(noAgent.size(), 3u);
    EXPECT_TRUE(noAgent[0].text.starts_with("[Install Claude Code]("));
    EXPECT_EQ(noAgent[1].text, "It's installed, but it doesn't start:");
    EXPECT_EQ(noAgent[2].title, "Installed somewhere else?");

    // The noun follows the number, "1 Codex session" against "1,204 ... sessions", while the rest
    // of the sentence stays the same.
    EXPECT_EQ(WelcomeListNote::countLine(1, "Codex", english),
              "1 Codex session, read where they're saved. Nothing was copied, changed or started.");
    EXPECT_EQ(WelcomeListNote::countLine(1204, "Claude Code and Codex", english),
              "1,204 Claude Code and Codex sessions, read where they're saved. Nothing was copied, changed or started.");
}

}  // namespace
}  // namespace kestrow
