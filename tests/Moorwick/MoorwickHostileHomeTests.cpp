#include "tests/Moorwick/MoorwickFixtureHome.h"

#include "KestrowCore/Store/DatabaseConnection.h"
#include "tests/support/SmallDisk.h"

#include <utime.h>

namespace kestrow::testing {
namespace {

// The real program over a home that an unlucky day or a hostile file made: special files among
// the agents' transcripts, transcripts that arrive with old times, prompts that are no valid
// UTF-8, an agent folder that is not all there.
class MoorwickHostileHomeTests : public MoorwickFixtureHomeTests {
protected:
    // How soon indexing goes on once what held it back has gone: a retry's wait and one pass of
    // the program under the sanitizers, on a loaded machine; the next safety pass would be a
    // minute on.
    static constexpr std::chrono::milliseconds goesOnWithin = 15s;
    std::string listedCount() { return query("SELECT count(*) FROM sessions WHERE listed = 1"); }
    // A Claude Code transcript of one prompt, as the agent writes it for a folder of the home.
    fs::path writeClaudeTranscript(const std::string& folder, const std::string& id, const std::string& prompt) {
        fs::create_directories(home / folder);
        const fs::path transcript = claudeTranscript(folder, id);
        fs::create_directories(transcript.parent_path());
        const std::string cwd = (home / folder).string();
        std::ofstream(transcript) << R"({"type":"user","entrypoint":"cli","cwd":")" << cwd << R"(","sessionId":")" << id
                                  << R"(","message":{"role":"user","content":")" << prompt
                                  << R"("},"timestamp":"2026-01-12T09:00:00Z"})" "\n";
        return transcript;
    }
    fs::path claudeTranscript(const std::string& folder, const std::string& id) const {
        std::string projectName = (home / folder).string();
        for (char& character : projectName) {
            if (!std::isalnum(static_cast<unsigned char>(character))) character = '-';
        }
        return home / ".claude" / "projects" / projectName / (id + ".jsonl");
    }
    // A Codex rollout of one prompt, in the day folder its date names.
    fs::path writeCodexRollout(const std::string& id, const std::string& prompt) {
        const fs::path folder = home / ".codex" / "sessions" / "2026" / "01" / "11";
        fs::create_directories(folder);
        fs::create_directories(home / "work" / "codex");
        const fs::path rollout = folder / ("rollout-2026-01-11T08-00-00-" + id + ".jsonl");
        std::ofstream(rollout) << R"({"timestamp":"2026-01-11T08:00:00.000Z","type":"session_meta","payload":{"id":")" << id
                               << R"(","timestamp":"2026-01-11T08:00:00.000Z","cwd":")" << (home / "work" / "codex").string()
                               << R"(","cli_version":"0.40.0","source":"cli"}})" "\n"
                               << R"({"timestamp":"2026-01-11T08:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":")"
                               << prompt << R"(","attachments":[]}})" "\n";
        return rollout;
    }
    static void setModified(const fs::path& file, std::time_t at) {
        const utimbuf times{at, at};
        ASSERT_EQ(::utime(file.c_str(), &times), 0) << file;
    }
    // Starts the program and waits for its first index pass to settle; the window, empty on failure.
    std::string startIndexed(std::optional<Child>& moorwick, const fs::path& log) {
        fs::remove(log);
        moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
        return windowOnceIndexed(*moorwick, log);
    }
    void quit(std::optional<Child>& moorwick, const fs::path& log) {
        moorwick->signal(SIGTERM);
        EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(log);
        moorwick.reset();
    }
};

