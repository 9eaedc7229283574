/*
 * Feeds hand-written script output to the parsers in RemoteHostingScripts and compares the typed
 * answers, without starting a shell, ssh or tmux. The answers share one form: lines of
 * tab-separated fields, closed by a last "end" line whose absence means that the output was cut
 * off and gives no value. Later tests build on parsed or hand-made values: what a removal survey
 * reads from an answer, how a dead pane's signal maps to this computer's numbers, what a session
 * listing accounts for, and how the ssh and tmux command lines are quoted. The tests share no
 * state.
 */
#include "KestrowCore/Remote/RemoteAttachCommand.h"
#include "KestrowCore/Remote/RemoteExit.h"
#include "KestrowCore/Remote/RemoteHostedListing.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowCore/Remote/RemovalSurvey.h"
#include "KestrowCore/Tmux/TmuxServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace kestrow {
namespace {

namespace scripts = RemoteHostingScripts;
using Answer = scripts::LaunchAnswer;

// records() is the bare splitter under the other parsers: it accepts output without looking for
// the closing "end", which the answer functions check for themselves.
TEST(RemoteHostingAnswers, RecordsKeepEmptyFieldsAndMendBadBytes) {
    EXPECT_EQ(scripts::records(bytesOf("started\t123\nend\n")),
              (std::vector<scripts::Record>{{"started", "123"}, {"end"}}));
    // Blank lines vanish but empty fields hold their place, so "a\t\tb\t" gives four fields: a,
    // empty, b, empty. The last line counts even without a newline after it.
    EXPECT_EQ(scripts::records(bytesOf("\n\na\t\tb\t\n\nend")), (std::vector<scripts::Record>{{"a", "", "b", ""}, {"end"}}));
    // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are EF BF
    // BD, and the rest of the field is kept.
    EXPECT_EQ(scripts::records(bytesOf("x\t\xff y\nend\n")), (std::vector<scripts::Record>{{"x", "\xEF\xBF\xBD y"}, {"end"}}));
    EXPECT_TRUE(scripts::records({}).empty());
}

TEST(RemoteHostingAnswers, LaunchAnswers) {
    // No value means that the output cannot be relied on, which differs from Failed and Refused,
    // where the script itself reports a problem. A reason may hold tabs: the fields after
    // "refused" are joined again, so "no" and "space" come back as one text.
    const std::vector<std::pair<std::string, std::optional<Answer>>> cases{
        {"started\t123\nend\n", Answer{Answer::Started{123}}},
        {"started\t123\n", std::nullopt},              // cut off
        {"started\t12x\nend\n", std::nullopt},         // not a pid
        {"started\t99999999999\nend\n", std::nullopt}, // not 32 bits
        {"written\nend\n", Answer{Answer::Written{}}},
        {"folder-missing\nend\n", Answer{Answer::FolderMissing{}}},
        {"refused\tno\tspace\nend\n", Answer{Answer::Refused{"no\tspace"}}},
        {"failed\tits launch files could not be written\nend\n", Answer{Answer::Failed{"its launch files could not be written"}}},
        {"no-pane\nend\n", Answer{Answer::NoPane{}}},
        {"started\t1\nend\nmore\n", std::nullopt},  // "end" must be last
        {"surprise\nend\n", std::nullopt},
        {"end\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(scripts::launchAnswer(bytesOf(output)), expected) << output;
    }
}

TEST(RemoteHostingAnswers, ShortAnswers) {
    // Three outcomes share one optional bool: true for "stopping", false for a complete answer
    // without it, and no value for output that was cut off.
    EXPECT_EQ(scripts::stopAnswer(bytesOf("stopping\nend\n")), true);
    EXPECT_EQ(scripts::stopAnswer(bytesOf("not-running\nend\n")), false);
    EXPECT_EQ(scripts::stopAnswer(bytesOf("end\n")), false);
    EXPECT_EQ(scripts::stopAnswer(bytesOf("stopping\n")), std::nullopt);

    EXPECT_EQ(scripts::aliveAnswer(bytesOf("alive\nend\n")), true);
    EXPECT_EQ(scripts::aliveAnswer(bytesOf("gone\nend\n")), false);
    EXPECT_EQ(scripts::aliveAnswer(bytesOf("gone\n")), std::nullopt);
    // This is stricter than the stop answer: an unknown word in a complete answer gives no value,
    // so it is not mistaken for a process that has ended.
    EXPECT_EQ(scripts::aliveAnswer(bytesOf("maybe\nend\n")), std::nullopt);

    using Start = scripts::ProcessStartAnswer;
    // The start stays plain text, because it may be a number or a written date.
    EXPECT_EQ(scripts::processStartAnswer(bytesOf("alive\t4242\nend\n")), Start{"4242"});
    EXPECT_EQ(scripts::processStartAnswer(bytesOf("alive\tTue Mar 4 10:00:00 2025\nend\n")),
              Start{"Tue Mar 4 10:00:00 2025"});
    // A process that is gone is a full answer with an empty start inside it. Callers must tell
    // that apart from an empty outer optional, which means that nothing was learned.
    EXPECT_EQ(scripts::processStartAnswer(bytesOf("gone\nend\n")), Start{std::nullopt});
    EXPECT_EQ(scripts::processStartAnswer(bytesOf("alive\t4242\n")), std::nullopt);

    // The names are the sessions that were kept, in the order printed. An empty list would mean
    // that nothing was kept, so a cut-off answer must give no value instead of a shorter list.
    EXPECT_EQ(scripts::clearAnswer(bytesOf("kept\tks-a\nkept\tks-b\nend\n")), (std::vector<std::string>{"ks-a", "ks-b"}));
    EXPECT_EQ(scripts::clearAnswer(bytesOf("kept\tks-a\n")), std::nullopt);

    EXPECT_EQ(scripts::sweepAnswer(bytesOf("swept\t3\nend\n")), 3);
    EXPECT_EQ(scripts::sweepAnswer(bytesOf("swept\t3\n")), std::nullopt);
    EXPECT_EQ(scripts::sweepAnswer(bytesOf("swept\t-1\nend\n")), std::nullopt);

    // A program without a readable name still holds the terminal, so it is called "a program"
    // instead of being dropped. A prompt, a vanished shell and cut-off output all give no value,
    // so this function alone cannot tell them apart.
    const std::vector<std::pair<std::string, std::optional<std::string>>> fronts{
        {"front\tvim\nend\n", "vim"},
        {"front\tmy\tprog\nend\n", "my\tprog"},
        {"front\t\nend\n", "a program"},
        {"front\nend\n", "a program"},
        {"prompt\nend\n", std::nullopt},
        {"gone\nend\n", std::nullopt},
        {"front\tvim\n", std::nullopt},  // cut off
        {"end\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : fronts) {
        EXPECT_EQ(scripts::foregroundAnswer(bytesOf(output)), expected) << output;
    }
}

TEST(RemoteHostingAnswers, PaneListings) {
    using Listing = std::map<std::string, std::vector<RemotePane>>;
    // The fields are session, pid, dead flag, exit status and signal. On a pane line they are
    // separated by single blanks, and an empty one still takes its place: in "ks-b 12 1  15" the
    // two blanks enclose an empty status, so 15 is the signal.
    const RemotePane living{"ks-a", 10, false, std::nullopt, std::nullopt};
    const RemotePane exited{"ks-a", 11, true, 3, std::nullopt};
    const RemotePane killed{"ks-b", 12, true, std::nullopt, "15"};
    // An empty listing and no value mean different things: "no-server" is a known state with no
    // panes, even if a pane line came before it, while a failed or absent state tells nothing
    // about what runs. A later state record without a word spoils an earlier "ok". The line "ks-a
    // 10 0 " is dropped because it has one blank, and so one field, too few.
    const std::vector<std::pair<std::string, std::optional<Listing>>> cases{
        {"state\tok\nend\n", Listing{}},
        {"state\tok\npane\tks-a 10 0  \npane\tks-a 11 1 3 \npane\tks-b 12 1  15\nend\n",
         Listing{{"ks-a", {living, exited}}, {"ks-b", {killed}}}},
        // Unreadable pane lines are dropped one by one.
        {"state\tok\npane\tks-a 10 0 \npane\tks-a x 0  \npane\tnospace\npane\tks-a 10 0  \nend\n",
         Listing{{"ks-a", {living}}}},
        {"pane\tks-a 10 0  \nstate\tno-server\nend\n", Listing{}},
        {"state\tfailed\tpermission denied\nend\n", std::nullopt},
        {"pane\tks-a 10 0  \nend\n", std::nullopt},  // no state
        {"state\tok\npane\tks-a 10 0  \n", std::nullopt},
        {"state\tok\nstate\nend\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(scripts::paneListing(bytesOf(output)), expected) << output;
    }
}

TEST(RemoteHostingAnswers, RemovalAnswers) {
    using Removal = scripts::RemovalAnswer;
    // Good and bad lines are mixed on purpose: the records with "x" or "nan" for a pid, and the
    // bound record with a fourth field, are left out without spoiling the rest of the answer.
    const std::optional<Removal> listed = scripts::removalAnswer(
        bytesOf("front\t77\tvim\nfront\t78\t\nfront\tx\tvim\nserver\tlisted\npane\t10\tshell\tks-a\tk1\n"
                "pane\t11\tconsole\tks-b\t\npane\t12\t\tks-c\tk\t2\npane\tnan\tagent\tks-d\t\n"
                "pane\t13\tshell\tks-e\tb64:Y2xhdWRlOng=\n"
                "bound\tabc\t99\nbound\tabc\t99\textra\nkept\ndeleted\nend\n"));
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->isAnotherMachine);
    EXPECT_EQ(listed->server, Removal::Server{Removal::Listed{}});
    EXPECT_EQ(listed->fronts, (std::vector<Removal::Front>{{77, "vim"}, {78, "a program"}}));
    // An empty role is read as agent, as for pid 12, and an empty key as no key, as for pid 11. A
    // key that holds a tab is joined again, and one marked "b64:" is decoded from Base64.
    EXPECT_EQ(listed->panes, (std::vector<Removal::Pane>{{10, ExecutionRole::shell, "ks-a", "k1"},
                                                         {11, ExecutionRole::console, "ks-b", std::nullopt},
                                                         {12, ExecutionRole::agent, "ks-c", "k\t2"},
                                                         // a key kept in the form no reader of tmux's answer misreads
                                                         {13, ExecutionRole::shell, "ks-e", "claude:x"}}));
    // The pane whose role was empty is counted here too, so a removal treats a pane of unstated
    // role as an agent instead of passing over it.
    EXPECT_EQ(listed->agents(), (std::vector<Removal::Pane>{{12, ExecutionRole::agent, "ks-c", "k\t2"}}));
    EXPECT_EQ(listed->bound, (std::vector<Removal::Bound>{{"abc", 99}}));
    EXPECT_TRUE(listed->deleted);

    // A server record without a state reads as unreadable with an empty reason. Reading it as no
    // server would claim that nothing runs there.
    EXPECT_EQ(scripts::removalAnswer(bytesOf("server\nend\n"))->server, Removal::Server{Removal::Unreadable{""}});
    EXPECT_EQ(scripts::removalAnswer(bytesOf("server\tunreadable\tno\ttmux\nend\n"))->server,
              Removal::Server{Removal::Unreadable{"no\ttmux"}});
    EXPECT_TRUE(scripts::removalAnswer(bytesOf("machine\tother\nend\n"))->isAnotherMachine);
    EXPECT_EQ(scripts::removalAnswer(bytesOf("server\tnone\n")), std::nullopt);
    EXPECT_EQ(scripts::removalAnswer({}), std::nullopt);
    // The token has to remain one word, so blanks in the start become underscores. A run of blanks
    // becomes a single one: "Mar  4", padded to two columns, gives "Mar_4".
    EXPECT_EQ(scripts::boundToken({42, "Tue Mar  4 10:00:00 2025"}), "42=Tue_Mar_4_10:00:00_2025");
    EXPECT_EQ(scripts::boundToken({42, "123456"}), "42=123456");
}

// What the removal reads of the report step: the held agents by their keys here (a pane without
// a key stands for its launch; a key the hosting lists already is not listed twice), the busy
// shells, and whether the machine was reached at all.
TEST(RemovalSurveyTests, HeldAgentsBusyShellsAndWhetherTheMachineWasReached) {
    const MachineID machine = MachineID::fromIdentity("linux:m:uid:1");
    const ExecutionID launched = ExecutionID::random();
    // Of the five panes, 10 gives the key claude:s1 and 14 repeats it. Pane 11 has no key, but its
    // session name carries the launch's id. Pane 12 is a shell, so its key does not count, and
    // pane 13 has neither a key nor a name with an id, so it adds nothing.
    const RemovalSurvey survey{scripts::removalAnswer(bytesOf(
        "front\t77\tvim\nserver\tlisted\npane\t10\tagent\tks-a\tclaude:s1\npane\t11\tagent\t" +
        TmuxServer::sessionName(launched) + "\t\npane\t12\tshell\tks-c\tclaude:s1\npane\t13\tagent\tks-d\t\n"
        "pane\t14\tagent\tks-e\tclaude:s1\nend\n"))};
    const SessionKey held = SessionKey::session(ProviderID::claude, "s1").qualified(machine);
    const SessionKey known = SessionKey::session(ProviderID::codex, "k").qualified(machine);
    EXPECT_TRUE(survey.reached());
    EXPECT_EQ(survey.heldSessions(machine), (std::vector<SessionKey>{held, SessionKey::launch(launched, machine)}));
    // The keys passed in keep their order and come first; only held keys not among them are
    // appended, here the one that stands for the launch.
    EXPECT_EQ(survey.withHeldSessions({held, known}, machine),
              (std::vector<SessionKey>{held, known, SessionKey::launch(launched, machine)}));
    // The names come from the front records alone: pid 77 belongs to none of the panes listed.
    EXPECT_EQ(survey.busyShells(), std::vector<std::string>{"vim"});

    // Three ways of not being reached: tmux could not be asked, another machine answered, or the
    // output stopped before "end".
    for (const char* unreached : {"server\tunreadable\tno tmux\nend\n", "machine\tother\nend\n", "server\tnone\n"}) {
        const RemovalSurvey notThere{scripts::removalAnswer(bytesOf(unreached))};
        EXPECT_FALSE(notThere.reached()) << unreached;
    }
    EXPECT_TRUE(RemovalSurvey{}.heldSessions(machine).empty());
    // The same "none" as in the last unreached case, now with its "end": having no server is a
    // proper answer, so the machine counts as reached.
    EXPECT_TRUE(RemovalSurvey{scripts::removalAnswer(bytesOf("server\tnone\nend\n"))}.reached());
}

TEST(RemoteHostingAnswers, Preparations) {
    using Preparation = scripts::Preparation;
    // The outer optional says whether the output was complete, the inner one holds the problem, if
    // there is one. A written or unchanged configuration is not enough: without a verify record
    // the preparation has a problem too.
    const std::vector<std::pair<std::string, std::optional<Preparation>>> cases{
        {"config\twritten\nverify\tok\nend\n", Preparation{std::nullopt}},
        {"config\tsame\nend\n", Preparation{"tmux said nothing about the round trip"}},
        {"verify\tfailed\t\nend\n", Preparation{"tmux could not start a session"}},
        {"verify\tfailed\nend\n", Preparation{"tmux could not start a session"}},
        {"verify\tfailed\ttmux did not report a session's pane\nend\n",
         Preparation{"tmux could not start a session: tmux did not report a session's pane"}},
        {"verify\tok\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(scripts::preparation(bytesOf(output)), expected) << output;
    }
    const std::string body = "set -g history-limit 1000\n";
    // The marker depends on the text alone, so a changed body shows in it. It starts with "#",
    // which makes it a comment line to tmux.
    EXPECT_EQ(scripts::marker(body), scripts::marker(body));
    EXPECT_NE(scripts::marker(body), scripts::marker(body + "set -g mouse on\n"));
    // The first 8 bytes of the empty text's well-known SHA-256.
    EXPECT_EQ(scripts::marker(""), "# kestrow-config e3b0c44298fc1c14");
}

TEST(RemoteExitTests, DeadPanesReadInThisComputersNumbering) {
    struct Case {
        std::optional<std::int32_t> status;
        std::optional<std::string> signal;
        RemoteSystem system;
        ExitStatus expected;
    };
    // Expected numbers are those of Linux. A number from Darwin is matched by its signal: 30 is
    // SIGUSR1 there and 10 here, and one with no counterpart becomes 0. Names are accepted with or
    // without "SIG" and in small letters. A signal of "0" or of blanks counts as none, so the exit
    // status decides.
    const std::vector<Case> cases{
        {std::nullopt, "10", RemoteSystem::linux, ExitStatus::signalled(10)},
        {std::nullopt, "30", RemoteSystem::darwin, ExitStatus::signalled(10)},  // Darwin's SIGUSR1
        {std::nullopt, "10", RemoteSystem::darwin, ExitStatus::signalled(7)},   // Darwin's SIGBUS
        {std::nullopt, "16", RemoteSystem::darwin, ExitStatus::signalled(23)},  // Darwin's SIGURG
        {std::nullopt, "32", RemoteSystem::darwin, ExitStatus::signalled(0)},   // none here
        {std::nullopt, " +15\t", RemoteSystem::linux, ExitStatus::signalled(15)},
        {std::nullopt, "SIGTERM", RemoteSystem::darwin, ExitStatus::signalled(15)},
        {std::nullopt, "usr1", RemoteSystem::darwin, ExitStatus::signalled(10)},  // a name is not translated
        {2, "0", RemoteSystem::linux, ExitStatus::exited(2)},
        {2, "   ", RemoteSystem::linux, ExitStatus::exited(2)},
        {std::nullopt, std::nullopt, RemoteSystem::linux, ExitStatus::unknown()},
        {7, std::nullopt, RemoteSystem::darwin, ExitStatus::exited(7)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteExit::status(c.status, c.signal, c.system), c.expected) << c.signal.value_or("-");
    }
}

TEST(RemoteAttachCommandTests, WordsAreQuotedForBothShells) {
    // Two shells read this line: the person's own, then the one on the machine, which gets the
    // words ssh joins. The backslash stops the first from putting its own home folder in place of
    // "~"; it removes the backslash, and the second shell expands the tilde there.
    EXPECT_EQ(RemoteAttachCommand::make("me@host", "/usr/bin/tmux", "/home/me/.cache/kestrow/abc/tmux.sock", "/home/me",
                                        "ks-1"),
              "ssh -t me@host /usr/bin/tmux -u -S \\~/.cache/kestrow/abc/tmux.sock attach -t ks-1");
    // The host is read by the local shell alone, so it is quoted once. "=ks" becomes '=ks' for the
    // shell there, and each of those quotes is then written as '\'' within the local pair. A path
    // outside the home folder has no tilde to gain.
    EXPECT_EQ(RemoteAttachCommand::make("my host", "/usr/bin/tmux", "/srv/rt/tmux.sock", "/home/me", "=ks"),
              "ssh -t 'my host' /usr/bin/tmux -u -S /srv/rt/tmux.sock attach -t ''\\''=ks'\\'''");
    // A rest with a blank after the home folder is quoted twice, whole.
    EXPECT_EQ(RemoteAttachCommand::remoteWord("/home/me/a b"), "''\\''/home/me/a b'\\'''");
    // A tilde inside quotes is not expanded by a shell, so a path that needs quotes is written out
    // in full.
    EXPECT_EQ(RemoteAttachCommand::make("h", "t", "/home/me/a b", "/home/me", "s"),
              "ssh -t h t -u -S ''\\''/home/me/a b'\\''' attach -t s");
    // Letters beyond ASCII count as plain. An empty word does not, because without quotes it would
    // vanish from the command line.
    EXPECT_TRUE(RemoteAttachCommand::isPlain("Ünïcode-ß_1"));
    EXPECT_FALSE(RemoteAttachCommand::isPlain("a'b"));
    EXPECT_FALSE(RemoteAttachCommand::isPlain(""));
}

TEST(RemoteAttachCommandTests, ViewerAndDirectSessionArguments) {
    SSHTransport transport{"/usr/bin/ssh", "host", "/c", {}};
    const RemoteHeldTmux tmux{"/usr/bin/tmux", "/rt/tmux.sock", "/rt/tmux.conf", "3.3a", false};
    // if-shell with -F tests the format itself instead of running a shell command. A dead pane
    // selects the empty command, so the viewer does not attach to it; a live one is attached by
    // its exact name, which the "=" asks for.
    const std::vector<std::string> viewer = transport.viewerArguments(tmux, "ks-1");
    EXPECT_EQ(viewer.back(), "exec '/usr/bin/tmux' '-u' '-S' '/rt/tmux.sock' 'if-shell' '-F' '-t' '=ks-1:' '#{pane_dead}' '' "
                             "'attach-session -t \"=ks-1\"'");
    // A viewer is an ordinary channel with ssh's own messages turned down: apart from the leading
    // log level, its arguments have to match those of channelArguments.
    std::vector<std::string> quiet{"-o", "LogLevel=ERROR"};
    std::ranges::copy(transport.channelArguments(viewer.back(), true), std::back_inserter(quiet));
    EXPECT_EQ(viewer, quiet);
    // A single quote in a path is refused by an exception, not escaped. A newline is refused in
    // the same way for a direct session below.
    EXPECT_THROW(transport.viewerArguments(RemoteHeldTmux{"/usr/bin/tmux", "/r't/tmux.sock", "/rt/tmux.conf", "3.3a", false}, "ks-1"),
                 RemoteQuoting::Refusal);

    // ControlMaster=no and ControlPath=none give the session a connection of its own. Three
    // unanswered probes 10 seconds apart end it after about 30 seconds. "-e none" lets a typed
    // tilde reach the program, and "--" keeps the host from being read as an option.
    EXPECT_EQ(transport.directSessionArguments("/rt/launches/x/run"),
              (std::vector<std::string>{"-o", "ControlMaster=no", "-o", "ControlPath=none", "-o",
                                        "ServerAliveInterval=10", "-o", "ServerAliveCountMax=3", "-o", "BatchMode=yes",
                                        "-o", "ConnectTimeout=15", "-t", "-e", "none", "--", "host",
                                        "exec '/bin/sh' '/rt/launches/x/run'"}));
    EXPECT_THROW(transport.directSessionArguments("/rt/a\nb/run"), RemoteQuoting::Refusal);
}

TEST(RemoteHostedListingTests, WhatAListingAccountsFor) {
    // What makes a session ours is an execution id after "ks-"; the lookalike below shares the
    // prefix and nothing more.
    const RemoteHostedSession ours{"ks-" + ExecutionID::random().text(), 1, false, std::nullopt, std::nullopt,
                                   std::nullopt, {}};
    const RemoteHostedSession lookalike{"ks-scratch", 2, false, std::nullopt, std::nullopt, std::nullopt, {}};
    const std::string roundTrip = "tmux there failed its round trip, and holds sessions of Moorwick's it cannot adopt";
    struct Case {
        RemoteHostedListing listing;
        bool holdsInTmux;
        std::optional<std::string> shortfall;  // none: lists completely
    };
    // A session of ours is a shortfall when tmux there cannot hold sessions, while a lookalike is
    // not. A missing tmux leaves nothing to list, so that listing is complete. For other failures
    // the stated reason is passed on, or a general sentence if there is none.
    const std::vector<Case> cases{
        {{true, std::nullopt, {ours}, false}, true, std::nullopt},
        {{true, std::nullopt, {lookalike}, false}, false, std::nullopt},
        {{true, std::nullopt, {lookalike, ours}, false}, false, roundTrip},
        {{false, "tmux is not there", {}, true}, false, std::nullopt},
        {{false, "it timed out", {}, false}, true, "it timed out"},
        {{false, std::nullopt, {}, false}, true, "Moorwick's sessions there could not be listed"},
    };
    for (const Case& c : cases) {
        // Both functions must agree: a listing is complete exactly when there is no shortfall to
        // tell.
        EXPECT_EQ(c.listing.listsCompletely(c.holdsInTmux), !c.shortfall);
        EXPECT_EQ(c.listing.shortfallOver(c.holdsInTmux), c.shortfall);
    }
    RemoteConnectReport report;
    report.hostedState = {RemoteConnectReport::HostedState::Kind::noTmux, ""};
    EXPECT_EQ(RemoteHostedListing::of(report), (RemoteHostedListing{false, "tmux is not there", {}, true}));
    // No server differs from no tmux: the listing succeeded and is empty, whereas without tmux it
    // failed for a reason that still leaves nothing out.
    report.hostedState = {RemoteConnectReport::HostedState::Kind::noServer, ""};
    EXPECT_EQ(RemoteHostedListing::of(report), (RemoteHostedListing{true, std::nullopt, {}, false}));
}

TEST(RemoteHostedListingTests, ThePersonsTmuxByVersionAndTemporaryFolder) {
    struct Case {
        std::string version;
        std::optional<std::string> temporaryDirectory;
        bool usable;
    };
    // The letter after the number counts: 3.2 is too old and 3.2a is enough. The text must start
    // with "tmux ", and a temporary folder with a newline or a single quote makes this tmux
    // unusable.
    const std::vector<Case> cases{
        {"tmux 3.2", std::nullopt, false},  {"tmux 2.9a", std::nullopt, false}, {"tmux 3.2a", std::nullopt, true},
        {"tmux 3.3a", "/run/t", true},      {"tmux 4.0", "", true},             {"tmux 3.3a", "/run/a\nb", false},
        {"tmux 3.3a", "/it's", false},      {"3.3a", std::nullopt, false},
    };
    for (const Case& c : cases) {
        RemoteConnectReport report;
        report.toolPaths["tmux"] = "/usr/bin/tmux";
        report.tmuxVersion = c.version;
        if (c.temporaryDirectory) report.environment["TMUX_TMPDIR"] = *c.temporaryDirectory;
        const std::optional<RemotePersonsTmux> persons = RemotePersonsTmux::of(report);
        ASSERT_EQ(persons.has_value(), c.usable) << c.version << " " << c.temporaryDirectory.value_or("-");
        if (!persons) continue;
        // The version is kept without the five characters of "tmux ", so "tmux 3.3a" becomes
        // "3.3a".
        EXPECT_EQ(persons->version, c.version.substr(5));
        // An empty TMUX_TMPDIR is treated as if it were not set.
        EXPECT_EQ(persons->temporaryDirectory,
                  c.temporaryDirectory && !c.temporaryDirectory->empty() ? c.temporaryDirectory : std::nullopt);
    }
    RemoteConnectReport quoted;
    // The path of the program is held to the same rule as the folder: a single quote in it rules
    // this tmux out.
    quoted.toolPaths["tmux"] = "/opt/it's/tmux";
    quoted.tmuxVersion = "tmux 3.4";
    EXPECT_EQ(RemotePersonsTmux::of(quoted), std::nullopt);
}

}  // namespace
}  // namespace kestrow
