/*
 * Checks the text of the tmux configuration and the preparation that picks a usable tmux, mostly
 * by running the real program on sockets in temporary folders. The fixture hands the preparation
 * one runner and inspects the result through another, so the recorded runs can be counted. A test
 * that may start a server lists its socket, and the teardown kills what is listed. Whether
 * preparation succeeds or fails, its probe session must be gone afterwards, while a session that
 * an earlier server held must remain.
 */
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kestrow {
namespace {

using ::testing::HasSubstr;
using testing::PrivateTmuxServer;
using testing::RecordingRunner;
using testing::TempDir;

using testing::fileText;

// Splits at line feeds and drops them; the one that ends the text adds no empty line, so "a\nb\n"
// gives "a" and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(TmuxConfiguration, TheTextKeepsEverySettingOnItsLine) {
    const std::string& text = TmuxServer::configurationText();
    // This has to hold before the split, because linesOf finds the end of each line by its line
    // feed.
    ASSERT_TRUE(text.ends_with("\n"));
    std::vector<std::string> lines = linesOf(text);
    // The table below counts lines from 1 and reaches 37, read as lines[36], so a shorter text
    // must stop the test here.
    ASSERT_EQ(lines.size(), 37u);
    const std::vector<std::pair<std::size_t, std::string>> settings{
        {1, "# Written by Moorwick at every launch. Not a user file: edits are lost."},
        {5, "set -gq status off"},
        {7, "set -sq escape-time 10"},
        {8, "set -gq prefix None"},
        {9, "set -gq prefix2 None"},
        {11, "set -gq extended-keys always"},
        {12, "set -gq extended-keys-format csi-u"},
        {13, "set -gq focus-events on"},
        {14, "set -gq history-limit 50000"},
        {17, "set -gq remain-on-exit on"},
        {18, "set -gq remain-on-exit-format \"\""},
        {25, "set -gq set-clipboard external"},
        {26, "set -gq allow-passthrough on"},
        {31, "set -gq terminal-features[100] 'xterm-256color:RGB:sync:extkeys:clipboard:focus:title:hyperlinks'"},
        {33, "set -gq terminal-overrides[100] 'xterm-256color:Sync=\\E[?2026%?%p1%{1}%-%tl%eh%;'"},
        {35, "set -gq mouse off"},
        {37, "set -gq copy-mode-position-format \"\""},
    };
    for (const auto& [number, line] : settings) {
        EXPECT_EQ(lines[number - 1], line) << "line " << number;
    }
    // Lines outside the table are checked for their form only. The q flag keeps tmux quiet about
    // an option it does not know, so a setting without it fails here, as does an empty line.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_TRUE(lines[index].starts_with("# ") || lines[index].starts_with("set -gq ") ||
                    lines[index].starts_with("set -sq "))
            << "line " << index + 1;
    }

    EXPECT_EQ(TmuxServer::configurationText(std::nullopt), text);
    // Naming a terminal only appends lines, so the numbers in the table above hold for this text
    // too.
    std::string withTerminal = TmuxServer::configurationText(std::string("tmux-256color"));
    EXPECT_TRUE(withTerminal.starts_with(text));
    EXPECT_EQ(withTerminal.substr(text.size()),
              "# The panes' terminal, where its terminfo entry is there: some older tmux default to `screen`.\n"
              "set -gq default-terminal tmux-256color\n");
}

TEST(TmuxConfiguration, TmuxLoadsTheTextWithoutComplaint) {
    PrivateTmuxServer tmux;
    tmux.server().createSession("ks-c", tmux.folder().path(), {"/bin/sleep", "30"}, {}, 80, 24);
    EXPECT_EQ(tmux.format("=ks-c:", "#{status} #{remain-on-exit} #{history-limit} #{mouse} #{prefix}"),
              "off on 50000 0 None");
    // The option is set with -s, so it is read from the server's options instead of a session's.
    EXPECT_EQ(tmux.tmux({"show-options", "-s", "-v", "escape-time"}), "10\n");
    // A running server re-reads a rewritten file.
    tmux.tmux({"set", "-g", "history-limit", "7"});
    // The limit was just set to 7, so the 50000 read next can only come from this call, not from
    // the server's start.
    tmux.server().writeConfiguration();
    EXPECT_EQ(tmux.tmux({"show-options", "-g", "-v", "history-limit"}), "50000\n");
}