// A FIFO named like a transcript, under either agent's folder, has no writer: no reader may wait
// on it. The first pass settles with every session listed, and indexing goes on afterwards. A
// prompt holding a stray byte, a cut multibyte sequence or a lone surrogate escape lists its
// session all the same, the bytes shown as U+FFFD.
TEST_F(MoorwickHostileHomeTests, SpecialFilesBlockNoIndexingAndIllFormedPromptsStillList) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path codexFifo = writeCodexRollout("7a1e2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b", "unused");
    fs::remove(codexFifo);
    ASSERT_EQ(::mkfifo(codexFifo.c_str(), 0600), 0);
    const fs::path claudeFifo = claudeTranscript("work/app", "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b");
    ASSERT_EQ(::mkfifo(claudeFifo.c_str(), 0600), 0);
    const std::string replacement = "\xEF\xBF\xBD";
    struct IllFormed {
        std::string id;
        std::string written;
        std::string shown;
    };
    const std::vector<IllFormed> illFormed{
        {"11111111-2222-4333-8444-555555555555", "stray \xff byte", "stray " + replacement + " byte"},
        {"21111111-2222-4333-8444-555555555555", "cut \xE2\x82", "cut " + replacement},
        {"31111111-2222-4333-8444-555555555555", "lone \\ud800 half", "lone " + replacement + " half"},
    };
    for (const IllFormed& prompt : illFormed) writeClaudeTranscript("work/odd", prompt.id, prompt.written);

    const fs::path log = output / "moorwick-hostile-files.log";
    std::optional<Child> moorwick;
    const std::string window = startIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return listedCount() == "5"; }, 30s))
        << listedCount() << " listed\n" << query("SELECT provider_session_id, listed, first_query FROM sessions") << textOf(log);
    for (const IllFormed& prompt : illFormed) {
        SCOPED_TRACE(prompt.id);
        EXPECT_EQ(query("SELECT listed || '|' || first_query FROM sessions WHERE provider_session_id = '" + prompt.id + "'"),
                  "1|" + prompt.shown);
    }
    shoot(window, "moorwick-hostile-files");

    // Indexing goes on: a conversation begun now is listed.
    writeClaudeTranscript("work/later", "41111111-2222-4333-8444-555555555555", "Begun after the start");
    EXPECT_TRUE(waitForProgram([&] { return listedCount() == "6"; }, 60s)) << listedCount() << " listed\n" << textOf(log);
    quit(moorwick, log);
}

// Another program holding the database's write lock holds indexing back: the sidebar's note
// says so while it lasts, and once it commits the conversation begun meanwhile is listed.
TEST_F(MoorwickHostileHomeTests, AnotherProgramsWriteLockIsSaidInTheSidebarWhileItLasts) {
    writeTwoFolderHome("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d");
    const fs::path log = output / "moorwick-locked-database.log";
    std::optional<Child> moorwick;
    const std::string window = startIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    const std::string before = listedCount();

    DatabaseConnection holder((support() / "kestrow.sqlite").string(), DatabaseConnection::Role::writer,
                              DatabaseConfiguration{});
    holder.beginTransaction(true);
    holder.execute("INSERT INTO ui_state (key, json) VALUES ('held', '{}')");
    writeClaudeTranscript("work/later", "41111111-2222-4333-8444-555555555555", "Begun while another program writes");
    ASSERT_TRUE(logged(log, "indexing is held back: the database is in use by another program")) << textOf(log);
    shoot(window, "moorwick-locked-database-note");

    // Within seconds of the lock going, not at the next safety pass a minute on.
    holder.commit();
    EXPECT_TRUE(logged(log, "indexing goes on", goesOnWithin)) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return listedCount() == std::to_string(std::stoi(before) + 1); }, goesOnWithin))
        << listedCount() << " listed\n" << textOf(log);
    quit(moorwick, log);
}

