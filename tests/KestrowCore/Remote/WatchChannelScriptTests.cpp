/*
 * Checks the shell script that WatchChannelScript::make builds. One test reads the refusals make
 * throws for parameters it cannot serve, one compares pieces of the generated text, and two also
 * run a once-only script under dash and read the records it prints. The text checks pin how
 * patterns become find clauses, while the runs show that the quoting and the tick line hold in a
 * real shell. Parameters starts from its defaults in each test, so a result depends only on the
 * fields that the test sets.
 */
#include "KestrowCore/Remote/WatchChannelScript.h"

#include "KestrowCore/Remote/RemoteWatchRecordParser.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Params = WatchChannelScript::Parameters;
using PatternKind = RemoteWatchPattern::Kind;

// Turns the outcome of make into one string, so a table can list refusals and successes side by
// side. Only a Refusal is caught; an exception of another type escapes and fails the test.
std::string refusalOf(const Params& parameters) {
    try {
        WatchChannelScript::make(parameters, false, "KESTROW_WATCH_0");
    } catch (const WatchChannelScript::Refusal& refusal) {
        return refusal.what();
    }
    return "(made)";
}

TEST(WatchChannelScriptTests, ParametersItCannotServeAreRefusedInOrder) {
    // Each case changes a fresh default Parameters, so a refusal can come only from the fields
    // named in that case.
    const auto with = [](auto change) {
        Params parameters;
        change(parameters);
        return parameters;
    };
    // A valid pattern placed ahead of a bad one shows that checking goes on past the first entry
    // and that the message names the folder of the bad one.
    const RemoteWatchPattern good{"/h/.claude", "projects", 2, "*.jsonl", PatternKind::appendOnly};
    const struct {
        Params parameters;
        std::string message;
    } cases[] = {
        {with([](Params& p) {
             // Three faults at once, and the message is the one about find, so that check comes
             // first. The next case drops the find fault and shows that stat is checked before the
             // tick.
             p.findIsGNU = false;
             p.stat = RemoteConnectReport::StatDialect::unknown;
             p.interval = 0;
         }),
         "on Linux the watch channel needs GNU find"},
        {with([](Params& p) {
             p.stat = RemoteConnectReport::StatDialect::unknown;
             p.interval = 0;
         }),
         "the computer's stat is neither GNU's nor BSD's"},
        {with([](Params& p) { p.interval = 0; }), "the tick must be a positive number of seconds"},
        {with([](Params& p) { p.fullListingEvery = 0; }), "the tick must be a positive number of seconds"},
        {with([](Params& p) { p.transcriptDepth = 0; }), "a transcript sits one level or more below its folder"},
        {with([&](Params& p) { p.patterns = {good, {"/h/.claude", "todos", 1, "a/b", PatternKind::whole}}; }),
         "/h/.claude/todos: a pattern needs a depth of 1 or more and a name without /"},
        {with([](Params& p) { p.patterns = {{"relative", ".", 1, "*.json", PatternKind::whole}}; }),
         "relative: a pattern needs a depth of 1 or more and a name without /"},
        {with([](Params& p) { p.patterns = {{"/r", "", 0, "*.json", PatternKind::whole}}; }),
         "/r: a pattern needs a depth of 1 or more and a name without /"},
        {with([](Params& p) { p.patterns = {{"/r", "s", 2, "*.json", PatternKind::small}}; }),
         "/r/s: a small pattern is read from its folder alone"},
        {with([](Params& p) {
             // A find that is not GNU's is refused on Linux only, so darwin passes with it. The
             // small pattern passes too, since its depth is 1 and not 2 as in the case above.
             p.processes = WatchChannelScript::ProcessDialect::darwin;
             p.findIsGNU = false;
             p.stat = RemoteConnectReport::StatDialect::bsd;
             p.patterns = {{"/r", "s", 1, "*.json", PatternKind::small}};
         }),
         "(made)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusalOf(c.parameters), c.message);
}

TEST(WatchChannelScriptTests, AOnceScriptPrintsOneEmptyTick) {
    Params parameters;
    const auto script = WatchChannelScript::make(parameters, true, RemoteToken::make("KESTROW_WATCH_"));
    testing::LocalShellRunner shell({"dash"});
    const RemoteRunResult result = shell.run(script.script, 60s, 1 << 20);
    RemoteWatchRecordParser parser(script.script.startMark);
    // The parser gets the start mark as a line of its own before the output, so that what the
    // script printed is read as the records following the mark.
    parser.feed(bytesOf(script.script.startMark + "\n"));
    const auto ticks = parser.feed(result.output);
    // An assertion, not an expectation, because ticks.front() below needs an element.
    ASSERT_EQ(ticks.size(), 1u) << stringOf(result.output) << result.errorText;
    // Agents of this computer's root may run meanwhile; nothing else is there to say.
    EXPECT_TRUE(stringOf(result.output).ends_with("#tick\t1\tfull=0\tcomplete=1\tdropped=0\tfailed=\n"));
    for (const auto& change : ticks.front().changes) {
        EXPECT_TRUE(change.section == RemoteWatchSection::agent || change.section == RemoteWatchSection::fd) << change.key;
    }
}

TEST(WatchChannelScriptTests, PatternFoldersShareOneFindUnlessOneLiesWithinAnothersDepth) {
    const auto body = [](std::vector<RemoteWatchPattern> patterns) {
        Params parameters;
        parameters.patterns = std::move(patterns);
        return WatchChannelScript::make(parameters, false, "M").script.body;
    };
    // A root read one level deep with folders below it: one find, the folders kept out of the root's clause.
    const std::string nested = body({{"/r", ".", 1, "*.json", PatternKind::whole},
                                     {"/r", "projects", 2, "*.jsonl", PatternKind::appendOnly},
                                     {"/r", "projects", 1, "*.meta", PatternKind::whole}});
    EXPECT_NE(nested.find("  LC_ALL=C find -H \"$@\" -mindepth 1 -maxdepth 2 \\( \\( -type f \\( \\( \\( \\( -path '/r/*.json' "
                          "\\) \\) ! -path '/r/projects/*' \\) -o "),
              std::string::npos)
        << nested;
    EXPECT_NE(nested.find("\\( -path '/r/projects/*/*.jsonl' ! -path '/r/projects/*/*/*' \\) -o \\( -path "
                          "'/r/projects/*.meta' ! -path '/r/projects/*/*' \\)"),
              std::string::npos);
    // Folders directly below /r are pruned, because the shared depth limit of 2 would otherwise
    // lead the walk one level further than the root's own pattern asks.
    EXPECT_NE(nested.find("-o \\( -type d \\( \\( -path '/r/*' ! -path '/r/projects/*' \\( -path '/r/*' -prune -o "),
              std::string::npos)
        << nested;
    // A root read two levels deep with a folder one level below: a find per folder.
    const std::string overlapping =
        body({{"/r", "", 2, "*.json", PatternKind::whole}, {"/r", "sessions", 1, "*.json", PatternKind::small}});
    // Depth 2 below /r already reaches the files in /r/sessions, so the two folders do not share a
    // find. Here the depth limit alone bounds the match and no ! -path part follows.
    EXPECT_NE(overlapping.find("  if ks_dir '/r'; then\n    LC_ALL=C find -H '/r' -mindepth 1 -maxdepth 2 \\( \\( -type f "
                               "\\( \\( -path '/r/*/*.json' \\) \\)"),
              std::string::npos)
        << overlapping;
    EXPECT_NE(overlapping.find("  if ks_dir '/r/sessions'; then\n"), std::string::npos);
    // A shell function needs at least one command in its body, so with no patterns the body is a
    // colon.
    EXPECT_NE(body({}).find("ks_full_patterns() {\n  :\n}"), std::string::npos);
}

TEST(WatchChannelScriptTests, QuotesAndMissingCodexFoldersReachTheScriptAsTheyAre) {
    testing::TempDir temp{"kwatch quote"};
    const auto runtime = temp.makeFolder("it's here");
    temp.write("it's here/launches/L'1/pid", "4321\n");
    Params parameters;
    parameters.runtimeFolder = runtime.string();
    parameters.codexSessions = std::nullopt;
    const auto script = WatchChannelScript::make(parameters, true, RemoteToken::make("KESTROW_WATCH_"));
    // A missing Codex folder becomes a path meant not to exist, so the variable is still set to a
    // quoted path.
    EXPECT_NE(script.script.body.find("KS_CODEX_SESSIONS='/nonexistent/kestrow-no-codex'\n"), std::string::npos);
    // Inside single quotes a quote is written by closing the string, adding an escaped quote and
    // opening it again: it's becomes it'\''s.
    EXPECT_NE(script.script.body.find("KS_RUNTIME='" + (temp / "it'\\''s here").string() + "'\n"), std::string::npos);
    testing::LocalShellRunner shell({"dash"});
    const RemoteRunResult result = shell.run(script.script, 60s, 1 << 20);
    // The launch folder's name is printed raw, quote included, as the key, and the content of its
    // pid file as the value.
    EXPECT_NE(stringOf(result.output).find("+pid\tL'1\t4321\n"), std::string::npos) << stringOf(result.output);
}

}  // namespace
}  // namespace kestrow