class TmuxPreparation : public ::testing::Test {
protected:
    // Without a bundled path, the folders of the PATH given to prepare are the only source of a
    // tmux.
    CoreConfiguration configurationUnder(const std::filesystem::path& applicationSupport,
                                         std::optional<std::filesystem::path> bundled = std::nullopt) {
        CoreConfiguration configuration = CoreConfiguration::standard(applicationSupport, std::nullopt);
        configuration.setBundledTmuxURL(std::move(bundled));
        return configuration;
    }

    // Joins the folders with colons, so "/a" and "/b" give "/a:/b". The first gets no colon before
    // it, since an empty PATH entry stands for the current folder.
    Command::Environment pathOf(const std::vector<std::filesystem::path>& folders) {
        std::string path;
        for (const auto& folder : folders) {
            path += (path.empty() ? "" : ":") + folder.string();
        }
        return {{"PATH", path}};
    }

    // Runs while the temporary folder still exists, so the sockets can still be reached. The exit
    // status is not looked at, because a server may have ended with its last session, and an
    // exception from one run does not keep the remaining servers from being killed.
    void TearDown() override {
        for (const auto& socket : sockets) {
            Command kill;
            kill.executable = testing::tmuxOnPath();
            kill.arguments = {"-S", socket.string(), "kill-server"};
            kill.timeout = std::chrono::seconds(5);
            try {
                runner->run(kill);
            } catch (const std::exception&) {
            }
        }
    }

    // A server an earlier run left: one session of its own and a setting the new file changes.
    void startEarlierServer(const CoreConfiguration& configuration) {
        // Listed before the server starts, so the teardown covers it even if a later step fails.
        sockets.push_back(configuration.tmuxSocketURL());
        // The path is made relative because the folder's write takes names below itself. The limit
        // of 7 differs from the generated 50000, which lets a test tell whether the running server
        // took the new file.
        folder.write(configuration.tmuxConfigurationURL().lexically_relative(folder.path()).string(), "set -g history-limit 7\n");
        onServer(configuration, {"new-session", "-d", "-s", "earlier", "--", "/bin/sleep", "300"});
    }

    // Runs the real tmux on the configuration's server, past the recorder.
    std::string onServer(const CoreConfiguration& configuration, const std::vector<std::string>& arguments) {
        TmuxServer server(testing::tmuxOnPath(), configuration.tmuxSocketURL(), configuration.tmuxConfigurationURL(), direct);
        const CommandResult result = server.run(arguments);
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(result.exitStatus, 0) << result.errorText();
        return result.outputText();
    }

    // The sessions the server holds once it has settled (none when it went with the probe).
    std::vector<std::string> sessionsLeft(const CoreConfiguration& configuration) {
        TmuxServer server(testing::tmuxOnPath(), configuration.tmuxSocketURL(), configuration.tmuxConfigurationURL(), direct);
        TmuxServer::Listing listing;
        // A server that is just going away may give an incomplete listing, so it is asked again
        // until the answer is complete; an empty result then means no sessions, not an unanswered
        // question.
        EXPECT_TRUE(testing::eventually([&] {
            listing = server.panes();
            return listing.isComplete;
        })) << listing.reason;
        std::vector<std::string> names;
        // Adds one name for each pane, so a session with two panes would appear twice; the
        // sessions made here have one.
        for (const TmuxServer::Pane& pane : listing.panes) names.push_back(pane.session);
        return names;
    }