// Sessions stored by an earlier run are listed while another program's lock holds the first
// indexing back, and a lock that keeps the file from being read at all is told in words. A held
// write transaction (BEGIN IMMEDIATE, or BEGIN EXCLUSIVE, which is the same lock on a database in
// WAL mode) taken while the program starts leaves the file readable: the 1,000 stored sessions
// are listed under the lock note. An exclusive locking mode cannot be taken while the program has
// the file open; taken before it starts, it keeps the file from being opened, and start-up says so.
TEST_F(MoorwickHostileHomeTests, StoredSessionsAreListedWhileAnotherProgramsLockHoldsTheFirstIndexingBack) {
    std::vector<FixtureHome::Conversation> conversations;
    for (int number = 0; number < 1000; ++number) {
        char id[37];
        std::snprintf(id, sizeof id, "%08x-1111-4222-8333-%012x", number, number);
        conversations.push_back({"work/project-" + std::to_string(number % 10), id, "Stored prompt " + std::to_string(number),
                                 "An answer.", "2026-01-10T10:00:00Z"});
    }
    FixtureHome::write(home.path(), conversations);
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    {
        const fs::path log = output / "moorwick-stored-before-lock.log";
        std::optional<Child> moorwick;
        ASSERT_FALSE(startIndexed(moorwick, log).empty()) << textOf(log);
        ASSERT_EQ(listedCount(), "1000") << textOf(log);
        quit(moorwick, log);
    }
    // Enough for the first indexing to be writing when the lock comes.
    for (int number = 0; number < 300; ++number) {
        char id[37];
        std::snprintf(id, sizeof id, "%08x-2222-4333-8444-%012x", number, number);
        writeClaudeTranscript("work/later", id, "Begun while locked");
    }
    const fs::path database = support() / "kestrow.sqlite";
    // The sqlite3 shell holding its lock until it is ended.
    const auto holding = [&](const std::string& name, std::vector<std::string> statements) {
        std::vector<std::string> arguments{database.string(), ".timeout 20000"};
        arguments.insert(arguments.end(), statements.begin(), statements.end());
        arguments.push_back(".shell sleep 600");
        const fs::path holderLog = output / ("sqlite3-" + name + ".log");
        auto holder = std::make_unique<Child>(program("sqlite3"), arguments, environment, holderLog);
        // The shell's sleep is its child once every statement has run.
        EXPECT_TRUE(waitForProgram([&] { return run(program("pgrep"), {"-P", std::to_string(holder->pid())}).exitStatus == 0; }, 30s))
            << textOf(holderLog);
        return holder;
    };

    {
        const fs::path log = output / "moorwick-write-transaction.log";
        std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
        ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
        auto holder = holding("write-transaction", {"BEGIN IMMEDIATE;", "INSERT INTO ui_state (key, json) VALUES ('held', '{}');"});
        const auto windows = windowsOf(*moorwick, 1);
        ASSERT_FALSE(windows.empty()) << textOf(log);
        EXPECT_TRUE(logged(log, "indexing is held back: the database is in use by another program")) << textOf(log);
        EXPECT_TRUE(logged(log, "launch: index settled")) << textOf(log);
        EXPECT_NE(textOf(log).find("launch: browser ready"), std::string::npos) << textOf(log);
        EXPECT_EQ(listedCount(), "1000");
        shoot(windows.front(), "moorwick-write-transaction");
        holder.reset();
        quit(moorwick, log);
    }
    {
        auto holder = holding("exclusive-locking-mode", {"PRAGMA locking_mode=EXCLUSIVE;", "BEGIN EXCLUSIVE;",
                                                         "INSERT INTO ui_state (key, json) VALUES ('held', '{}');", "COMMIT;"});
        const fs::path log = output / "moorwick-exclusive-locking-mode.log";
        std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
        const auto windows = windowsOf(*moorwick, 1);
        ASSERT_FALSE(windows.empty()) << textOf(log);
        EXPECT_TRUE(logged(log, "the session database cannot be used (the database is in use by another program)"))
            << textOf(log);
        shoot(windows.front(), "moorwick-exclusive-locking-mode");
        holder.reset();
        quit(moorwick, log);
    }
}

// A disk that fills up under the running program holds indexing back: the sidebar's note names
// the folder on the full disk and offers Try Again; within seconds of room being made, indexing
// goes on by itself and lists the conversation begun meanwhile.
TEST_F(MoorwickHostileHomeTests, AFullDiskIsSaidInTheSidebarAndIndexingGoesOnSoonAfterRoomIsMade) {
    SmallDisk disk("64m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    environment["XDG_DATA_HOME"] = disk.root.string();
    const fs::path database = disk.root / "Kestrow" / "kestrow.sqlite";
    const auto listed = [&] {
        return text::trimmed(
            run(program("sqlite3"), {"-readonly", database.string(), "SELECT count(*) FROM sessions WHERE listed = 1"})
                .outputText());
    };
    writeTwoFolderHome("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d");
    const fs::path log = output / "moorwick-full-disk-while-running.log";
    std::optional<Child> moorwick;
    const std::string window = startIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return listed() == "2"; }, 30s)) << listed() << " listed\n" << textOf(log);

    disk.fill();
    writeClaudeTranscript("work/later", "41111111-2222-4333-8444-555555555555", "Begun on a full disk");
    ASSERT_TRUE(logged(log, "indexing is held back: the disk is full")) << textOf(log);
    shoot(window, "moorwick-full-disk-note");

    disk.free();
    const auto freed = std::chrono::steady_clock::now();
    EXPECT_TRUE(logged(log, "indexing goes on", goesOnWithin)) << textOf(log);
    const auto wentOn = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForProgram([&] { return listed() == "3"; }, goesOnWithin)) << listed() << " listed\n" << textOf(log);
    const auto milliseconds = [&](auto since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(since - freed).count();
    };
    std::cout << "after room was made: indexing went on in " << milliseconds(wentOn) << " ms, listed the new conversation in "
              << milliseconds(std::chrono::steady_clock::now()) << " ms\n";
    quit(moorwick, log);
    run(tmux, {"-S", (disk.root / "Kestrow" / "tmux.sock").string(), "kill-server"});
}

