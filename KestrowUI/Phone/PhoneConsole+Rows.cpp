/*
 * Turns sessions and places into the rows the phone shows. sessionRows fetches summaries and kept
 * names in one background trip, madeRows joins them with what is running and makes at most one
 * more trip for names, and rows sets the places back between the sessions. Keys, summaries,
 * running sessions and name asks are matched by position, so no step may drop or reorder an entry.
 * A failed store read turns into missing data, while a cancellation is passed on.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/RemoteControlNameStore.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Common/RelativeTime.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Phone/PhoneConsoleProjects.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

#include <algorithm>
#include <cctype>

namespace kestrow {

namespace {

// The comparison is strict: activity 59 seconds ago reads "now", and at 60 seconds RelativeTime
// takes over.
constexpr auto nowWithin = std::chrono::seconds(60);

}  // namespace

// Returns at most matchesKept conversations, and whether the search came back below its own limit.
// The flag speaks of the search, not of the cut to matchesKept. Without a store the list is empty.
QCoro::Task<std::pair<std::vector<SessionSummary>, bool>> PhoneConsole::matches(std::string words) {
    std::vector<SearchHit> hits;
    if (ports_.store) {
        auto find = [store = ports_.store, words] { return store->search(words, searchLimit); };
        try {
            hits = co_await inBackground(answerStop_, find);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Nothing found.
        }
    }
    std::vector<SessionSummary> kept;
    std::vector<ActivityThread> threads;
    for (const SearchHit& hit : hits) {
        if (kept.size() == matchesKept) break;
        // Skipped before its thread is recorded, so a hit from another provider uses up none of
        // the matchesKept places.
        if (hit.summary.provider != ProviderID::claude) continue;
        // The first hit of a conversation stands for it.
        const ActivityThread thread = hit.summary.activityThread();
        if (std::find(threads.begin(), threads.end(), thread) != threads.end()) continue;
        threads.push_back(thread);
        kept.push_back(hit.summary);
    }
    // A search that filled its limit may have left matches out, however few are kept.
    co_return std::pair{std::move(kept), hits.size() < static_cast<std::size_t>(searchLimit)};
}

// A missing store and a failed read both give nullopt, and the caller can't tell them apart;
// resume answers either with sessionGone.
QCoro::Task<std::optional<SessionSummary>> PhoneConsole::stored(SessionKey key) {
    if (!ports_.store) co_return std::nullopt;
    auto read = [store = ports_.store, key] { return store->session(key); };
    try {
        co_return co_await inBackground(answerStop_, read);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<ConsoleRow> PhoneConsole::row(SessionKey key, std::optional<ConsoleSection> section) {
    std::vector<SectionedKey> one;
    one.emplace_back(std::move(key), section);
    // madeRows makes one row for each entry it is given, even for a session that is not stored, so
    // front() has a row to take.
    std::vector<ConsoleRow> made = co_await sessionRows(std::move(one));
    co_return std::move(made.front());
}

// Runs inside a background closure that does not hold the console, so it works from its arguments
// alone. The fallback result keeps one slot per key, in key order: of three keys whose second read
// fails, the first and third keep their summaries and the second stays empty.
std::vector<std::optional<SessionSummary>> PhoneConsole::storedByKey(const SessionStore& store,
                                                                     const std::vector<SessionKey>& keys) {
    try {
        return store.sessionsByKey(keys);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Key by key, so that one failed read costs only its own row.
    }
    std::vector<std::optional<SessionSummary>> found(keys.size());
    for (std::size_t at = 0; at < keys.size(); ++at) {
        try {
            found[at] = store.session(keys[at]);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
    }
    return found;
}

// Only a Claude session with a conversation id can have a kept name looked up. The machine is part
// of the question, so the same id on two machines is asked twice.
std::optional<PhoneConsole::NameAsk> PhoneConsole::keptNameAsk(const SessionSummary& summary) {
    if (summary.provider != ProviderID::claude || !summary.conversationID) return std::nullopt;
    return NameAsk{*summary.conversationID, summary.machine()};
}

void PhoneConsole::readKeptNames(const RemoteControlNameStore& store, const std::vector<NameAsk>& asks,
                                 KeptNames& names) {
    for (const NameAsk& ask : asks) {
        // Several rows can share one conversation; its name is read once.
        if (names.contains(ask)) continue;
        std::optional<std::string> name;
        try {
            name = store.remoteControlName(ask.first, ask.second);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // No kept name: the row's own name stands.
        }
        // An entry is made even when there is no name or the read failed. The empty value records
        // that the question was asked, and madeRows relies on that to avoid a second trip for it.
        names.emplace(ask, std::move(name));
    }
}

// A match through the summary goes before one through the key. The session returned need not be
// live, so callers test isLive themselves.
std::optional<ConsoleRunningSession> PhoneConsole::runningRow(const SessionKey& key,
                                                              const std::optional<SessionSummary>& summary) const {
    std::optional<ConsoleRunningSession> running = summary ? ports_.sessions->runningSession(*summary) : std::nullopt;
    if (!running) running = ports_.sessions->session(key);
    return running;
}

// Decides which entry's kept name a row should carry. A session that is not live uses its stored
// conversation. A live one uses its bridge, or else the entry it is rejoining, and with neither it
// asks nothing; it does not fall back to the stored conversation.
std::optional<PhoneConsole::NameAsk> PhoneConsole::nameAsk(const std::optional<ConsoleRunningSession>& running,
                                                           const std::optional<SessionSummary>& summary) {
    if (!running || !running->isLive) return summary ? keptNameAsk(*summary) : std::nullopt;
    // Its entry in the Code list is named as the person last named it there.
    const std::optional<std::string> entry = running->bridge() ? running->bridge() : running->rejoining;
    if (!entry) return std::nullopt;
    return NameAsk{*entry, running->key.machine()};
}

QCoro::Task<std::vector<ConsoleRow>> PhoneConsole::sessionRows(std::vector<SectionedKey> wanted) {
    // A page's rows in one trip off the main thread, not one or two a row: what is stored, with
    // the kept names of its conversations; a second only when a running session's entry has one.
    RowReads read;
    // Sized first, so that without a store, or after a failed read, there is still an empty slot
    // for each wanted row.
    read.summaries.resize(wanted.size());
    // Null when there is no store or when the store keeps no remote control names. Kept names are
    // then skipped and the summaries are still read.
    auto names = std::dynamic_pointer_cast<const RemoteControlNameStore>(ports_.store);
    if (ports_.store && !wanted.empty()) {
        std::vector<SessionKey> keys;
        keys.reserve(wanted.size());
        for (const SectionedKey& one : wanted) keys.push_back(one.first);
        // The closure owns its keys and shares ownership of the store, because it runs on another
        // thread. The wanted list stays behind whole, as madeRows still needs its sections.
        auto fetch = [store = ports_.store, names, keys = std::move(keys)] {
            RowReads found;
            found.summaries = storedByKey(*store, keys);
            std::vector<NameAsk> asks;
            for (const std::optional<SessionSummary>& summary : found.summaries) {
                if (!summary) continue;
                if (auto ask = keptNameAsk(*summary)) asks.push_back(std::move(*ask));
            }
            if (names) readKeptNames(*names, asks, found.names);
            return found;
        };
        try {
            RowReads found = co_await inBackground(answerStop_, fetch);
            read = std::move(found);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Nothing stored.
        }
    }
    co_return co_await madeRows(std::move(wanted), std::move(read));
}

QCoro::Task<std::vector<ConsoleRow>> PhoneConsole::madeRows(std::vector<SectionedKey> wanted, RowReads read) {
    const std::size_t count = wanted.size();
    // Makes the summaries match the wanted rows in number whatever was read, since the loops below
    // index both with the same position.
    read.summaries.resize(count);
    std::vector<std::optional<ConsoleRunningSession>> running(count);
    std::vector<std::optional<NameAsk>> asks(count);
    std::vector<NameAsk> unread;
    auto names = std::dynamic_pointer_cast<const RemoteControlNameStore>(ports_.store);
    for (std::size_t at = 0; at < count; ++at) {
        running[at] = runningRow(wanted[at].first, read.summaries[at]);
        asks[at] = nameAsk(running[at], read.summaries[at]);
        // Tests whether the name was asked for, not whether one was found, so a conversation known
        // to have no name costs no second trip. Repeated asks may be queued here; readKeptNames
        // drops them.
        if (names && asks[at] && !read.names.contains(*asks[at])) unread.push_back(*asks[at]);
    }
    if (!unread.empty()) {
        auto fetch = [names, unread = std::move(unread)] {
            KeptNames found;
            readKeptNames(*names, unread, found);
            return found;
        };
        try {
            KeptNames found = co_await inBackground(answerStop_, fetch);
            // Entries already present would win, but unread holds only asks that read.names
            // lacked, so nothing clashes.
            read.names.merge(found);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // No kept names: the rows' own names stand.
        }
    }
    // A question never put, one whose read failed and one with no name all give nullopt, so the
    // rows need a single fallback.
    const auto keptName = [&](std::size_t at) -> std::optional<std::string> {
        if (!asks[at]) return std::nullopt;
        auto found = read.names.find(*asks[at]);
        return found == read.names.end() ? std::nullopt : found->second;
    };
    std::vector<ConsoleRow> made;
    made.reserve(count);
    // One moment serves the whole batch, so two sessions with the same last activity show the same
    // age.
    const Date at = today();
    for (std::size_t index = 0; index < count; ++index) {
        const std::optional<ConsoleSection>& section = wanted[index].second;
        const std::optional<SessionSummary>& summary = read.summaries[index];
        const std::optional<ConsoleRunningSession>& live = running[index];
        if (live && live->isLive) {
            const std::optional<std::string> kept = keptName(index);
            // A live row is named by the kept name, then by the running session's remote control
            // name, then by phoneName. Only in that last case does shownProjects leave out a
            // project that repeats the folder's name.
            const std::optional<std::string> listed = kept ? kept : live->remoteControlName;
            const std::string name = listed ? *listed : phoneName(*live, summary);
            const std::string detail = live->activity ? ActivityReport::from(*live->activity).label() : "Running";
            const std::vector<std::string> projects = shownProjects(summary, !listed);
            // The false says that the folder is not missing: a live row is never marked so,
            // whatever its summary holds.
            made.push_back(ConsoleRow::session(ConsoleReplies::literal(name), projects, detail, false, section));
            continue;
        }
        // Neither live nor stored. A fixed text fills the place, because rows pairs its items with
        // these results by position.
        if (!summary) {
            made.push_back(ConsoleRow{section, unlistedSession, std::nullopt});
            continue;
        }
        std::string detail;
        // Running elsewhere is tested before the age, so such a session shows no time. A last
        // activity slightly ahead of this clock gives a negative difference and reads "now".
        if (ports_.sessions->isRunningElsewhere(*summary)) {
            detail = "Running externally";
        } else if (at - summary->lastActivityAt < nowWithin) {
            detail = "now";
        } else {
            detail = RelativeTime::ago(summary->lastActivityAt, at);
        }
        const std::optional<std::string> storedName = keptName(index);
        const std::string name = storedName.value_or(summary->displayName);
        const std::vector<std::string> projects = shownProjects(summary, !storedName);
        made.push_back(ConsoleRow::session(ConsoleReplies::literal(name), projects, detail,
                                           summary->availability == SessionAvailability::folderMissing, section));
    }
    co_return made;
}

// Makes two passes over the half-open range, so all its sessions can be read in one batch. If
// positions 4 to 6 hold a session, a place and a session, two keys go to sessionRows, and the
// second pass emits its first row, the place, then its second row. The range must lie within both
// the items and the sections, as neither index is checked.
QCoro::Task<std::vector<ConsoleRow>> PhoneConsole::rows(ConsoleListing::Range range, LastListing last) {
    std::vector<SectionedKey> sessions;
    for (std::size_t at = range.first; at < range.second; ++at) {
        const ConsoleListing::Item& item = last.listing.items()[at];
        if (item.kind == ConsoleListing::Item::Kind::session) {
            sessions.emplace_back(std::get<SessionKey>(item.target), last.sections[at]);
        }
    }
    std::vector<ConsoleRow> sessionRowsMade = co_await sessionRows(std::move(sessions));
    std::vector<ConsoleRow> made;
    std::size_t next = 0;
    for (std::size_t at = range.first; at < range.second; ++at) {
        const ConsoleListing::Item& item = last.listing.items()[at];
        const std::optional<ConsoleSection> section = last.sections[at];
        if (item.kind == ConsoleListing::Item::Kind::session) {
            // Takes the batch's rows in turn. This works only while both passes pick out sessions
            // by the same test.
            made.push_back(std::move(sessionRowsMade[next++]));
        } else if (const ConsolePlace* place = last.place(std::get<ConsoleScope>(item.target))) {
            made.push_back(ConsoleRow::place(*place, section));
        } else {
            // A place that can't be found still gets a row, so the result has as many rows as the
            // range has positions.
            made.push_back(ConsoleRow{section, missingPlace, std::nullopt});
        }
    }
    co_return made;
}

// Names the person's projects that hold the session, skipping ids that no longer resolve. With
// projects Atlas and Beta and a folder called Atlas, only Beta is returned when besidesFolder is
// true, and both when it is false.
std::vector<std::string> PhoneConsole::shownProjects(const std::optional<SessionSummary>& summary,
                                                    bool besidesFolder) const {
    std::vector<std::string> shown;
    if (!summary || !ports_.projects) return shown;
    // A name beside the session's own folder name says nothing more; a kept name hides no folder.
    std::optional<std::string> folder;
    if (besidesFolder && summary->project) {
        folder = summary->project->displayName();
    } else if (besidesFolder && summary->workingDirectory) {
        folder = FilePathText::name(FilePathText::trimmed(summary->workingDirectory->native()));
    }
    for (const UserProjectID& id : summary->userProjects) {
        const std::optional<UserProject> project = ports_.projects->project(id);
        if (!project || (folder && UserProject::sameName(*folder, project->name))) continue;
        shown.push_back(ConsoleReplies::literal(project->name));
    }
    return shown;
}

// Looks up the current bridge, or else the entry being rejoined. A kept name beats the one the
// running session reports; without an entry the store is not read at all.
QCoro::Task<std::optional<std::string>> PhoneConsole::listedName(ConsoleRunningSession running) {
    const std::optional<std::string> entry = running.bridge() ? running.bridge() : running.rejoining;
    if (!entry) co_return running.remoteControlName;
    std::optional<std::string> kept = co_await keptName(*entry, running.key.machine());
    co_return kept ? kept : running.remoteControlName;
}

// Works from what is already in memory and reads no kept name, so a caller that wants one must
// look it up first.
std::string PhoneConsole::phoneName(const ConsoleRunningSession& running,
                                    const std::optional<SessionSummary>& summary) const {
    if (running.remoteControlName) return *running.remoteControlName;
    return summary ? summary->displayName : running.displayName;
}

// Reads a single name, where readKeptNames serves a whole batch. No name store, no name and a
// failed read all give nullopt, which lets listedName fall back to the running session's own name.
QCoro::Task<std::optional<std::string>> PhoneConsole::keptName(std::string conversation,
                                                               std::optional<MachineID> machine) {
    auto names = std::dynamic_pointer_cast<const RemoteControlNameStore>(ports_.store);
    if (!names) co_return std::nullopt;
    auto read = [names, conversation, machine] { return names->remoteControlName(conversation, machine); };
    try {
        co_return co_await inBackground(answerStop_, read);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

std::string PhoneConsole::machineName(const SessionSummary& summary) const {
    const std::optional<MachineID> machine = summary.machine();
    // folderName tests the machine before calling this, so its " on " is not followed by this
    // empty string.
    if (!machine) return "";
    return ports_.sessions->machineName(*machine).value_or("another computer");
}

// The project's name wins over the working directory's last part. A project shown as "atlas" gives
// "atlas" when no machine is set, and "atlas on studio" for a machine named "studio"; with neither
// folder known the base is "its folder". The text is not escaped, so replies pass it through
// literal first.
std::string PhoneConsole::folderName(const SessionSummary& summary) const {
    std::string base = "its folder";
    if (summary.project) {
        base = summary.project->displayName();
    } else if (summary.workingDirectory) {
        base = FilePathText::name(summary.workingDirectory->native());
    }
    if (!summary.machine()) return base;
    return base + " on " + machineName(summary);
}

// Prefers the text of the underlying error, trimmed and with a capital first letter: "  no such
// file\n" becomes "No such file". An absent or blank text falls back to the error's own message,
// and that check must come before front() is used.
std::string PhoneConsole::reason(const KestrowError& error) {
    std::string said = error.underlying() ? std::string(error.underlying()->c_str()) : std::string();
    // Takes an unsigned char because std::isspace is undefined for the negative values a plain
    // char can hold.
    const auto isBlank = [](unsigned char character) { return std::isspace(character) != 0; };
    while (!said.empty() && isBlank(static_cast<unsigned char>(said.back()))) said.pop_back();
    said.erase(said.begin(), std::find_if_not(said.begin(), said.end(), [&](char c) {
                   return isBlank(static_cast<unsigned char>(c));
               }));
    if (said.empty()) return error.message();
    said.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(said.front())));
    return said;
}

}  // namespace kestrow