    // A tmux that runs the real one with some words of its run changed and its output filtered:
    // `branches` are a shell case's branches over the two words before each word ("$p2 $p1"),
    // setting the word `w` in its place; `filter` is the stage its standard output passes.
    std::filesystem::path alteredTmux(const std::string& branches, const std::string& filter = "cat") {
        // The loop runs over the original words while shift and set rotate each one, changed or
        // not, to the end, so the order is kept. With the branch for "-x" setting w=0, the words
        // "-x 80" become "-x 0"; p1 and p2 remember the original words, not the replacements. The
        // output is captured before it is filtered, so the script exits with tmux's status and not
        // the filter's.
        return testing::writeScript(folder, "altered/tmux",
                                    "p2=; p1=\n"
                                    "for a in \"$@\"; do\n"
                                    "  shift; w=$a\n"
                                    "  case \"$p2 $p1\" in\n" +
                                        branches +
                                        "\n  esac\n"
                                        "  set -- \"$@\" \"$w\"; p2=$p1; p1=$a\n"
                                        "done\n"
                                        "out=$(" +
                                        testing::tmuxOnPath().string() +
                                        " \"$@\"); status=$?\n"
                                        "[ -n \"$out\" ] && printf '%s\\n' \"$out\" | " +
                                        filter + "\nexit $status");
    }

    TempDir folder{"kt"};
    // Given to prepare, so its record holds the runs that tests count.
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    // Carries the tests' own commands to the server, which therefore never show up in the counts
    // taken from runner.
    std::shared_ptr<RecordingRunner> direct = std::make_shared<RecordingRunner>();
    SystemFileSystem fileSystem;
    std::vector<std::filesystem::path> sockets;
};

TEST_F(TmuxPreparation, NoTmuxAnywhere) {
    std::filesystem::path emptyFolder = folder.makeFolder("bin");
    // A bundled path is configured, but no file is made there, and the only PATH folder is empty.
    CoreConfiguration configuration = configurationUnder(folder / "data", folder / "bundle/tmux");

    TmuxServer::Availability availability = TmuxServer::prepare(pathOf({emptyFolder}), configuration, fileSystem, runner);

    EXPECT_FALSE(availability.isAvailable());
    EXPECT_EQ(availability.reason, "tmux is not installed, so sessions end when Moorwick quits");
    EXPECT_FALSE(std::filesystem::exists(configuration.tmuxConfigurationURL()));
    EXPECT_TRUE(runner->invocations().empty());
}

TEST_F(TmuxPreparation, TheBundledTmuxAlsoOnThePathIsTriedOnceAndTheProbeIsGone) {
    std::filesystem::path tmux = testing::tmuxOnPath();
    CoreConfiguration configuration = configurationUnder(folder / "data", tmux);
    sockets.push_back(configuration.tmuxSocketURL());
    // Leaves different content in place, so the comparison below shows that the file is
    // overwritten and not kept.
    folder.write("data/Kestrow/tmux.conf", "set -g status on # the person's own edit\n");

    TmuxServer::Availability availability =
        TmuxServer::prepare(pathOf({tmux.parent_path()}), configuration, fileSystem, runner);

    ASSERT_TRUE(availability.isAvailable()) << availability.reason;
    EXPECT_EQ(availability.server->executable(), tmux);
    EXPECT_EQ(availability.server->socket(), configuration.tmuxSocketURL());
    EXPECT_EQ(fileText(configuration.tmuxConfigurationURL()), TmuxServer::configurationText());
    std::vector<std::vector<std::string>> created = runner->invocationsOf("new-session");
    ASSERT_EQ(created.size(), 1u);
    // Word 3 is the session's name, after new-session, -d and -s. "kscheck-" has 8 characters and
    // 8 more follow, which makes the 16 checked next.
    EXPECT_TRUE(created[0][3].starts_with("kscheck-"));
    EXPECT_EQ(created[0][3].size(), 16u);
    EXPECT_THAT(created[0], ::testing::Contains(::testing::StartsWith("KESTROW_CHECK=")));
    // One tmux run made, read and removed the probe, on a server it started.
    EXPECT_EQ(runner->invocations().size(), 1u);
    EXPECT_TRUE(sessionsLeft(configuration).empty());
}