// A folder whose git hangs and ignores SIGTERM (a dead network mount, a stuck credential helper)
// does not hold a quit: SIGTERM ends the program without waiting out the git's kill grace, and
// neither the git nor what it started is left running.
TEST_F(MoorwickHostileHomeTests, AQuitWhileAFoldersGitHangsIsQuickAndLeavesNoGit) {
    writeTwoFolderHome("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d");
    writeClaudeTranscript("work/hangs", "51111111-2222-4333-8444-555555555555", "Asked where git hangs");
    const fs::path hung = home / "hung-git";
    std::ofstream(home / "bin" / "git") << "#!/bin/sh\n"
                                           "case \"$PWD $*\" in\n"
                                           "*/work/hangs*)\n"
                                           "  trap '' TERM\n"
                                           "  echo $$ >> '" << hung.string() << "'\n"
                                           "  sleep 600 &\n"
                                           "  echo $! >> '" << hung.string() << "'\n"
                                           "  wait $!\n"
                                           "  exit 1 ;;\n"
                                           "esac\n"
                                           "exec /usr/bin/git \"$@\"\n";
    fs::permissions(home / "bin" / "git", fs::perms::owner_all);
    const auto hungGits = [&] {
        std::vector<pid_t> pids;
        std::istringstream lines(textOf(hung));
        for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
        return pids;
    };
    // Ended and reaped, or only a zombie that its new parent has yet to collect.
    const auto hasEnded = [](pid_t pid) {
        const std::string stat = textOf("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(')');
        return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
    };

    const fs::path log = output / "moorwick-quit-while-git-hangs.log";
    std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
    ASSERT_FALSE(windowsOf(*moorwick, 1).empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return hungGits().size() >= 2; })) << "git was never asked about the folder\n"
                                                                        << textOf(log);
    const auto quitting = std::chrono::steady_clock::now();
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(log);
    const auto quitTook = std::chrono::steady_clock::now() - quitting;
    moorwick.reset();
    // Half a second here unloaded; a machine under heavy load stretches any quit, and one that
    // waits on the git waits its kill grace on top.
    EXPECT_LT(quitTook, SystemCommandRunner::killGrace) << "the quit waited out the hanging git's kill grace";
    std::cout << "quit while git hangs: " << std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count()
              << " ms\n";
    // A SIGKILL sent as the program ended may take a moment to land in an orphan; one that was
    // never sent leaves the 600 s sleep running.
    for (const pid_t pid : hungGits()) {
        EXPECT_TRUE(waitForProgram([&] { return hasEnded(pid); }, 5s))
            << "process " << pid << " of the hanging git outlived the program: " << textOf("/proc/" + std::to_string(pid) + "/stat");
        if (!hasEnded(pid)) ::kill(pid, SIGKILL);
    }
}

// A transcript and a rollout that cannot be read are tried once each: the passes that every new
// conversation under either agent's folder starts do not read, log and count them again while
// they stay as they are. Root reads files of any mode, so each is a link that leads to a folder:
// listed as a file, and its read fails.
TEST_F(MoorwickHostileHomeTests, AnUnreadableTranscriptIsLoggedOnceAcrossPasses) {
    writeTwoFolderHome("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d");
    const fs::path folder = home / "work" / "elsewhere";
    fs::create_directories(folder);
    const fs::path codexLink = writeCodexRollout("7a1e2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b", "unused");
    fs::remove(codexLink);
    fs::create_directory_symlink(folder, codexLink);
    const fs::path claudeLink = claudeTranscript("work/app", "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b");
    fs::create_directory_symlink(folder, claudeLink);

    const fs::path log = output / "moorwick-unreadable-transcripts.log";
    std::optional<Child> moorwick;
    ASSERT_FALSE(startIndexed(moorwick, log).empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return listedCount() == "2"; }, 30s)) << listedCount() << " listed\n" << textOf(log);

    for (int round = 0; round < 3; ++round) {
        writeClaudeTranscript("work/later", std::to_string(round + 5) + "1111111-2222-4333-8444-555555555555", "Later prompt");
        writeCodexRollout("0194a1b2-c3d4-7e5f-8a9b-00000000002" + std::to_string(round), "Later thread");
        const std::string listed = std::to_string(4 + 2 * round);
        ASSERT_TRUE(waitForProgram([&] { return listedCount() == listed; }, 60s))
            << listedCount() << " listed, not " << listed << "\n" << textOf(log);
    }
    const std::string told = textOf(log);
    EXPECT_EQ(timesIn(told, "claude: transcript could not be read"), 1u) << told;
    EXPECT_EQ(timesIn(told, "codex: rollout could not be read"), 1u) << told;
    quit(moorwick, log);
}

