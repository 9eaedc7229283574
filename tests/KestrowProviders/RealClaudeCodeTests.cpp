#include "tests/KestrowProviders/RealAgentWorld.h"

#include "KestrowBase/Json.h"

#include <algorithm>
#include <sstream>
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = StartupQuestionPresser::Outcome;

using testing::fakeKey;

// The real Claude Code (2.1.353), offline with a fake key in a new user's home: past its
// onboarding, so that it asks its questions rather than stopping at the welcome screen.
class RealClaudeCode : public RealAgentWorld {
protected:
    void SetUp() override {
        start(ProviderID::claude, {{"ANTHROPIC_API_KEY", fakeKey}});
        if (IsSkipped()) return;
        writeSettings(Json{{"hasCompletedOnboarding", true}, {"theme", "dark"}});
    }

    void writeSettings(const Json& settings) const {
        std::ofstream(home / ".claude.json") << json::compactText(settings);
    }

    fs::path claudeRoot() const { return home / ".claude"; }

    // The transcripts Claude Code keeps for the folder.
    std::vector<fs::path> transcripts(const fs::path& folder) const {
        std::vector<fs::path> found;
        const fs::path projects = claudeRoot() / "projects" / ClaudeProjectFolder::name(folder.string());
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(projects, error)) {
            if (entry.path().extension() == ".jsonl") found.push_back(entry.path());
        }
        return found;
    }
    bool transcriptHolds(const fs::path& transcript, const std::string& text) const {
        return textOf(transcript).find(text) != std::string::npos;
    }

    // Its register entry, once the agent is at its prompt box.
    std::optional<Json> registerEntry() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(claudeRoot() / "sessions", error)) {
            if (entry.path().extension() != ".json") continue;
            auto json = json::parse(textOf(entry.path()));
            if (json && json->is_object() && json->value("sessionId", "") == launchedSession) return json;
        }
        return std::nullopt;
    }
    bool surveyHoldsExecution() const {
        const auto live = launcher->survey();
        const auto own = live.own.find(*execution);
        if (own == live.own.end()) return false;
        for (const auto& conversation : own->second) {
            if (conversation.sessionID == launchedSession) return true;
        }
        return false;
    }

    // What the prompt box holds: the line after the last rule that begins with the prompt mark;
    // none while no box is drawn.
    std::optional<std::string> promptBox() const {
        std::vector<std::string> lines;
        std::istringstream shown(screen());
        for (std::string line; std::getline(shown, line);) lines.push_back(line);
        for (std::size_t index = lines.size(); index-- > 1;) {
            const std::string_view line = lines[index];

            if (line.starts_with("\u276F") && lines[index - 1].starts_with("\u2500\u2500\u2500")) {
                return text::trimmed(line.substr(std::string_view("\u276F").size()));
            }
        }
        return std::nullopt;
    }
    bool promptBoxHolds(const std::string& text) const { return promptBox() == text; }

    // Types a prompt the agent cannot answer offline, and interrupts its retries once the
    // transcript holds it; Escape puts the prompt back into the box, which Ctrl+U empties.
    void sendUnanswerable(const std::string& prompt, const fs::path& transcript) {
        type(prompt, "");
        ASSERT_TRUE(eventually([&] { return promptBoxHolds(prompt); }, 30s)) << screen();
        type("", "Enter");
        ASSERT_TRUE(eventually([&] { return fs::exists(transcript) && transcriptHolds(transcript, prompt); }, 60s))
            << screen();
        type("", "Escape");
        ASSERT_TRUE(eventually([&] { return promptBoxHolds(prompt); }, 30s)) << screen();
        type("", "C-u");
        ASSERT_TRUE(eventually([&] { return promptBoxHolds(""); }, 30s)) << screen();
    }

    void runCommand(const std::string& command, const std::function<bool()>& done) {
        type(command, "");
        ASSERT_TRUE(eventually([&] { return promptBoxHolds(command); }, 30s)) << screen();
        type("", "Enter");
        ASSERT_TRUE(eventually(done, 60s)) << "after " << command << ":\n" << screen();
    }

    void launchNew() {
        const auto launch = launcher->startSession(project, instance);
        execution = launch.execution.id;
        launchedSession = launch.session.identifier();
    }

    std::string launchedSession;
};

