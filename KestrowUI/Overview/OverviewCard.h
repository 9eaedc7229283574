#pragma once

#include "KestrowModel/ExitStatus.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Overview/SessionOverviewModel.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include <optional>
#include <string>

namespace kestrow {

// One card of the overview: an open session with its live state, what the overview model last
// read of its conversation, and the colours of its terminal to paint it in. A value; the window
// model builds the cards afresh on every read.
struct OverviewCard {
    // The live state a card shows in words and colour.
    struct State {
        enum class Kind { reported, ended, running, unknown, notRunning };
        Kind kind = Kind::notRunning;
        // reported only.
        std::optional<ReportedActivity> reportedActivity{};
        bool unread = false;
        // ended only; none when how it ended is not known.
        std::optional<ExitStatus> exit{};

        static State reported(ReportedActivity activity, bool unread) { return {Kind::reported, activity, unread, std::nullopt}; }
        static State ended(std::optional<ExitStatus> status) { return {Kind::ended, std::nullopt, false, status}; }
        static State of(Kind kind) { return {kind, std::nullopt, false, std::nullopt}; }

        std::string label() const;
        // The label, and ", unread" for an unread turn waiting for input with nothing asked.
        std::string spokenLabel() const;
        bool isRunning() const { return kind == Kind::reported || kind == Kind::running; }
        std::optional<ReportedActivity> activity() const { return reportedActivity; }
        bool hasUnreadTurn() const { return kind == Kind::reported && unread; }
        // Ended with a non-zero code or by a signal.
        bool isUnexpectedExit() const;
        // The reported activity as the list words it, with what it asks of the person.
        std::optional<ActivityReport> report() const;
        // What the reported activity asks of the person (or how it ended), when anything.
        Attention attention() const;
        StateColor color() const;

        bool operator==(const State&) const = default;
    };

    SessionSummary session;
    State state;
    // None before the first read.
    std::optional<SessionOverviewModel::Content> content{};
    TerminalAppearance appearance{};
    TerminalTheme theme{};
    std::optional<MachineBadge> machine{};
    // The folder's name as the session list shows it; none without a folder.
    std::optional<std::string> folder{};
    bool isElsewhere = false;
    // The session that leaving the overview goes back to.
    bool isReturn = false;
    // The index's last prompt of the session's own conversation, on one line.
    std::optional<std::string> indexPrompt{};
    // The agent ended without saving a conversation (its tab says so): whatever its file holds
    // (a "/exit" alone) is no conversation to show.
    bool savedNothing = false;

    const SessionKey& id() const { return session.key; }
    // A read excerpt, when the content is one.
    const OverviewExcerpt* excerpt() const;
    // The excerpt's prompt, else the index's.
    std::optional<std::string> prompt() const;

    // Appearances compare by their colours only.
    friend bool operator==(const OverviewCard& a, const OverviewCard& b);
};

}  // namespace kestrow