// Prompts holding a NUL or a bidirectional override list whole; the rows' prompt lines show the
// text after the NUL and the override's text in its order (looked at in the picture; the offscreen
// view tests compare the drawn lines).
TEST_F(MoorwickHostileHomeTests, PromptsWithANulOrAnOverrideShowWholeInTheirRows) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    writeClaudeTranscript("work/odd", "51111111-2222-4333-8444-555555555555", "nul \\u0000 char after it");
    writeClaudeTranscript("work/odd", "61111111-2222-4333-8444-555555555555", "prompt \\u202E tail in order");

    const fs::path log = output / "moorwick-outside-prompts.log";
    std::optional<Child> moorwick;
    const std::string window = startIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return listedCount() == "4"; }, 30s)) << listedCount() << " listed\n" << textOf(log);
    // The store keeps the prompt whole, NUL and all (19 bytes); only the drawing cut it.
    EXPECT_EQ(query("SELECT length(CAST(first_query AS BLOB)) FROM sessions WHERE provider_session_id = "
                    "'51111111-2222-4333-8444-555555555555'"),
              "19");
    shoot(window, "moorwick-outside-prompts");
    quit(moorwick, log);
}

// Transcripts restored from a backup, copied with `rsync -a` or moved in with their folder keep
// times older than the last pass; each is read all the same, as no file of that identity was.
TEST_F(MoorwickHostileHomeTests, TranscriptsMovedInWithOlderTimesAreIndexed) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    writeCodexRollout("0194a1b2-c3d4-7e5f-8a9b-000000000001", "The first Codex thread");
    // The indexed files are old, so the ones moved in later fall between them and the last pass.
    const std::time_t old = 1577836800;  // 2020-01-01
    setModified(claudeTranscript("work/app", appID), old);
    setModified(claudeTranscript("work/notes", "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c"), old + 60);
    setModified(home / ".codex" / "sessions" / "2026" / "01" / "11" /
                    "rollout-2026-01-11T08-00-00-0194a1b2-c3d4-7e5f-8a9b-000000000001.jsonl",
                old + 120);

    const fs::path log = output / "moorwick-older-times.log";
    std::optional<Child> moorwick;
    ASSERT_FALSE(startIndexed(moorwick, log).empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return listedCount() == "3"; }, 30s)) << listedCount() << " listed\n" << textOf(log);
    quit(moorwick, log);

    const std::time_t between = 1704067200;  // 2024-01-01: after the indexed files, before the pass
    for (int index = 0; index < 3; ++index) {
        const std::string id = std::to_string(index + 5) + "1111111-2222-4333-8444-555555555555";
        setModified(writeClaudeTranscript("work/restored", id, "Restored prompt " + std::to_string(index)), between + index);
    }
    for (int index = 0; index < 2; ++index) {
        const std::string id = "0194a1b2-c3d4-7e5f-8a9b-00000000001" + std::to_string(index);
        setModified(writeCodexRollout(id, "Restored thread " + std::to_string(index)), between + 10 + index);
    }
    const fs::path again = output / "moorwick-older-times-again.log";
    const std::string window = startIndexed(moorwick, again);
    ASSERT_FALSE(window.empty()) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return listedCount() == "8"; }, 60s))
        << listedCount() << " listed\n" << query("SELECT provider_session_id, listed FROM sessions") << textOf(again);
    shoot(window, "moorwick-older-times");
    quit(moorwick, again);
}

// Claude Code makes its session register with its first running conversation: a home without
// it registers nothing running, and Resume goes on. The conversation's prompt ends in a
// right-to-left override, which must not turn the window title's own part around.
TEST_F(MoorwickHostileHomeTests, ResumeGoesOnWithoutTheAgentsSessionRegisterAndAnOverrideTurnsNoTitle) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    fs::remove_all(home / ".claude" / "sessions");
    const fs::path transcript = claudeTranscript("work/app", appID);
    std::string lines = textOf(transcript);
    const std::string prompt = "Fix the login bug";
    lines.replace(lines.find(prompt), prompt.size(), prompt + "\u202E");
    std::ofstream(transcript, std::ios::trunc) << lines;

    const fs::path log = output / "moorwick-no-register.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    // Once the session is in front, the title is "Fix the login bug — app", in that order.
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty()) << textOf(log);
    shoot(window, "moorwick-no-register");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}