TEST_F(TmuxPreparation, AServerLeftRunningTakesTheNewConfigurationInTheProbesRun) {
    std::filesystem::path tmux = testing::tmuxOnPath();
    // tmux reads the path it sources as a glob pattern: a folder named like one is still its own.
    for (const std::string data : {"data", "da ta [1]*?\\"}) {
        SCOPED_TRACE(data);
        CoreConfiguration configuration = configurationUnder(folder / data);
        startEarlierServer(configuration);
        // The second pass would otherwise also count the run that prepare made in the first.
        runner->clear();

        TmuxServer::Availability availability =
            TmuxServer::prepare(pathOf({tmux.parent_path()}), configuration, fileSystem, runner);

        ASSERT_TRUE(availability.isAvailable()) << availability.reason;
        EXPECT_EQ(runner->invocations().size(), 1u);
        // tmux reads its -f file only when a server starts, so this one had to be told to source
        // the new text.
        EXPECT_EQ(onServer(configuration, {"show-options", "-g", "-v", "history-limit"}), "50000\n");
        EXPECT_EQ(sessionsLeft(configuration), std::vector<std::string>{"earlier"});
        // And so does a rewrite while it runs.
        onServer(configuration, {"set", "-g", "history-limit", "7"});
        availability.server->writeConfiguration();
        EXPECT_EQ(onServer(configuration, {"show-options", "-g", "-v", "history-limit"}), "50000\n");
    }
}

TEST_F(TmuxPreparation, AConfigurationTmuxComplainsAboutStopsNoProbe) {
    // The script below appends to "$5" because the words of a run begin with -u, -S, the socket,
    // -f and the configuration's path, which makes that path the fifth.
    std::filesystem::path tmux = testing::tmuxOnPath();
    // The file gains a line this tmux refuses, after the settings: read by a new server as it
    // starts, sourced by one left running.
    std::filesystem::path complaining =
        testing::writeScript(folder, "bin/tmux", "printf 'set -g no-such-option on\\n' >> \"$5\"\nexec " + tmux.string() + " \"$@\"");
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a server left running" : "no server yet");
        // Each pass has its own folder and so its own socket; a server from the first cannot be
        // met in the second.
        CoreConfiguration configuration = configurationUnder(folder / (earlier ? "running" : "new"));
        // Needed in both passes, since prepare itself starts the server when no earlier one runs.
        sockets.push_back(configuration.tmuxSocketURL());
        if (earlier) startEarlierServer(configuration);

        TmuxServer::Availability availability =
            TmuxServer::prepare(pathOf({complaining.parent_path()}), configuration, fileSystem, runner);

        ASSERT_TRUE(availability.isAvailable()) << availability.reason;
        // Without an earlier session the server ends with the probe, so there is none left to ask
        // for its options.
        if (earlier) {
            EXPECT_EQ(onServer(configuration, {"show-options", "-g", "-v", "history-limit"}), "50000\n");
        }
        EXPECT_EQ(sessionsLeft(configuration), earlier ? std::vector<std::string>{"earlier"} : std::vector<std::string>{});
    }
}

TEST_F(TmuxPreparation, ABundledTmuxThatFailsTheProbeGivesWayToTheOneOnThePath) {
    std::filesystem::path tmux = testing::tmuxOnPath();
    std::filesystem::path broken = testing::writeScript(folder, "bundle/tmux", "echo 'server exited unexpectedly' >&2; exit 1");
    CoreConfiguration configuration = configurationUnder(folder / "data", broken);
    sockets.push_back(configuration.tmuxSocketURL());

    TmuxServer::Availability availability =
        TmuxServer::prepare(pathOf({tmux.parent_path()}), configuration, fileSystem, runner);

    ASSERT_TRUE(availability.isAvailable()) << availability.reason;
    EXPECT_EQ(availability.server->executable(), tmux);
}

