/*
 * Gathers the places the phone can name, which are projects and folders, and turns them or their
 * sessions into numbered listings. The places method reads the stored sessions, derives folders
 * from them and records each usable one in knownFolders_, which the naming helpers read
 * afterwards. When asked, it also picks the recent folders with the test that currentTier builds
 * from stored activity and running sessions. Both placeListing and listSessions store their result
 * in lastListing_ before rendering its first page, so that a number sent later can be looked up.
 * Failed reads shrink or simplify a list rather than fail the answer, while a stop is passed on.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FolderSearch.h"
#include "KestrowModel/ListActivity.h"
#include "KestrowModel/ListTier.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Phone/PhoneConsoleProjects.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <set>

namespace kestrow {

using ConsoleReplies::literal;

namespace {

// Project names in the order a file browser gives names.
bool namedBefore(const std::string& a, const std::string& b) {
    QLocale locale = QLocale::system();
    // The C locale collates by code point; names are then compared as English does.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    // Digits compare as numbers, so "Plan 2" comes before "Plan 10".
    collator.setNumericMode(true);
    // Names that differ only in case compare as equal, so neither is before the other and the
    // caller's stable sort keeps their order.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

}  // namespace

// The pointer leads into this listing's own places, so it must not be kept once the listing is
// replaced or changed. It is null when no place has the scope.
const ConsolePlace* PhoneConsole::LastListing::place(const ConsoleScope& scope) const {
    auto found = std::find_if(places.begin(), places.end(), [&](const ConsolePlace& place) { return place.scope == scope; });
    return found == places.end() ? nullptr : &*found;
}

QCoro::Task<std::vector<SessionSummary>> PhoneConsole::storedSessions(SessionFilter filter) {
    if (!ports_.store) co_return std::vector<SessionSummary>{};
    const std::stop_token stop = answerStop_;
    // The read runs in the background with its own store handle and filter, so it does not touch
    // this object from there.
    auto read = [store = ports_.store, filter] { return store->sessions(filter); };
    std::vector<SessionSummary> found;
    try {
        found = co_await inBackground(stop, read);
    } catch (const CancellationError&) {
        // Without this handler the one below would swallow a stop and report an empty list.
        throw;
    } catch (...) {
        // A failed read counts as no sessions: what can be listed still is.
    }
    throwIfStopped(stop);
    co_return found;
}

// Without withCurrentTier the test stays empty, the activity is not read and recentFolders is left
// empty; folders and projects are filled either way.
QCoro::Task<PhoneConsole::Places> PhoneConsole::places(bool withCurrentTier) {
    SessionFilter filter;
    std::vector<SessionSummary> sessions = co_await storedSessions(filter);
    std::function<bool(const SessionSummary&)> isCurrent;
    if (withCurrentTier) {
        std::function<bool(const SessionSummary&)> tier = co_await currentTier(judged(sessions));
        isCurrent = std::move(tier);
    }
    Places found;
    for (const FolderHit& hit : FolderSearch::folders(sessions)) {
        if (!usable(hit.project.machine)) continue;
        const ProjectKey key = hit.id();
        // Must come before folderPlace, which takes the name from this map. In the other order a
        // folder seen for the first time would be named after its path rather than by its recorded
        // display name.
        knownFolders_.insert_or_assign(key, hit.project);
        found.folders.push_back(folderPlace(key));
    }
    if (isCurrent) {
        std::set<ProjectKey> taken;
        for (const SessionSummary& summary : sessions) {
            if (!summary.project || summary.project->isMissing || !isCurrent(summary)) continue;
            if (!usable(summary.project->machine)) continue;
            // The key is made through FolderHit, as for the folders above, so both lists use equal
            // keys for one folder.
            const ProjectKey key = FolderHit{*summary.project, summary.lastActivityAt}.id();
            // A folder is listed once, at its first current session. Current sessions in folders
            // A, B, A give A, B.
            if (!taken.insert(key).second) continue;
            found.recentFolders.push_back(folderPlace(key));
        }
    }
    found.projects = projectPlaces();
    co_return found;
}

// The result can be shorter than the sessions given, so it is matched back to them by thread and
// not by position.
std::vector<TierActivity::Judged> PhoneConsole::judged(const std::vector<SessionSummary>& sessions) {
    std::vector<TierActivity::Judged> judged;
    for (const SessionSummary& summary : sessions) {
        // A pinned session is current whatever its activity.
        if (!summary.isPinned) judged.push_back(TierActivity::Judged{summary.activityThread(), summary.lastActivityAt});
    }
    return judged;
}

QCoro::Task<std::function<bool(const SessionSummary&)>> PhoneConsole::currentTier(
    std::vector<TierActivity::Judged> judging) {
    // With folding off, or no such setting, each session counts as current and no activity is
    // read.
    if (!ports_.settings.foldsEarlierSessions || !ports_.settings.foldsEarlierSessions()) {
        co_return [](const SessionSummary&) { return true; };
    }
    ListActivity activity = ListActivity::empty();
    if (ports_.store) {
        const std::stop_token stop = answerStop_;
        // Read for the judged sessions' threads alone where the store can.
        auto read = [store = ports_.store, judging = std::move(judging), calendar = ports_.calendar] {
            return TierActivity::read(*store, judging, calendar);
        };
        try {
            activity = co_await inBackground(stop, read);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // After a failed read the rule still runs, with no known threads and no prompt times.
            activity = ListActivity::empty();
        }
        throwIfStopped(stop);
    }
    const WorkingDays days(activity.promptTimes, ports_.calendar);
    // Held weakly so that a test kept by a caller does not keep the sessions object alive. Once
    // that object is gone, no session counts as live.
    std::weak_ptr<PhoneConsoleSessions> sessions = ports_.sessions;
    // Activity and working days are captured by value because the test outlives this coroutine.
    // They are a snapshot, while whether a session is live is asked again at each call.
    co_return [sessions, activity, days, calendar = ports_.calendar](const SessionSummary& summary) {
        bool isLive = false;
        if (auto held = sessions.lock()) isLive = held->runningSession(summary) || held->isRunningElsewhere(summary);
        auto entry = activity.threads.find(summary.activityThread());
        // A thread with no entry is passed on as unknown, not as a thread with zero activity.
        const std::optional<ThreadActivity> thread =
            entry == activity.threads.end() ? std::nullopt : std::optional(entry->second);
        return ListTierRule::tier(summary, thread, days, isLive, calendar) == ListTier::recent;
    };
}

// No machine means this computer, which is usable at all times. A machine needs only to be shown,
// not connected; newList and startIn test the connection themselves.
bool PhoneConsole::usable(const std::optional<MachineID>& machine) const {
    return !machine || (ports_.sessions->hasMachines() && ports_.sessions->showsMachine(*machine));
}

std::vector<ConsolePlace> PhoneConsole::projectPlaces() const {
    if (!ports_.projects) return {};
    std::vector<UserProject> active = ports_.projects->active();
    // Stable, so projects whose names compare as equal keep the order that active gave them.
    std::stable_sort(active.begin(), active.end(),
                     [](const UserProject& a, const UserProject& b) { return namedBefore(a.name, b.name); });
    std::vector<ConsolePlace> places;
    for (UserProject& project : active) {
        // Moving out of the elements is fine because active is a local copy that is not read
        // again.
        places.push_back(ConsolePlace{ConsoleScope::project(std::move(project.id)), std::move(project.name), std::nullopt});
    }
    return places;
}

ConsolePlace PhoneConsole::folderPlace(const ProjectKey& key) const {
    std::optional<std::string> machine;
    if (key.machine()) machine = machineName(*key.machine());
    return ConsolePlace{ConsoleScope::folder(key), folderName(key), machine};
}

// Prefers the display name recorded by places and falls back to the last part of the path, as for
// a folder just made that no session has used.
std::string PhoneConsole::folderName(const ProjectKey& key) const {
    auto known = knownFolders_.find(key);
    if (known != knownFolders_.end()) return known->second.displayName();
    return FilePathText::name(FilePathText::trimmed(key.path()));
}

std::string PhoneConsole::machineName(const MachineID& machine) const {
    if (!ports_.sessions->hasMachines()) return "another computer";
    return ports_.sessions->machineName(machine).value_or("another computer");
}

// The counterpart of newMatching: a single match opens that place's sessions instead of starting
// one, so there is no prompt to carry.
QCoro::Task<std::string> PhoneConsole::listMatching(std::string words) {
    Places found = co_await places(false);
    std::vector<ConsolePlace> among = found.projects;
    among.insert(among.end(), found.folders.begin(), found.folders.end());
    const ConsolePlaceMatch match = ConsolePlaceMatch::match(words, among);
    if (match.kind == ConsolePlaceMatch::Kind::one) co_return co_await listSessions(match.places.front());
    std::optional<Places> gathered = std::move(found);
    co_return co_await placeListing(std::move(words), false, std::nullopt, gathered);
}

QCoro::Task<std::string> PhoneConsole::placeListing(std::string words, bool starting, std::optional<std::string> prompt,
                                                    std::optional<Places> among) {
    // Callers that have already gathered the places pass them in; otherwise they are gathered
    // here.
    if (!among) {
        Places gathered = co_await places(false);
        among = std::move(gathered);
    }
    std::vector<ConsolePlace> candidates = among->projects;
    candidates.insert(candidates.end(), among->folders.begin(), among->folders.end());
    const ConsolePlaceMatch match = ConsolePlaceMatch::match(words, candidates);
    const ConsoleReplies::Footer footer = starting ? ConsoleReplies::Footer::startPlaces(parentFolderShown(), false)
                                                   : ConsoleReplies::Footer::listPlaces();
    if (match.kind == ConsolePlaceMatch::Kind::none) co_return ConsoleReplies::nothingCalled(literal(words), footer);
    std::vector<ConsoleListing::Item> items;
    std::vector<ConsolePlace> places;
    for (const ConsolePlace& place : match.places) {
        items.push_back(starting ? ConsoleListing::Item::startIn(place.scope) : ConsoleListing::Item::show(place.scope));
        // Items keep each match, but places keeps one per scope, the first seen. Matches with
        // scopes X, Y, X give three items and two places.
        const bool seen = std::any_of(places.begin(), places.end(),
                                      [&](const ConsolePlace& earlier) { return earlier.scope == place.scope; });
        if (!seen) places.push_back(place);
    }
    // Counted before the items are moved into the listing, since the sections are built after that
    // move and must have the same length.
    const std::size_t count = items.size();
    // The prompt is kept only when a pick will start a session, so a list made for showing places
    // cannot pass one to a later start.
    LastListing last{ConsoleListing(std::move(items), today()), std::vector<std::optional<ConsoleSection>>(count),
                     LastListing::PlaceMatches{words, match.kind == ConsolePlaceMatch::Kind::near, starting},
                     std::move(places), starting ? std::move(prompt) : std::nullopt};
    lastListing_ = last;
    co_return co_await render(last, last.listing.firstPage());
}

QCoro::Task<std::string> PhoneConsole::listSessions(ConsolePlace place) {
    // Both pointers lead into place, which is this coroutine's own copy, so they stay valid across
    // the waits. One of them is set and the other null.
    const auto* key = std::get_if<ProjectKey>(&place.scope.value);
    const auto* id = std::get_if<UserProjectID>(&place.scope.value);
    std::optional<UserProject> project;
    if (id != nullptr) {
        if (ports_.projects) project = ports_.projects->project(*id);
        if (!project) co_return std::string(ConsoleReplies::projectGone);
    }
    SessionFilter filter;
    filter.providers = {ProviderID::claude};
    if (key != nullptr) filter.project = *key;
    filter.userProjectMembers = project.has_value();
    std::vector<SessionSummary> found = co_await storedSessions(filter);
    // Checked again after the read, so the list does not rest on how closely the store follows the
    // filter. A project keeps the sessions that name its id and are on a usable machine; a folder
    // keeps those whose key equals its own.
    std::erase_if(found, [&](const SessionSummary& summary) {
        if (summary.provider != ProviderID::claude) return true;
        if (project) {
            const auto& of = summary.userProjects;
            return std::find(of.begin(), of.end(), project->id) == of.end() || !usable(summary.machine());
        }
        return !summary.project || FolderHit{*summary.project, summary.lastActivityAt}.id() != *key;
    });
    // A folder folds its older sessions; a project as the person set it.
    const bool folds = !project || project->foldsOlderSessions;
    // Newest first. The split below keeps this order within both groups.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.lastActivityAt > b.lastActivityAt; });
    std::vector<SessionKey> current;
    std::vector<SessionKey> older;
    if (folds && !found.empty()) {
        const std::function<bool(const SessionSummary&)> isCurrent = co_await currentTier(judged(found));
        for (const SessionSummary& summary : found) (isCurrent(summary) ? current : older).push_back(summary.key);
    } else {
        for (const SessionSummary& summary : found) current.push_back(summary.key);
    }
    // When all the sessions are older they are listed without the earlier heading: 0 current and 5
    // older become 5 plain items. It also means that current has a first element whenever there
    // are items, which the resize below relies on.
    if (current.empty()) std::swap(current, older);
    std::vector<ConsoleListing::Item> items;
    std::vector<std::optional<ConsoleSection>> sections;
    for (const SessionKey& session : current) {
        items.push_back(ConsoleListing::Item::session(session));
        sections.emplace_back(std::nullopt);
    }
    for (const SessionKey& session : older) {
        items.push_back(ConsoleListing::Item::session(session));
        sections.emplace_back(ConsoleSection::earlier);
    }
    if (items.size() > placeSessionsLimit) {
        // This only ever shrinks the list; the session passed is a filler that resize's signature
        // asks for and is not added. The cut falls at the end, so earlier sessions go first, and
        // sections is cut to the same length to stay in step.
        items.resize(placeSessionsLimit, ConsoleListing::Item::session(current.front()));
        sections.resize(placeSessionsLimit);
    }
    LastListing last{ConsoleListing(std::move(items), today()), std::move(sections), LastListing::SessionsIn{place}};
    lastListing_ = last;
    co_return co_await render(last, last.listing.firstPage());
}

std::optional<std::string> PhoneConsole::takeListingPrompt() {
    if (!lastListing_) return std::nullopt;
    std::optional<std::string> prompt = std::move(lastListing_->prompt);
    // Moving from an optional leaves it holding a value, so the reset is what makes the prompt
    // good for one pick. A second call on the same listing returns nothing.
    lastListing_->prompt.reset();
    return prompt;
}

}  // namespace kestrow
