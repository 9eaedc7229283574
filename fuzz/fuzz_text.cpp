// The text answers the application reads: tmux's pane lines and signal names, the panes of the
// person's own tmux, a start-up question on a screen, a login shell's environment, ssh
// configuration hosts, process starts, dates and plan names, and the overview's excerpts of
// prompts and replies. The whole input goes to every reader.

#include "fuzz/FuzzInput.h"
#include "KestrowBase/DateFormat.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Tmux/HistoryPlace.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Launching/StartupQuestionScreen.h"
#include "KestrowCore/System/SSHConfigHosts.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowModel/SearchText.h"
#include "KestrowProviders/ClaudeCode/ClaudeLiveSessions.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsage.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Codex/CodexRecords.h"
#include "KestrowUI/Overview/OverviewExcerpt.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrow;
using namespace kestrow::fuzzing;

namespace {

constexpr std::string_view ellipsis = "\u2026";

// Whether every character of the text begins with white space.
bool isAllWhiteSpace(std::string_view text) {
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view character = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
        const auto points = text::codePoints(character);
        if (!points || points->empty()) return false;
        std::string first;
        text::appendCodePoint(first, points->front());
        if (!text::trimmed(first).empty()) return false;
    }
    return true;
}

// Whether `end` stands in the text at the start of one of its characters with only white space
// after it. Byte for byte it could also match inside a character: the tail of a line break after
// a stray lead byte reads as that byte.
bool endsTheText(std::string_view text, std::string_view end) {
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
    for (auto at = bounds.rbegin(); at != bounds.rend(); ++at) {
        if (text.substr(*at).starts_with(end) && isAllWhiteSpace(text.substr(*at + end.size()))) return true;
    }
    return false;
}

// A card's prompt line never holds more characters than its limit; a reply's end never more than
// its room, and past a leading "…" it is the end of the text, before white space only.
void checkExcerpts(std::string_view text) {
    if (text::graphemeCount(OverviewExcerpt::oneLine(text)) > OverviewExcerpt::promptLimit) std::abort();
    for (const std::size_t limit : {std::size_t{1}, std::size_t{41}, std::size_t{42}, std::size_t{120}}) {
        const std::string tail = OverviewExcerpt::tail(text, limit);
        if (text::graphemeCount(tail) > limit) std::abort();
        const std::string_view end = std::string_view(tail).starts_with(ellipsis)
                                         ? std::string_view(tail).substr(ellipsis.size())
                                         : std::string_view(tail);
        if (!endsTheText(text, end)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto line : linesOf(text)) {
        (void)TmuxServer::pane(line);
        (void)TmuxServer::signal(line);
        (void)TmuxServer::execution(line);
        (void)HistoryPlace::fromAnswer(line);
        if (const auto target = TmuxNavigator::Target::parse(line); target && TmuxNavigator::Target::parse(target->address()) != target) {
            std::abort();
        }
        (void)ClaudeSessionRegistry::processStart(line);
        (void)ClaudeSessionRegistry::ProcessStart(line);
        (void)dateformat::dateFromISO8601(line);
        (void)dateformat::dateFromDatabaseText(line);
        (void)ClaudeTranscriptRecord::date(line);
        (void)CodexDates::date(line);
        (void)ClaudePlanUsage::planName(line);
        (void)CodexProvider::planName(line);
    }
    // A pane found in a listing is named by tmux's ids, and its address reads back as it.
    for (const auto& [pid, pane] : TmuxNavigator::panesByProcess(text)) {
        if (!pane.session.starts_with('$') || TmuxNavigator::Target::parse(pane.address()) != pane) std::abort();
    }
    (void)TmuxServer::pieces(text);
    (void)TmuxServer::formatLiteral(text);
    (void)TmuxServer::escapedSemicolon(text);
    (void)StartupQuestionScreen::read(text);
    (void)ShellEnvironment::parse(text);
    (void)ShellEnvironment::parseFenced(text);
    (void)SSHConfigHosts::hosts(text);
    (void)SearchText::words(text);
    // Search folds a text as the window draws it: without its bidirectional controls.
    if (SearchText::fold(text) != SearchText::fold(text::withoutBidirectionalControls(text))) std::abort();
    checkExcerpts(text);
    return 0;
}
