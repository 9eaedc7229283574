/*
 * Stands in for a window so that session list code can run without one. Tests write the public
 * fields, the const overrides answer from them, and the operations the list calls leave their
 * arguments in other fields for the test to read. Some state goes round: selection, collapsed
 * groups and Earlier folds set through the host are what its getters return next. The tabs and
 * restarts are members of the host, so the pointers it hands out last as long as it does.
 */
#pragma once

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Sessions/SessionListHost.h"
#include "KestrowUI/Sessions/SessionRestarting.h"
#include "KestrowUI/Sessions/SessionTabs.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow::testing {

// A window's tabs for the session list's tests: the fronts set by the test, closes recorded.
class RecordingTabs : public SessionTabs {
public:
    // Empty means this window shows no session: an empty optional equals no key, so holds() is
    // then false for every key.
    std::optional<SessionKey> front;
    std::set<SessionKey> elsewhere;
    std::vector<std::string> closed;
    // Kept apart from closed so a test can tell which of the two operations the list chose.
    std::vector<std::string> stoppedOrClosed;

    bool holds(const SessionKey& key) const override { return front == key; }
    bool isHeldElsewhere(const SessionKey& key) const override { return elsewhere.contains(key); }
    void close(const SessionSummary& tab) override { closed.push_back(tab.key.identifier()); }
    void closeOrStop(const SessionSummary& tab) override { stoppedOrClosed.push_back(tab.key.identifier()); }
    void closeOtherSessions(const SessionSummary&) override {}
    void moveTab(const SessionKey&, const SessionKey&) override {}
};

// A window's restarts for the session list's tests: none can restart, for the reason set.
class RecordingRestarts : public SessionRestarting {
public:
    // Only the explanation varies: canRestart() stays false even while this is empty, so a test
    // can also have a refusal without a reason.
    std::optional<std::string> refused;
    bool canRestart(const SessionSummary&) const override { return false; }
    std::optional<std::string> restartRefusal(const SessionSummary&) const override { return refused; }
    void restart(const SessionSummary&) override {}
};

// A window for the session list's tests: facts set by the test, operations recorded.
class RecordingHost : public SessionListHost {
public:
    // Mutable because the const getter hands out a non-const pointer, through which the list's
    // calls add to the records.
    mutable RecordingTabs windowTabs;
    SessionTabs* sessionTabs() const override { return &windowTabs; }
    mutable RecordingRestarts restarts;
    SessionRestarting* sessionRestarting() const override { return &restarts; }
    // The application's open sessions, when the test gives some.
    OpenSessions* open = nullptr;
    // Null until a test sets it; the host borrows the pointer and never deletes it, so the test
    // keeps the object alive.
    OpenSessions* openSessions() const override { return open; }
    // How far every open row fades, a value the rows follow as the window's do.
    Observable<int> openRowFade{0};
    // Session and date are ignored, so all rows share one fade whatever their age.
    int idleFade(const SessionSummary&, Date) const override { return openRowFade.get(); }
    bool runner = false;
    std::set<SessionKey> running;
    std::optional<std::string> attach;
    std::optional<std::string> blockedNewSession;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, std::optional<MachineBadge>>> copies;
    std::optional<std::string> blockedResume;
    std::set<SessionKey> selection;
    std::vector<SessionSummary> selected;
    std::string copied;
    std::vector<SessionSummary> archived;
    std::optional<std::string> archivedGroup;
    std::vector<std::string> reveals;
    std::vector<std::string> opens;
    // One entry per call, in order; an entry of nullopt is a call that passed no name, which
    // differs from no call at all.
    std::vector<std::optional<std::string>> renames;
    std::function<void(const std::vector<SessionSummary>&, const std::optional<std::string>&)> onArchive;
    std::set<SessionKey> earlier;
    // How many times a list told this host it had drawn the store's first list.
    int listsDrawn = 0;
    void listDrawn() override { ++listsDrawn; }
    std::set<ProjectKey> openEarlier;
    // A log of calls only: openEarlier is left as it was, so isEarlierOpen() answers the same
    // after setEveryEarlierOpen().
    std::vector<bool> everyEarlier;

    bool isEarlier(const SessionSummary& s) const override { return earlier.contains(s.key); }
    bool isEarlierOpen(const ProjectKey& group) const override { return openEarlier.contains(group); }
    void setEarlierOpen(bool open, const ProjectKey& group) override {
        if (open) {
            openEarlier.insert(group);
        } else {
            openEarlier.erase(group);
        }
    }
    void setEveryEarlierOpen(bool open) override { everyEarlier.push_back(open); }
    bool earlierFoldersOpen = false;
    bool isEarlierFoldersOpen() const override { return earlierFoldersOpen; }
    void setEarlierFoldersOpen(bool open) override { earlierFoldersOpen = open; }

    bool listExpanded = true;
    bool isSessionListExpanded() const override { return listExpanded; }
    void setSessionListExpanded(bool expanded) override { listExpanded = expanded; }
    // Holds the folded groups, not the open ones, so with the default empty set each group starts
    // expanded and setExpanded(true) has to erase.
    std::set<ProjectKey> collapsed;
    bool isCollapsed(const ProjectGroup& group) const override { return collapsed.contains(group.id); }
    void setExpanded(bool expanded, const ProjectGroup& group) override {
        if (expanded) {
            collapsed.erase(group.id);
        } else {
            collapsed.insert(group.id);
        }
    }

    bool hasRunner() const override { return runner; }
    bool isRunning(const SessionSummary& s) const override { return running.contains(s.key); }
    std::optional<std::string> attachCommand(const SessionSummary&) const override { return attach; }
    std::optional<std::string> newSessionBlockedReason(const ProjectRef&) const override { return blockedNewSession; }
    std::vector<std::string> headerNotes() const override { return notes; }
    std::vector<std::pair<std::string, std::optional<MachineBadge>>> machineCopies() const override { return copies; }
    std::optional<std::string> resumeBlockedReason(const SessionSummary&) const override { return blockedResume; }
    std::set<SessionKey> listSelection() const override { return selection; }
    void setListSelection(std::set<SessionKey> keys) override { selection = std::move(keys); }
    // A non-empty selected wins and does not follow setListSelection(). Otherwise the summaries
    // are made from the selected keys, in the set's key order and with nothing but the key filled
    // in: selection {a, b} gives two summaries without display names. A test that needs names or
    // providers must fill selected itself.
    std::vector<SessionSummary> selectedSessions() const override {
        if (!selected.empty()) return selected;
        std::vector<SessionSummary> result;
        for (const auto& key : selection) result.push_back(SessionSummary{key});
        return result;
    }
    void copyText(const std::string& text) override { copied = text; }
    void rename(const SessionSummary&, const std::optional<std::string>& name) override { renames.push_back(name); }
    void revealByClick(const SessionSummary& s) override { reveals.push_back(s.key.identifier()); }
    void openAndResume(const SessionSummary& s) override { opens.push_back(s.key.identifier()); }
    void archive(const std::vector<SessionSummary>& s, const std::optional<std::string>& group) override {
        // Each call replaces the last one's sessions and group, unlike renames, which grows. Both
        // are stored before onArchive runs, so the callback can already read them, and the check
        // is needed because calling an empty std::function throws.
        archived = s;
        archivedGroup = group;
        if (onArchive) onArchive(s, group);
    }
    void unarchive(const std::vector<SessionSummary>&, const std::optional<std::string>&) override {}
};

}  // namespace kestrow::testing