TEST_F(RealClaudeCode, AnswersTheRealQuestionsAndStoresWhatWasTypedAsTyped) {
    launchNew();

    // The trust question, its refusing row under the cursor: an Enter alone would exit.
    const auto trust = waitForMenu("Trust this folder?");
    ASSERT_TRUE(trust);
    EXPECT_EQ(trust->options, (std::vector<StartupMenu::Option>{{"No, exit", std::nullopt, true},
                                                                {"Yes, I trust this folder", std::nullopt, false}}));
    EXPECT_NE(trust->words.find(project.string()), std::string::npos);
    EXPECT_FALSE(surveyCountsExecution());
    EXPECT_EQ(presser().choose("Yes, I trust this folder", *trust), Outcome::pressed());

    // The key question, its refusing row below the one to choose.
    const auto key = waitForMenu("Detected a custom API key in your environment");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->options, (std::vector<StartupMenu::Option>{{"Yes", std::nullopt, false},
                                                              {"No (recommended)", std::nullopt, true}}));
    EXPECT_FALSE(surveyCountsExecution());
    EXPECT_EQ(presser().choose("Yes", *key), Outcome::pressed());

    // At its prompt box, the agent's register entry is its own: proved by its process's start.
    std::optional<Json> entry;
    ASSERT_TRUE(eventually([&] { return (entry = registerEntry()).has_value(); }, 120s)) << screen();
    const auto pid = static_cast<std::int32_t>(entry->value("pid", 0));
    EXPECT_EQ(entry->value("procStart", ""), std::to_string(SystemProcessInspector().startTicks(pid).value()));
    EXPECT_TRUE(eventually([&] { return surveyHoldsExecution(); }, 30s))
        << "the survey ties the register entry to the execution";

    const fs::path first = claudeRoot() / "projects" / ClaudeProjectFolder::name(project.string()) /
                           (launchedSession + ".jsonl");
    sendUnanswerable("Fix the login bug", first);
    runCommand("/rename Login fix", [&] { return transcriptHolds(first, "\"customTitle\":\"Login fix\""); });
    // The new transcript appears at once but gets the command's record only later; an /exit typed
    // before that can end the agent with the record never written.
    runCommand("/clear", [&] {
        const auto now = transcripts(project);
        return now.size() == 2 && std::any_of(now.begin(), now.end(), [&](const fs::path& transcript) {
                   return transcript != first && transcriptHolds(transcript, "<command-name>/clear</command-name>");
               });
    });
    runCommand("/exit", [&] { return hasEnded(); });

    refreshIndex();
    const SessionKey renamed = SessionKey::session(ProviderID::claude, launchedSession);
    ASSERT_TRUE(eventually([&] {
        const auto summary = store->session(renamed);
        return summary && summary->displayName == "Login fix";
    })) << "the name given with /rename titles the session";
    EXPECT_TRUE(eventually([&] { return promptsOf(renamed) == std::vector<std::string>{"Fix the login bug"}; }))
        << ::testing::PrintToString(promptsOf(renamed));

    // The session /clear opened; the index takes its transcript in on a pass of its own, after
    // the history has already named "/exit" for it.
    SessionKey cleared = renamed;
    for (const auto& transcript : transcripts(project)) {
        if (transcript != first) cleared = SessionKey::session(ProviderID::claude, transcript.stem().string());
    }
    ASSERT_NE(cleared, renamed) << "/clear opened a second transcript";
    const auto clearedAsTyped = [&] {
        const auto prompts = promptsOf(cleared);
        return prompts == std::vector<std::string>{"/clear"} || prompts == std::vector<std::string>{"/clear", "/exit"};
    };
    // On a loaded machine the watcher's report of the new transcript can come after the pass it
    // would have joined; asking for a pass again stands in for the indexer's own safety pass.
    EXPECT_TRUE(eventually([&] {
        if (clearedAsTyped()) return true;
        refreshIndex();
        return false;
    }, std::chrono::seconds(60))) << ::testing::PrintToString(promptsOf(cleared));
    const auto summary = store->session(cleared);
    ASSERT_TRUE(summary) << "the session /clear opened is listed";
    EXPECT_EQ(summary->firstQuery, "/clear");
    // It drops the name it inherited; its only prompts are the agent's commands, which name no
    // conversation, so it takes the fallback name (the prompts stay stored as typed).
    EXPECT_EQ(summary->displayNameSource, SessionSummary::DisplayNameSource::fallback) << summary->displayName;

    expectNoMarkup(storedTexts());
}

TEST_F(RealClaudeCode, AResumeFromAnotherFolderAppendsToTheOriginalTranscript) {
    // A person who has used the agent before: the folders trusted, the key accepted.
    Json projects = Json::object();
    for (const auto& folder : {project, elsewhere}) projects[folder.string()] = Json{{"hasTrustDialogAccepted", true}};
    writeSettings(Json{{"hasCompletedOnboarding", true},
                       {"theme", "dark"},
                       {"customApiKeyResponses", {{"approved", {fakeKey}},
                                                  {"rejected", Json::array()}}},
                       {"projects", projects}});

    launchNew();
    const fs::path transcript = claudeRoot() / "projects" / ClaudeProjectFolder::name(project.string()) /
                                (launchedSession + ".jsonl");
    ASSERT_TRUE(eventually([&] { return registerEntry().has_value(); }, 120s)) << screen();
    sendUnanswerable("Fix the login bug", transcript);
    runCommand("/exit", [&] { return hasEnded(); });

    refreshIndex();
    const SessionKey key = SessionKey::session(ProviderID::claude, launchedSession);
    std::optional<SessionSummary> summary;
    ASSERT_TRUE(eventually([&] { return (summary = store->session(key)).has_value(); }));

    const auto resumed = launcher->resume(*summary, elsewhere, SessionLauncher::RemoteControlPolicy::claim);
    EXPECT_EQ(resumed.session, key) << "the resume keeps the session's id";
    execution = resumed.execution.id;
    EXPECT_EQ(fs::path(text::trimmed(tmux({"display-message", "-p", "-t", paneTarget(), "#{pane_current_path}"}).outputText())),
              elsewhere);
    ASSERT_TRUE(eventually([&] { return surveyHoldsExecution(); }, 120s)) << screen();
    sendUnanswerable("Now the logout", transcript);
    runCommand("/exit", [&] { return hasEnded(); });

    EXPECT_TRUE(transcripts(elsewhere).empty()) << "no new transcript in the other folder";
    refreshIndex();
    // After a prompt, this version records /exit as a command of the session.
    const std::vector<std::string> typed{"Fix the login bug", "/exit", "Now the logout", "/exit"};
    EXPECT_TRUE(eventually([&] { return promptsOf(key) == typed; })) << ::testing::PrintToString(promptsOf(key));
    expectNoMarkup(storedTexts());
}

}  // namespace
}  // namespace kestrow::testing
