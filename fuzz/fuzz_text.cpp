// The text answers the application reads: tmux's pane lines and signal names, a start-up
// question on a screen, a login shell's environment, ssh configuration hosts, process starts,
// dates and plan names. The whole input goes to every reader.

#include "fuzz/FuzzInput.h"
#include "KestrowBase/DateFormat.h"
#include "KestrowCore/Hosting/HistoryPlace.h"
#include "KestrowCore/Hosting/TmuxServer.h"
#include "KestrowCore/Launching/StartupQuestionScreen.h"
#include "KestrowCore/System/SSHConfigHosts.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowModel/SearchText.h"
#include "KestrowProviders/ClaudeCode/ClaudeLiveSessions.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsage.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Codex/CodexRecords.h"

using namespace kestrow;
using namespace kestrow::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto line : linesOf(text)) {
        (void)TmuxServer::pane(line);
        (void)TmuxServer::signal(line);
        (void)TmuxServer::execution(line);
        (void)HistoryPlace::fromAnswer(line);
        (void)ClaudeSessionRegistry::processStart(line);
        (void)ClaudeSessionRegistry::ProcessStart(line);
        (void)dateformat::dateFromISO8601(line);
        (void)dateformat::dateFromDatabaseText(line);
        (void)ClaudeTranscriptRecord::date(line);
        (void)CodexDates::date(line);
        (void)ClaudePlanUsage::planName(line);
        (void)CodexProvider::planName(line);
    }
    (void)TmuxServer::pieces(text);
    (void)TmuxServer::formatLiteral(text);
    (void)TmuxServer::escapedSemicolon(text);
    (void)StartupQuestionScreen::read(text);
    (void)ShellEnvironment::parse(text);
    (void)ShellEnvironment::parseFenced(text);
    (void)SSHConfigHosts::hosts(text);
    (void)SearchText::words(text);
    (void)SearchText::fold(text);
    return 0;
}