TEST_F(TmuxPreparation, OnlyTheLastCandidatesReasonIsReported) {
    std::filesystem::path broken = testing::writeScript(folder, "bin/tmux", "echo 'no luck' >&2; exit 1");
    CoreConfiguration configuration = configurationUnder(folder / "data");

    TmuxServer::Availability availability =
        TmuxServer::prepare(pathOf({broken.parent_path()}), configuration, fileSystem, runner);

    // The reason is the script's standard error without its line feed, behind a fixed prefix.
    EXPECT_EQ(availability.reason, "tmux could not start a session: no luck");
}

// Each way the probe can fail, made by the real tmux, on a server that is not running yet and on
// one left running: the reason is told, the probe is gone and the earlier session stays.
TEST_F(TmuxPreparation, EveryFailureIsToldAndLeavesNoProbe) {
    // A socket path below a regular file fails with "Not a directory", which tmux's caller does
    // not take to mean that no server is running, so the failure is told as an unreachable tmux.
    const std::filesystem::path notAFolder = folder.write("not-a-folder", "");
    struct Case {
        std::string name;
        std::string branches;
        std::string filter;
        std::string reason;
    };
    // Each case spoils one step of the probe. A width of 0 is refused by tmux itself;
    // "w==kscheck-gone" assigns "=kscheck-gone", an exact target that matches no session; the sed
    // filter changes the marker's value in the answer while the words stay as they were.
    const std::vector<Case> cases{
        {"refused", "*' -x') w=0 ;;", "cat", "tmux could not start a session: width too small"},
        {"unreachable", "*' -S') w=" + (notAFolder / "tmux.sock").string() + " ;;", "cat",
         "tmux could not start a session: tmux could not be reached: error connecting to " +
             (notAFolder / "tmux.sock").string() + " (Not a directory)"},
        {"environment not reported", "'show-environment -t') w==kscheck-gone ;;", "cat",
         "tmux did not report a session's environment"},
        {"environment not kept", "", "sed 's/^KESTROW_CHECK=.*/KESTROW_CHECK=else/'",
         "tmux did not keep a session's environment"},
        {"pane not reported", "'-s -t') w==kscheck-gone ;;", "cat", "tmux did not report a session's pane"},
    };
    // Counts across both loops, so the ten passes use home0 to home9 and never share a socket.
    int home = 0;
    for (const Case& each : cases) {
        const std::filesystem::path altered = alteredTmux(each.branches, each.filter);
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(each.name + (earlier ? ", a server left running" : ", no server yet"));
            CoreConfiguration configuration = configurationUnder(folder / ("home" + std::to_string(home++)));
            sockets.push_back(configuration.tmuxSocketURL());
            if (earlier) startEarlierServer(configuration);

            TmuxServer::Availability availability =
                TmuxServer::prepare(pathOf({altered.parent_path()}), configuration, fileSystem, runner);

            EXPECT_EQ(availability.reason, each.reason);
            EXPECT_EQ(sessionsLeft(configuration), earlier ? std::vector<std::string>{"earlier"} : std::vector<std::string>{});
        }
    }
}

