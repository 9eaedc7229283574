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

constexpr auto nowWithin = std::chrono::seconds(60);

// A row's stored session and the name kept for its conversation, read together. A failed
// read counts as no session or no kept name.
struct StoredRow {
    std::optional<SessionSummary> summary;
    std::optional<std::string> kept;

    static StoredRow of(const SessionStore& store, const RemoteControlNameStore* names, const SessionKey& key) {
        StoredRow row;
        try {
            row.summary = store.session(key);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        const std::optional<SessionSummary>& summary = row.summary;
        if (!names || !summary || summary->provider != ProviderID::claude || !summary->conversationID) return row;
        try {
            row.kept = names->remoteControlName(*summary->conversationID, summary->machine());
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        return row;
    }
};

// A Remote Control entry whose kept name a running session's row shows.
struct KeptEntry {
    std::string conversation;
    std::optional<MachineID> machine;
};

}  // namespace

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
    std::vector<ConsoleRow> made = co_await sessionRows(std::move(one));
    co_return std::move(made.front());
}

QCoro::Task<std::vector<ConsoleRow>> PhoneConsole::sessionRows(std::vector<SectionedKey> wanted) {
    // A page's rows in at most two trips off the main thread, not one or two a row: what is
    // stored, then the kept names of the running sessions' entries when any has one.
    const std::size_t count = wanted.size();
    std::vector<StoredRow> found(count);
    auto names = std::dynamic_pointer_cast<const RemoteControlNameStore>(ports_.store);
    if (ports_.store && count > 0) {
        std::vector<SessionKey> keys;
        keys.reserve(count);
        for (const SectionedKey& one : wanted) keys.push_back(one.first);
        auto read = [store = ports_.store, names, keys = std::move(keys)] {
            std::vector<StoredRow> rows;
            rows.reserve(keys.size());
            for (const SessionKey& key : keys) rows.push_back(StoredRow::of(*store, names.get(), key));
            return rows;
        };
        try {
            found = co_await inBackground(answerStop_, read);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Nothing stored.
        }
    }
    std::vector<std::optional<ConsoleRunningSession>> running(count);
    std::vector<std::optional<std::size_t>> entryOf(count);
    std::vector<KeptEntry> entries;
    for (std::size_t at = 0; at < count; ++at) {
        const std::optional<SessionSummary>& summary = found[at].summary;
        running[at] = summary ? ports_.sessions->runningSession(*summary) : std::nullopt;
        if (!running[at]) running[at] = ports_.sessions->session(wanted[at].first);
        if (!running[at] || !running[at]->isLive) continue;
        // Its entry in the Code list is named as the person last named it there.
        const std::optional<std::string> entry = running[at]->bridge() ? running[at]->bridge() : running[at]->rejoining;
        if (!entry) continue;
        entryOf[at] = entries.size();
        entries.push_back(KeptEntry{*entry, running[at]->key.machine()});
    }
    std::vector<std::optional<std::string>> kept(entries.size());
    if (names && !entries.empty()) {
        auto read = [store = names, entries] {
            std::vector<std::optional<std::string>> names;
            names.reserve(entries.size());
            for (const KeptEntry& entry : entries) {
                try {
                    names.push_back(store->remoteControlName(entry.conversation, entry.machine));
                } catch (const CancellationError&) {
                    throw;
                } catch (...) {
                    names.emplace_back();
                }
            }
            return names;
        };
        try {
            kept = co_await inBackground(answerStop_, read);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // No kept names: the launch's own names stand.
        }
    }
    std::vector<ConsoleRow> made;
    made.reserve(count);
    const Date at = today();
    for (std::size_t index = 0; index < count; ++index) {
        const std::optional<ConsoleSection>& section = wanted[index].second;
        const std::optional<SessionSummary>& summary = found[index].summary;
        const std::optional<ConsoleRunningSession>& live = running[index];
        if (live && live->isLive) {
            const std::optional<std::string> keptName = entryOf[index] ? kept[*entryOf[index]] : std::nullopt;
            const std::optional<std::string> listed = keptName ? keptName : live->remoteControlName;
            const std::string name = listed ? *listed : phoneName(*live, summary);
            const std::string detail = live->activity ? ActivityReport::from(*live->activity).label() : "Running";
            const std::vector<std::string> projects = shownProjects(summary, !listed);
            made.push_back(ConsoleRow::session(ConsoleReplies::literal(name), projects, detail, false, section));
            continue;
        }
        if (!summary) {
            made.push_back(ConsoleRow{section, unlistedSession, std::nullopt});
            continue;
        }
        std::string detail;
        if (ports_.sessions->isRunningElsewhere(*summary)) {
            detail = "Running externally";
        } else if (at - summary->lastActivityAt < nowWithin) {
            detail = "now";
        } else {
            detail = RelativeTime::ago(summary->lastActivityAt, at);
        }
        const std::optional<std::string>& storedName = found[index].kept;
        const std::string name = storedName.value_or(summary->displayName);
        const std::vector<std::string> projects = shownProjects(summary, !storedName);
        made.push_back(ConsoleRow::session(ConsoleReplies::literal(name), projects, detail,
                                           summary->availability == SessionAvailability::folderMissing, section));
    }
    co_return made;
}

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
            made.push_back(std::move(sessionRowsMade[next++]));
        } else if (const ConsolePlace* place = last.place(std::get<ConsoleScope>(item.target))) {
            made.push_back(ConsoleRow::place(*place, section));
        } else {
            made.push_back(ConsoleRow{section, missingPlace, std::nullopt});
        }
    }
    co_return made;
}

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

QCoro::Task<std::optional<std::string>> PhoneConsole::listedName(ConsoleRunningSession running) {
    const std::optional<std::string> entry = running.bridge() ? running.bridge() : running.rejoining;
    if (!entry) co_return running.remoteControlName;
    std::optional<std::string> kept = co_await keptName(*entry, running.key.machine());
    co_return kept ? kept : running.remoteControlName;
}

std::string PhoneConsole::phoneName(const ConsoleRunningSession& running,
                                    const std::optional<SessionSummary>& summary) const {
    if (running.remoteControlName) return *running.remoteControlName;
    return summary ? summary->displayName : running.displayName;
}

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
    if (!machine) return "";
    return ports_.sessions->machineName(*machine).value_or("another computer");
}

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

std::string PhoneConsole::reason(const KestrowError& error) {
    std::string said = error.underlying() ? std::string(error.underlying()->c_str()) : std::string();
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
