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

// A row's stored session and the name kept for its conversation, read together.
struct StoredRow {
    std::optional<SessionSummary> summary;
    std::optional<std::string> kept;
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
    // One trip off the main thread a row: a failed read counts as no session or no kept name.
    StoredRow found;
    if (ports_.store) {
        auto read = [store = ports_.store, names = std::dynamic_pointer_cast<const RemoteControlNameStore>(ports_.store),
                     key] {
            StoredRow row;
            try {
                row.summary = store->session(key);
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
        };
        try {
            found = co_await inBackground(answerStop_, read);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Nothing stored.
        }
    }
    const std::optional<SessionSummary>& summary = found.summary;
    std::optional<ConsoleRunningSession> running = summary ? ports_.sessions->runningSession(*summary) : std::nullopt;
    if (!running) running = ports_.sessions->session(key);
    if (running && running->isLive) {
        const std::optional<std::string> listed = co_await listedName(*running);
        const std::string name = listed ? *listed : phoneName(*running, summary);
        const std::string detail = running->activity ? ActivityReport::from(*running->activity).label() : "Running";
        const std::vector<std::string> projects = shownProjects(summary, !listed);
        co_return ConsoleRow::session(ConsoleReplies::literal(name), projects, detail, false, section);
    }
    if (!summary) co_return ConsoleRow{section, unlistedSession, std::nullopt};
    std::string detail;
    const Date at = today();
    if (ports_.sessions->isRunningElsewhere(*summary)) {
        detail = "Running externally";
    } else if (at - summary->lastActivityAt < nowWithin) {
        detail = "now";
    } else {
        detail = RelativeTime::ago(summary->lastActivityAt, at);
    }
    const std::optional<std::string>& kept = found.kept;
    const std::string name = kept.value_or(summary->displayName);
    const std::vector<std::string> projects = shownProjects(summary, !kept);
    co_return ConsoleRow::session(ConsoleReplies::literal(name), projects, detail,
                                  summary->availability == SessionAvailability::folderMissing, section);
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