TEST_F(TmuxPreparation, AProbeMadeByATmuxThatThenStopsAnsweringIsRemoved) {
    // Runs without show-environment go straight to the real tmux, so the probe can still be
    // removed. In the probe's run, n counts the words before the first ";" and the second loop
    // keeps just those: for "a b ; c", n is 2 and "a b" remains. The session is therefore made,
    // but the chained commands that would read and remove it are not run.
    std::filesystem::path tmux = testing::tmuxOnPath();
    // The probe's run makes the session, then hangs past the time-out; other runs pass.
    std::filesystem::path hanging = testing::writeScript(
        folder, "bin/tmux",
        "case \"$*\" in *show-environment*) ;; *) exec " + tmux.string() +
            " \"$@\" ;; esac\n"
            "n=0; for a in \"$@\"; do [ \"$a\" = ';' ] && break; n=$((n + 1)); done\n"
            "i=0; for a in \"$@\"; do shift; [ $i -lt $n ] && set -- \"$@\" \"$a\"; i=$((i + 1)); done\n" +
            tmux.string() + " \"$@\"\nexec sleep 30");
    CoreConfiguration configuration = configurationUnder(folder / "data");
    startEarlierServer(configuration);

    TmuxServer::Availability availability =
        TmuxServer::prepare(pathOf({hanging.parent_path()}), configuration, fileSystem, runner);

    EXPECT_THAT(availability.reason, ::testing::StartsWith("tmux could not start a session: tmux could not be reached: "));
    EXPECT_EQ(sessionsLeft(configuration), std::vector<std::string>{"earlier"});
}

TEST_F(TmuxPreparation, TheSocketPathLimitIsLinuxs) {
    std::filesystem::path tmux = testing::tmuxOnPath();
    // "<application support>/Kestrow/tmux.sock": pad the application-support folder to the length.
    auto configurationWithSocketOf = [&](std::size_t bytes, const std::string& tag) {
        std::string base = (folder / tag).string() + "/";
        // Measures what is appended to the support folder by trying a folder of one letter, hence
        // the 1 taken off. "/Kestrow/tmux.sock" is 18 bytes, so a base of 20 bytes and a wanted
        // length of 107 leave 69 letters of padding. The base has to be short enough for this, as
        // the subtraction is unsigned.
        std::size_t added = configurationUnder(base + "x").tmuxSocketURL().string().size() - base.size() - 1;
        std::filesystem::path support = base + std::string(bytes - base.size() - added, 'x');
        CoreConfiguration configuration = configurationUnder(support);
        EXPECT_EQ(configuration.tmuxSocketURL().string().size(), bytes);
        return configuration;
    };

    // Linux keeps a socket's path in 108 bytes including the closing null, so 107 is the longest
    // that fits and 108 is one too many.
    CoreConfiguration fits = configurationWithSocketOf(107, "a");
    sockets.push_back(fits.tmuxSocketURL());
    TmuxServer::Availability accepted = TmuxServer::prepare(pathOf({tmux.parent_path()}), fits, fileSystem, runner);
    EXPECT_TRUE(accepted.isAvailable()) << accepted.reason;

    CoreConfiguration tooLong = configurationWithSocketOf(108, "b");
    TmuxServer::Availability refused = TmuxServer::prepare(pathOf({tmux.parent_path()}), tooLong, fileSystem, runner);
    EXPECT_EQ(refused.reason, "The tmux socket path is too long for Linux: " + tooLong.tmuxSocketURL().string());
    // The length is checked before anything is written, so a refusal leaves no configuration
    // behind.
    EXPECT_FALSE(std::filesystem::exists(tooLong.tmuxConfigurationURL()));
}

TEST_F(TmuxPreparation, AConfigurationThatCannotBeWrittenEndsThePreparation) {
    std::filesystem::path tmux = testing::tmuxOnPath();
    folder.write("data", "a file where the folder should be");
    CoreConfiguration configuration = configurationUnder(folder / "data");

    TmuxServer::Availability availability =
        TmuxServer::prepare(pathOf({tmux.parent_path()}), configuration, fileSystem, runner);

    // Only the prefix is compared, because the rest depends on the error met while writing.
    EXPECT_THAT(availability.reason, ::testing::StartsWith("Could not write the tmux configuration: "));
    // The file has to be in place before a session is tried, so no probe is started.
    EXPECT_TRUE(runner->invocationsOf("new-session").empty());
}

}  // namespace
}  // namespace kestrow
