/*
 * Checks the text a session list shows while it has no rows, from the bare wording up to the
 * choice between several reasons. The first test hands a machine's state, copy progress and
 * first-sync flag straight to the wording. The second puts the same facts in a MachinesModel and
 * lets UnsettledMachineList::of gather them. The third asks SessionListView::emptyState through a
 * host with a fixed machine text, so it tests the order of the reasons and not the machine's own
 * wording.
 */
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Sessions/UnsettledMachineList.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace kestrow {
namespace {

using testing::mini;

// Being a std::string rather than a literal lets the tables below join it to a literal with +.
const std::string onceCopied = "Its sessions appear here once they have been copied to this computer.";

TEST(UnsettledMachineLists, CopyingWinsThenReadingThenTheConnectionState) {
    // A default-constructed QLocale takes the default in force now, so this keeps it for the last
    // line of the test. The default belongs to the whole process, and the counts below need the
    // comma of US English: 1200 reads "1,200".
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        const char* name;
        std::optional<MachineState> state;
        std::optional<MachineCopying> copying;
        bool firstSyncDone;
        MachineWording::EmptyList said;
    };
    // The rows clash on purpose to pin the precedence. The first has an unreachable state and a
    // finished first sync, yet the running copy decides the text; the third is off, yet its
    // finished first sync gives "Reading". A copy of 0 out of 0 has no total yet, so its count
    // sentence is left out.
    const Case cases[] = {
        {"copying with a total, whatever the state", MachineState::unreachable({}, "gone"), MachineCopying{mini, "x", 1200, 3400},
         true, {"Copying mini's sessions\u2026", "1,200 of 3,400 copied. They appear here as they arrive."}},
        {"copying before the total is known", std::nullopt, MachineCopying{mini, "x", 0, 0}, false,
         {"Copying mini's sessions\u2026", "They appear here as they arrive."}},
        {"copied, being read", MachineState::off(), std::nullopt, true,
         {"Reading mini's sessions\u2026", "Sessions copied from mini appear here as they are read."}},
        {"needs a sign-in", MachineState::needsYou({MachineAttention::Kind::signIn}), std::nullopt, false,
         {"mini needs you to sign in", "Settings \u203a Remote Computers says what it needs. " + onceCopied}},
        {"needs something else", MachineState::needsYou({MachineAttention::Kind::unsupported}), std::nullopt, false,
         {"mini needs you", "Settings \u203a Remote Computers says what it needs. " + onceCopied}},
        {"unreachable", MachineState::unreachable({}, "timed out"), std::nullopt, false, {"mini is unreachable", onceCopied}},
        {"connecting", MachineState::connecting(), std::nullopt, false, {"Connecting to mini\u2026", onceCopied}},
        {"connected but not copied", MachineState::connected(), std::nullopt, false,
         {"mini is not connected", "Connect it in Settings \u203a Remote Computers. " + onceCopied}},
        {"no state yet", std::nullopt, std::nullopt, false,
         {"mini is not connected", "Connect it in Settings \u203a Remote Computers. " + onceCopied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MachineWording::emptyList("mini", c.state, c.copying, c.firstSyncDone), c.said);
    }
    QLocale::setDefault(before);
}

TEST(UnsettledMachineLists, TheListReadsTheMachinesModelAndStandsOnlyWhileUnsettled) {
    MachinesModel machines;
    EXPECT_FALSE(UnsettledMachineList::of(&machines, mini)) << "settled";
    EXPECT_FALSE(UnsettledMachineList::of(nullptr, mini));
    // Membership of this set decides whether there is a list at all; the same call gave nothing
    // just above. With no badge to read, the name and the symbol fall back to general ones.
    machines.unsettled.set({mini});
    EXPECT_EQ(UnsettledMachineList::of(&machines, mini),
              (UnsettledMachineList{"another computer is not connected", "hourglass",
                                    "Connect it in Settings \u203a Remote Computers. " + onceCopied}))
        << "a machine without a badge";

    // The badge brings the name, the symbol and the connection state in one value, so the title
    // and the symbol both change from the fallback.
    machines.badges.set({{mini, MachineBadge{mini, "mini", "laptopcomputer", MachineBadge::Look::dimmed, "",
                                             MachineState::connecting()}}});
    EXPECT_EQ(UnsettledMachineList::of(&machines, mini)->title, "Connecting to mini\u2026");
    EXPECT_EQ(UnsettledMachineList::of(&machines, mini)->symbol, "laptopcomputer");
    MachineStatus status{Machine{mini}};
    // The badge still says connecting, so the next title shows that a finished first sync outranks
    // it.
    status.mirror.isFirstSyncDone = true;
    machines.statusList.set({status});
    EXPECT_EQ(UnsettledMachineList::of(&machines, mini)->title, "Reading mini's sessions\u2026");
    const auto other = *MachineID::fromRawValue("0000000000000001");
    // The other machine's copy stands first in the list, so taking the first entry without
    // matching its ID would name "other" here.
    machines.copying.set({MachineCopying{other, "other", 1, 2}, MachineCopying{mini, "mini", 0, 0}});
    EXPECT_EQ(UnsettledMachineList::of(&machines, mini)->title, "Copying mini's sessions\u2026") << "its own copy, not another's";
}

// A window with one unsettled machine and a first reading that may still run.
class UnsettledHost : public testing::RecordingHost {
public:
    // Changed by the test between calls; emptyState reads it through hasIndexSettled.
    bool settled = true;
    OpenSessions open;
    bool hasIndexSettled() const override { return settled; }
    // The interface asks for a mutable pointer from a const method, hence the cast. The pointer
    // leads into this host and is valid as long as the host is.
    OpenSessions* openSessions() const override { return const_cast<OpenSessions*>(&open); }
    std::optional<UnsettledMachineList> unsettledMachineList(const MachineID& machine) const override {
        if (machine != mini) return std::nullopt;
        return UnsettledMachineList{"mini is not connected", "desktopcomputer", "Connect it."};
    }
};

TEST(UnsettledMachineLists, TheEmptyListChoosesTheMachineFirstThenTheReadingThenTheFilter) {
    UnsettledHost host;
    host.settled = false;
    SessionFilter onMini;
    onMini.machine = MachineScope::of(mini);
    SessionFilter here;
    here.machine = MachineScope::thisComputer();
    SessionFilter archived;
    archived.showArchived = true;
    struct Case {
        const char* name;
        bool settled;
        SessionFilter filter;
        std::string title;
        // Whether the store has answered the list's reading (with no rows).
        bool listed = true;
    };
    // The first row is unsettled in both senses, machine and reading, and the machine wins. Rows
    // that leave out the last field count as answered by the store; the last two set it to false
    // and get the reading text although the index has settled.
    const Case cases[] = {
        {"the unsettled machine, even while reading", false, onMini, "mini is not connected"},
        {"this computer while reading", false, here, "Reading your sessions\u2026"},
        {"this computer, read", true, here, "No sessions"},
        {"only the archived toggle does not narrow", true, archived, "No sessions yet"},
        {"nothing chosen", true, SessionFilter{}, "No sessions yet"},
        // A lock that holds the index's writes back keeps nothing stored from being listed, and
        // a list the store has not answered yet (or failed) claims none.
        {"settled, the store not answered yet", true, SessionFilter{}, "Reading your sessions\u2026", false},
        {"settled, narrowed, not answered yet", true, here, "Reading your sessions\u2026", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.settled = c.settled;
        EXPECT_EQ(SessionListView::emptyState(host, c.filter, c.listed).title, c.title);
    }
    // The last row left the host settled, so the open session is the one thing that differs from
    // the "nothing chosen" row, and it turns "No sessions yet" into "No other sessions".
    SessionSummary started{*SessionKey::fromRawValue("claude:new")};
    host.open.append({started});
    EXPECT_EQ(SessionListView::emptyState(host, SessionFilter{}, true).title, "No other sessions")
        << "a session open above, which the list does not hold yet";
}

}  // namespace
}  // namespace kestrow