// A prompt in the agent's history whose session never wrote a transcript (the agent ended, or
// failed, before its first answer) is no deleted transcript: it is stored as nothing saved. Pinned,
// it comes back after a restart as its pinned tab, named as the list names sessions (a name of
// its folder and day says the folder once), and its page says that nothing was saved and offers a
// new session.
TEST_F(MoorwickHostileHomeTests, ASessionThatSavedNothingKeepsItsPinAcrossARestart) {
    writeTwoFolderHome("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d");
    const std::string id = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
    fs::create_directories(home / "work" / "projB");
    // A person who met a fake key types the agent's own command and quits; its history keeps the
    // line, its session nothing. 2026-01-12 12:00 UTC: the same day in every time zone.
    std::ofstream(home / ".claude" / "history.jsonl")
        << R"({"display":"/login","pastedContents":{},"timestamp":1768219200000,"project":")"
        << (home / "work" / "projB").string() << R"(","sessionId":")" << id << "\"}\n";

    const fs::path log = output / "moorwick-nothing-saved.log";
    std::optional<Child> moorwick;
    ASSERT_FALSE(startIndexed(moorwick, log).empty()) << textOf(log);
    const std::string key = "claude:" + id;
    ASSERT_TRUE(waitForProgram([&] { return !query("SELECT availability FROM sessions WHERE session_key = '" + key + "'").empty(); }, 30s))
        << textOf(log);
    EXPECT_EQ(query("SELECT availability FROM sessions WHERE session_key = '" + key + "'"), "nothing_saved");
    quit(moorwick, log);
    {
        DatabaseConnection writer((support() / "kestrow.sqlite").string(), DatabaseConnection::Role::writer, DatabaseConfiguration{});
        writer.execute("INSERT INTO session_user (session_key, pinned) VALUES ('" + key + "', 1)");
    }

    const std::string window = startIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    shoot(window, "moorwick-nothing-saved-restarted");
    // The pinned tab is the first of the open sessions, at the top of the list.
    const std::string title = "projB \u2014 Jan 12";
    EXPECT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "80"});
        run(xdotool, {"click", "1"});
        return waitForProgram([&] { return titleOf(window) == title; }, 3s);
    }, 30s)) << titleOf(window) << textOf(log);
    shoot(window, "moorwick-nothing-saved-page");
    quit(moorwick, log);
}

// A session whose agent wrote nothing at all has no session row, only the name and pin the person
// gave its key. After a reboot (the private tmux server gone) its tab comes back pinned, in front,
// titled with that name.
TEST_F(MoorwickHostileHomeTests, ASessionThatWroteNothingKeepsItsPinAndNameAcrossAReboot) {
    writeTwoFolderHome("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d");
    fs::create_directories(home / "work" / "projB");
    const fs::path log = output / "moorwick-wrote-nothing.log";
    std::optional<Child> moorwick;
    ASSERT_FALSE(startIndexed(moorwick, log).empty()) << textOf(log);
    quit(moorwick, log);
    const ExecutionID started = ExecutionID::random();
    const std::string key = SessionKey::launch(started, std::nullopt).rawValue();
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        store.setPinned(true, std::vector<SessionKey>{*SessionKey::fromRawValue(key)});
        store.setUserName("Night build", *SessionKey::fromRawValue(key));
        WindowState primary;
        primary.recent = {key};
        primary.openSession = key;
        primary.unended = std::vector<WindowState::Unended>{
            {key, started, WindowState::Held{ProviderID::claude, (home / "work" / "projB").string()}}};
        store.setUIState(primary.encoded(), "window");
    }
    // A reboot leaves no tmux server behind.
    if (fs::exists(socket())) run(tmux, {"-S", socket().string(), "kill-server"});

    const std::string window = startIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return titleOf(window) == "Night build \u2014 projB"; }, 30s)) << titleOf(window) << textOf(log);
    shoot(window, "moorwick-wrote-nothing-restarted");
    EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE session_key = '" + key + "'"), "0");
    quit(moorwick, log);
}

}  // namespace
}  // namespace kestrow::testing
