/*
 * Keeps the last list of projects read from the store and answers lookups from that copy, without
 * going back to the store. Store calls run through inBackground, and results are published to the
 * Observables after the await. load() applies the folder rules, reads the list and then the
 * favourites count, and leaves retryUntilRead running if the list could not be read. loaded_ stops
 * a second start, while read_ records that some read has succeeded and ends the retries.
 */
#include "KestrowUI/Projects/UserProjects.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace kestrow {

std::vector<UserProject> UserProjects::active() const {
    std::vector<UserProject> result;
    for (const auto& project : all()) {
        if (!project.isArchived()) result.push_back(project);
    }
    return result;
}

std::vector<UserProject> UserProjects::archived() const {
    std::vector<UserProject> result;
    for (const auto& project : all()) {
        if (project.isArchived()) result.push_back(project);
    }
    return result;
}

std::optional<std::string> UserProjects::name(const UserProjectID& of) const {
    auto found = project(of);
    return found ? std::optional(found->name) : std::nullopt;
}

// Passing the project's own id as `besides` lets a rename keep the current name, or change it to
// one that sameName treats as equal.
bool UserProjects::isNameTaken(std::string_view name, const std::optional<UserProjectID>& besides) const {
    return std::any_of(all().begin(), all().end(), [&](const UserProject& project) {
        return (!besides || project.id != *besides) && UserProject::sameName(project.name, name);
    });
}

std::string UserProjects::freeName(const std::string& from) const {
    if (!isNameTaken(from)) return from;
    // Each candidate is built from the original text, so with "Notes" and "Notes 2" taken the
    // result is "Notes 3", not "Notes 2 2".
    for (int n = 2;; ++n) {
        auto numbered = from + " " + std::to_string(n);
        if (!isNameTaken(numbered)) return numbered;
    }
}

std::optional<UserProject> UserProjects::project(const UserProjectID& id) const {
    const auto& list = all();
    auto found = std::find_if(list.begin(), list.end(), [&](const UserProject& project) { return project.id == id; });
    if (found == list.end()) return std::nullopt;
    // Returns a copy, so the caller's value stays valid when a later reload() replaces the list.
    return *found;
}

std::optional<UserProject> UserProjects::project(std::string_view named) const {
    const auto& list = all();
    auto found =
        std::find_if(list.begin(), list.end(), [&](const UserProject& project) { return UserProject::sameName(project.name, named); });
    if (found == list.end()) return std::nullopt;
    return *found;
}

std::vector<UserProject> UserProjects::adding(const ProjectKey& folder,
                                              const std::optional<std::string>& commonGitDirectory) const {
    std::vector<UserProject> result;
    for (const auto& project : all()) {
        if (!project.isArchived() && project.matches(folder, commonGitDirectory)) result.push_back(project);
    }
    return result;
}

QCoro::Task<> UserProjects::load() {
    if (loaded_ || !store_) co_return;
    // Set before the first co_await, so a second call made while this one is suspended returns at
    // once.
    loaded_ = true;
    // The closure holds its own shared_ptr to the store, so the background work does not depend on
    // this object for it.
    auto apply = [store = store_] { store->applyFolderRules(); };
    try {
        co_await inBackground(apply);
    } catch (const CancellationError&) {
        // Passed on so that a cancelled load stops here instead of going on to the reads.
        throw;
    } catch (const std::exception& error) {
        // Failing to apply the rules is not fatal: the projects are still read below, with the
        // memberships the store already has.
        Log::ui.error("projects' folders were not applied: {}", Private{std::string(error.what())});
    }
    const bool read = co_await reload();
    co_await readFavoritesCount();
    if (read || !clock_) co_return;
    // The task is kept in a member because its body uses `this`.
    retrying_ = UITask([this](std::stop_token stop) { return retryUntilRead(stop); }, "user projects retry");
}

QCoro::Task<> UserProjects::readFavoritesCount() {
    auto reading = [store = store_] { return store->uiState(favoritesKey); };
    std::optional<Bytes> stored;
    try {
        stored = co_await inBackground(reading);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Without the count there is simply no note.
        co_return;
    }
    if (!stored) co_return;
    const std::string text = text::validUtf8(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    // Text that is no valid count leaves fromFavorites as it was.
    if (const auto count = favoritesCount(text)) fromFavorites.set(count);
}

std::optional<int> UserProjects::favoritesCount(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    // from_chars takes a leading minus but no plus, so one sign is consumed by hand. "+12" goes on
    // from "12" and gives 12; "-3" parses but is refused below as negative.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    // The whole text must be used up: "12 " stops before the space and is refused, as is a number
    // too large for int. The check of text[at] refuses a second sign, as in "+-5".
    if (error != std::errc() || end != text.data() + text.size() || text[at] == '-' || text[at] == '+') return std::nullopt;
    if (negative || value <= 0) return std::nullopt;
    return value;
}

void UserProjects::dismissFavoritesNote() {
    // The note is hidden before the store is touched, so it goes at once whether or not the write
    // succeeds.
    fromFavorites.set(std::nullopt);
    if (!store_) return;
    // Captures the store and not `this`, since the detached task may outlive this object.
    auto forgetting = [store = store_](std::stop_token) -> QCoro::Task<> {
        auto forget = [store] { store->setUIState(std::nullopt, favoritesKey); };
        try {
            co_await inBackground(forget);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The note stays hidden for this run and shows again at the next start.
        }
    };
    detachUITask(UITask(std::move(forgetting), "forget the favourites count"));
}

QCoro::Task<> UserProjects::retryUntilRead(std::stop_token stop) {
    // Owned by retrying_: cancelled with the list, the sleep ends the body before it touches it.
    std::chrono::seconds wait = firstRetry;
    while (!read_) {
        co_await clock_->sleep(wait, stop);
        // read_ is looked at again because a reload() called from elsewhere may have succeeded
        // during the sleep.
        if (stop.stop_requested() || read_) co_return;
        if (co_await reload()) co_return;
        // The waits run 2, 4, 8, 16 and 32 seconds, then 60, as doubling 32 gives 64 and the cap
        // applies from there on.
        wait = std::min(wait * 2, longestRetry);
    }
}

QCoro::Task<bool> UserProjects::reload() {
    if (!store_) co_return false;
    auto read = [store = store_] { return store->userProjects(); };
    try {
        auto loaded = co_await inBackground(read);
        // Set before the list is published, and nothing sets it back, so a later failed reload()
        // starts no new retries. An empty list counts as read too.
        read_ = true;
        projects.set(std::move(loaded));
        co_return true;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("projects would not load: {}", Private{std::string(error.what())});
        co_return false;
    }
}

}  // namespace kestrow
