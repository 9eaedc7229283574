/*
 * Takes the phone's queued messages one at a time and answers those still awaited. A time budget
 * runs beside each answer, while respond settles a waiting launch first and otherwise parses the
 * message into a command, for which answer starts the operation. Listings are kept in
 * lastListing_, against which later numbers and requests for more are read, so a new listing has
 * to be stored there before its reply goes out. Store reads run in the background; what is running
 * is asked on the main thread.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Overloaded.h"
#include "KestrowBase/Task.h"
#include "KestrowModel/ConsoleFallback.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/RemoteControlNameStore.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/TierActivity.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace kestrow {

namespace {

// The listed session of each key the listing has; none for the others.
std::vector<std::optional<SessionSummary>> listedOf(const std::vector<SessionKey>& keys,
                                                    const std::vector<SessionSummary>& listed) {
    // One slot for each key, in the order of the keys, so that callers can match the answer by
    // position. A slot left empty marks a key the listing lacks.
    std::vector<std::optional<SessionSummary>> found(keys.size());
    if (keys.empty()) return found;
    // One pass over the listing, not one a key.
    std::unordered_map<std::string_view, std::size_t> wanted;
    // Should a key come twice, emplace keeps its first position and the later slot stays empty.
    for (std::size_t at = 0; at < keys.size(); ++at) wanted.emplace(keys[at].rawValue(), at);
    for (const SessionSummary& summary : listed) {
        auto entry = wanted.find(summary.key.rawValue());
        if (entry != wanted.end() && !found[entry->second]) found[entry->second] = summary;
    }
    return found;
}

// The stored sessions a recent listing's first page shows after its running ones: the pinned
// ones, then the recent ones (positions in `unpinned`), as many as there is room for.
std::vector<const SessionSummary*> shownAfterRunning(const std::vector<const SessionSummary*>& pinned,
                                                     const std::vector<const SessionSummary*>& unpinned,
                                                     const std::vector<std::size_t>& recent, std::size_t room) {
    // With room for 3, two pinned sessions and recent positions 0 and 4, this gives both pinned
    // ones and unpinned[0]. Room is checked before each push, so a room of 0 gives nothing. The
    // pointers are borrowed from the caller's summaries.
    std::vector<const SessionSummary*> shown;
    for (const SessionSummary* summary : pinned) {
        if (shown.size() == room) return shown;
        shown.push_back(summary);
    }
    for (std::size_t at : recent) {
        if (shown.size() == room) return shown;
        shown.push_back(unpinned[at]);
    }
    return shown;
}

}  // namespace

QCoro::Task<> PhoneConsole::answerQueued(std::stop_token stop) {
    // Kept in a member so that the operations started further down can pass the same stop to their
    // background reads.
    answerStop_ = stop;
    while (!queued_.empty()) {
        // Moved out and popped before any await, since the queue may change while the answer is
        // being made.
        ConsoleListener::Request request = std::move(queued_.front());
        queued_.pop_front();
        // The phone already has the fallback for one whose budget ran out: carrying it out now
        // would surprise.
        if (!request.isAwaited()) continue;
        // Past its deadline the phone gets the fallback at once, and the console is free again.
        // Through std::function, as spawn does: see followLater.
        std::function<QCoro::Task<>(std::stop_token)> inBudget = [this, request](std::stop_token budgetStop) {
            return keepAnswerInBudget(request, budgetStop);
        };
        UITask budget(std::move(inBudget), "phone console answer budget");
        std::string reply = co_await respond(request.prompt);
        // After a stop nothing is sent for this request, and the rest of the queue is left as it
        // is.
        if (stop.stop_requested()) co_return;
        // Cancelled before the reply goes out, so that the budget does not send its fallback after
        // it.
        budget.cancel();
        request.respond(std::move(reply));
    }
}

// The request is taken by value because it must last through the sleep, whatever the caller's copy
// does meanwhile.
QCoro::Task<> PhoneConsole::keepAnswerInBudget(ConsoleListener::Request request, std::stop_token stop) {
    co_await ports_.clock->sleep(answerDeadline, stop);
    // Waking has three causes to tell apart: a stop, a request that no longer waits, and a real
    // overrun. Only the last one sends the fallback.
    if (stop.stop_requested() || !request.isAwaited()) co_return;
    request.respond(std::string(ConsoleFallback::tooSlow));
    // This lets go of the answering marks only. The slow answer itself goes on, and answerQueued
    // still awaits it before taking the next request.
    isAnswering_ = false;
    answerStartedAt_.reset();
}

QCoro::Task<std::string> PhoneConsole::respond(std::string message) {
    // A local copy, so that the check after the await reads the stop this answer began with, even
    // if the member has been replaced.
    const std::stop_token stop = answerStop_;
    isAnswering_ = true;
    answerStartedAt_ = now();
    // Every awaited result initialises a local of its own: g++ 12 mishandles assigning one.
    std::optional<WaitingLaunch> stillWaiting;
    if (waiting_) {
        // Copied because waiting_ may change while the review is awaited. The review answers the
        // launch if it still waits; with none, the message is treated as an ordinary command.
        const WaitingLaunch held = *waiting_;
        std::optional<WaitingLaunch> reviewed = co_await review(held, false, stop);
        if (stop.stop_requested()) throw CancellationError{};
        stillWaiting = std::move(reviewed);
    }
    std::string reply;
    if (stillWaiting) {
        // While a launch waits, the message goes on unparsed: its words are taken as a reply to
        // that launch and not as a new command.
        std::string answered = co_await answerWhileWaiting(message, *stillWaiting);
        reply = std::move(answered);
    } else {
        const ConsoleCommand command = ConsoleCommand::parse(message);
        std::string answered = co_await answer(command);
        reply = std::move(answered);
    }
    // Read after the answer is made, so sentences added during it lead this reply too. They are
    // joined by single spaces, "A." and "B." becoming "A. B.", and cleared so that they are said
    // once.
    if (!nextReplyLeads_.empty()) {
        std::string lead;
        for (const std::string& sentence : nextReplyLeads_) lead += (lead.empty() ? "" : " ") + sentence;
        nextReplyLeads_.clear();
        reply = ConsoleReplies::joined(lead, reply);
    }
    isAnswering_ = false;
    answerStartedAt_.reset();
    ++commandsSinceClear_;
    co_return reply;
}

QCoro::Task<std::string> PhoneConsole::answer(ConsoleCommand command) {
    using C = ConsoleCommand;
    // Each case starts the operation that answers it; the task is awaited below.
    auto start = Overloaded{
        [this](const C::List&) { return listRecent(); },
        [this](const C::Pick& pick) { return this->pick(pick.number); },
        [this](const C::Resume& resume) {
            // A number here means a place in the last listing, so it takes the same path as a bare
            // number. The words form searches instead.
            if (const auto* number = std::get_if<C::Target::Number>(&resume.target.value)) return pick(number->value);
            return resumeMatching(std::get<C::Target::Words>(resume.target.value).text);
        },
        [this](const C::Search& search) { return this->search(search.text); },
        [this](const C::More&) { return more(); },
        [this](const C::Help&) -> QCoro::Task<std::string> { co_return ConsoleReplies::help(parentFolderShown()); },
        [](const C::Cancel&) -> QCoro::Task<std::string> { co_return std::string(ConsoleReplies::nothingToCancel); },
        [this](const C::ListIn& list) { return listMatching(list.words); },
        [this](const C::New& made) {
            if (const auto* number = std::get_if<C::Target::Number>(&made.target.value)) {
                return newNumbered(number->value, made.prompt);
            }
            return newMatching(std::get<C::Target::Words>(made.target.value).text, made.prompt);
        },
        [this](const C::NewFolder& folder) { return newFolder(folder.name, folder.prompt); },
        [this](const C::NewList&) { return newList(std::nullopt); },
    };
    // The closures must last until the awaited task is done, as the help and cancel cases are
    // coroutines themselves; being a local of this frame, `start` does.
    co_return co_await std::visit(start, command.value);
}

std::string PhoneConsole::parentFolderShown() const {
    // Stored as a folder path, ending in "/": written without it, as the settings show it.
    const std::string parent =
        ports_.settings.newFoldersParent ? FilePathText::trimmed(ports_.settings.newFoldersParent().native()) : "";
    return ConsoleReplies::literalPath(ConsoleReplies::displayPath(parent, ports_.home));
}

QCoro::Task<std::string> PhoneConsole::listRecent() {
    // The listing and the reads for its first page come together, so the rows below need no second
    // trip to the store for the summaries.
    RecentListing made = co_await recentListing();
    // Its first page is made of what was read with it.
    const ConsoleListing::Range page = made.last.listing.firstPage();
    std::vector<SectionedKey> shownKeys;
    shownKeys.reserve(page.second - page.first);
    for (std::size_t at = page.first; at < page.second; ++at) {
        // The target can be read as a SessionKey because a recent listing holds session items
        // only, and sections has one entry for each item at the same position.
        shownKeys.emplace_back(std::get<SessionKey>(made.last.listing.items()[at].target), made.last.sections[at]);
    }
    // Asked before the listing is moved into lastListing_, after which made.last must not be read.
    const bool hasMore = made.last.listing.hasMore();
    lastListing_ = std::move(made.last);
    std::vector<ConsoleRow> shown = co_await madeRows(std::move(shownKeys), std::move(made.firstPage));
    co_return ConsoleReplies::list(shown, 1, hasMore);
}

QCoro::Task<std::string> PhoneConsole::more() {
    if (!lastListing_) co_return co_await listRecent();
    // Worked on as a copy: the page is taken from it, and it is stored back only when there is
    // one. Asking for more at the end thus leaves the kept listing as it was.
    LastListing last = *lastListing_;
    // The rows may have changed since an old listing was made, so continuing it could skip or
    // repeat some. It is made again from its first page instead.
    if (!last.listing.isFresh(today())) co_return ConsoleReplies::listingIsOld(co_await redo(last));
    const std::optional<ConsoleListing::Range> page = last.listing.nextPage();
    if (!page) co_return std::string(ConsoleReplies::nothingMore);
    lastListing_ = last;
    co_return co_await render(last, *page);
}

QCoro::Task<std::string> PhoneConsole::search(std::string text) {
    auto [found, whole] = co_await matches(text);
    (void)whole;
    std::vector<ConsoleListing::Item> items;
    for (const SessionSummary& summary : found) items.push_back(ConsoleListing::Item::session(summary.key));
    const std::size_t count = items.size();
    // A search has no headings, but sections must still match the items in number, hence one empty
    // section for each.
    LastListing last{ConsoleListing(std::move(items), today()), std::vector<std::optional<ConsoleSection>>(count),
                     LastListing::Search{text}};
    lastListing_ = last;
    std::vector<ConsoleRow> shown = co_await rows(last.listing.firstPage(), last);
    co_return ConsoleReplies::search(ConsoleReplies::literal(text), shown, 1, last.listing.hasMore());
}

QCoro::Task<std::string> PhoneConsole::resumeMatching(std::string words) {
    auto [found, whole] = co_await matches(words);
    // A lone match is resumed at once only when `whole` is set too. Otherwise the words go through
    // search, which looks them up again and leaves a numbered listing to pick from.
    if (whole && found.size() == 1) co_return co_await resume(found.front().key);
    co_return co_await search(words);
}

QCoro::Task<std::string> PhoneConsole::pick(int number) {
    const std::optional<ConsoleListing> listing =
        lastListing_ ? std::optional(lastListing_->listing) : std::optional<ConsoleListing>();
    // The number is looked up in a copy of the last listing, or in none when nothing has been
    // listed yet.
    const ConsoleListing::Lookup lookup = ConsoleListing::lookup(number, listing, today());
    switch (lookup.kind) {
        case ConsoleListing::Lookup::Kind::item:
            switch (lookup.item->kind) {
                case ConsoleListing::Item::Kind::session:
                    co_return co_await resume(std::get<SessionKey>(lookup.item->target));
                case ConsoleListing::Item::Kind::startIn: {
                    const ConsoleScope scope = std::get<ConsoleScope>(lookup.item->target);
                    // Taken before startIn is called, so the prompt given with the listing is
                    // handed on as a value of its own.
                    const std::optional<std::string> prompt = takeListingPrompt();
                    co_return co_await startIn(scope, prompt);
                }
                case ConsoleListing::Item::Kind::show: {
                    const ConsolePlace* place = lastListing_->place(std::get<ConsoleScope>(lookup.item->target));
                    // The listing names the place only by its scope; without a matching entry
                    // there is nothing to list.
                    if (place == nullptr) co_return std::string(ConsoleReplies::projectGone);
                    co_return co_await listSessions(*place);
                }
            }
            break;
        case ConsoleListing::Lookup::Kind::outOfRange:
            co_return ConsoleReplies::noSuchNumber(number, static_cast<int>(lookup.shown));
        // A number from an old listing is not acted on, since the person may mean a row that has
        // moved. The same kind of listing is made again, or the recent one when there was none.
        case ConsoleListing::Lookup::Kind::stale:
            break;
    }
    if (!lastListing_) co_return ConsoleReplies::listingIsOld(co_await listRecent());
    co_return ConsoleReplies::listingIsOld(co_await redo(*lastListing_));
}

std::vector<ConsoleRunningSession> PhoneConsole::orderedRunning() const {
    std::unordered_map<SessionKey, std::size_t> tabs;
    const std::vector<SessionKey> open = ports_.openSessions ? ports_.openSessions() : std::vector<SessionKey>{};
    for (std::size_t at = 0; at < open.size(); ++at) tabs.emplace(open[at], at);
    std::vector<ConsoleRunningSession> running = ports_.sessions->runningClaudeSessions();
    // Sessions open in tabs come first, in tab order, then the others with the latest launch
    // first. With tabs A and B, C launched at 10:00 and D at 11:00, the order is A, B, D, C. Equal
    // launch times keep the order in which the sessions were given.
    std::stable_sort(running.begin(), running.end(), [&](const auto& a, const auto& b) {
        auto inA = tabs.find(a.key);
        auto inB = tabs.find(b.key);
        if (inA != tabs.end() && inB != tabs.end()) return inA->second < inB->second;
        if (inA != tabs.end() || inB != tabs.end()) return inA != tabs.end();
        return a.launchedAt > b.launchedAt;
    });
    return running;
}

QCoro::Task<PhoneConsole::RecentListing> PhoneConsole::recentListing() {
    // Two trips off the main thread, the page's rows read in them: what is stored with the
    // running sessions the page shows, then the tiering with the kept names the page is named by.
    // What runs is asked on the main thread between them.
    struct ListedSessions {
        std::vector<SessionSummary> stored;
        // One entry for each running session the page shows, at the same position, empty when the
        // store has no summary of it.
        std::vector<std::optional<SessionSummary>> running;
    };
    struct TieredSessions {
        // Positions in `unpinned`, not in the whole stored list.
        std::vector<std::size_t> recent;
        KeptNames names;
    };
    std::vector<ConsoleListing::Item> items;
    std::vector<std::optional<ConsoleSection>> sections;
    std::vector<SessionKey> runningShown;
    for (const ConsoleRunningSession& running : orderedRunning()) {
        // Only the first page's keys are gathered for reading now, though every running session
        // goes into the listing.
        if (runningShown.size() < ConsoleListing::pageSize) runningShown.push_back(running.key);
        items.push_back(ConsoleListing::Item::session(running.key));
        sections.emplace_back(ConsoleSection::running);
    }
    // Held by the tiering read as well, whatever becomes of this answer meanwhile, and let go of
    // off the main thread.
    auto held = std::make_shared<std::vector<SessionSummary>>();
    std::vector<SessionSummary>& stored = *held;
    RowReads firstPage;
    // Gives each running row a slot even if there is no store or the read fails; such a row is
    // then made without a summary.
    firstPage.summaries.resize(runningShown.size());
    if (ports_.store) {
        SessionFilter filter;
        filter.providers = {ProviderID::claude};
        filter.limit = storeLimit;
        auto read = [store = ports_.store, filter, keys = runningShown] {
            ListedSessions found;
            try {
                found.stored = store->sessions(filter);
            } catch (const CancellationError&) {
                // Passed on, because a stop has to end the answer and must not look like a store
                // with nothing in it.
                throw;
            } catch (...) {
                // What runs is still listed.
            }
            // The listed ones as listed, the others read by key.
            found.running = listedOf(keys, found.stored);
            std::vector<SessionKey> unlisted;
            for (std::size_t at = 0; at < keys.size(); ++at) {
                if (!found.running[at]) unlisted.push_back(keys[at]);
            }
            if (unlisted.empty()) return found;
            std::vector<std::optional<SessionSummary>> byKey = storedByKey(*store, unlisted);
            // Fills the gaps in order. If only B of A, B and C was listed, then A and C were read
            // by key, so byKey[0] goes to position 0 and byKey[1] to position 2. This relies on
            // the answers coming in the order of the keys asked.
            for (std::size_t at = 0, next = 0; at < keys.size() && next < byKey.size(); ++at) {
                if (!found.running[at]) found.running[at] = std::move(byKey[next++]);
            }
            return found;
        };
        try {
            ListedSessions found = co_await inBackground(answerStop_, read);
            stored = std::move(found.stored);
            firstPage.summaries = std::move(found.running);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Nothing stored.
        }
    }
    std::erase_if(stored, [](const SessionSummary& summary) { return summary.provider != ProviderID::claude; });
    // The store lists them in this order already: sorting would move every summary for nothing.
    const auto newer = [](const SessionSummary& a, const SessionSummary& b) { return a.lastActivityAt > b.lastActivityAt; };
    if (!std::is_sorted(stored.begin(), stored.end(), newer)) std::stable_sort(stored.begin(), stored.end(), newer);
    // These point into `stored`, so they may be gathered only after the erasing and sorting above:
    // either would move the summaries under them.
    std::vector<const SessionSummary*> pinned;
    std::vector<const SessionSummary*> unpinned;
    for (const SessionSummary& summary : stored) {
        // What runs is listed once, under Running.
        if (ports_.sessions->runningSession(summary)) continue;
        // A pinned session is recent whatever its activity.
        (summary.isPinned ? pinned : unpinned).push_back(&summary);
    }
    // The places left for unpinned sessions. With a limit of 5, 2 pinned leave 3, and 6 pinned
    // leave 0; the comparison keeps the unsigned subtraction from wrapping round to a huge number.
    const std::size_t wanted = pinned.size() < recentLimit ? recentLimit - pinned.size() : 0;
    const bool folds = ports_.settings.foldsEarlierSessions && ports_.settings.foldsEarlierSessions();
    const bool tiers = folds && wanted > 0 && !unpinned.empty();
    const auto firstPositions = [&] {
        std::vector<std::size_t> first;
        for (std::size_t at = 0; at < std::min(wanted, unpinned.size()); ++at) first.push_back(at);
        return first;
    };
    // Left empty while tiering is due, since the background read chooses the positions. Without
    // tiering the newest ones are taken straight away.
    std::vector<std::size_t> recent = tiers ? std::vector<std::size_t>{} : firstPositions();
    // The kept names of the running sessions the page shows; those of the stored sessions it
    // shows are asked once the tiering has chosen them.
    std::vector<NameAsk> asks;
    for (std::size_t at = 0; at < runningShown.size(); ++at) {
        if (auto ask = nameAsk(runningRow(runningShown[at], firstPage.summaries[at]), firstPage.summaries[at])) {
            asks.push_back(std::move(*ask));
        }
    }
    // Cannot go below zero, as runningShown was stopped at the page size.
    const std::size_t room = ConsoleListing::pageSize - runningShown.size();
    // Null when the store keeps no such names, or when there is no store; the page then goes
    // without them.
    auto names = std::dynamic_pointer_cast<const RemoteControlNameStore>(ports_.store);
    // The second trip is made only if it has work: tiering to do, or a row on the page whose kept
    // name could be asked.
    if (tiers || (names && (!asks.empty() || (room > 0 && (!pinned.empty() || !recent.empty()))))) {
        std::vector<TierActivity::Listed> listed;
        if (tiers) {
            listed.reserve(unpinned.size());
            for (const SessionSummary* summary : unpinned) {
                // Settled here on the main thread, so that the background read carries plain
                // answers and does not touch the sessions port.
                listed.push_back(TierActivity::Listed{summary, ports_.sessions->isRunningElsewhere(*summary)});
            }
        }
        auto read = [store = ports_.store, names, held, listed = std::move(listed), recent, pinned, unpinned, wanted,
                     room, asks, calendar = ports_.calendar] {
            TieredSessions found{recent, {}};
            // A filled `listed` also proves there is a store, since its entries come from stored
            // summaries; that is why the store can be dereferenced here.
            if (!listed.empty()) {
                try {
                    found.recent = TierActivity::firstRecent(*store, listed, wanted, calendar);
                } catch (const CancellationError&) {
                    throw;
                } catch (...) {
                    // Without activity on record every session counts as recent.
                    found.recent.clear();
                    // Written out again rather than calling firstPositions, which refers to this
                    // coroutine's locals; the read must hold copies of its own, as it may outlast
                    // them.
                    for (std::size_t at = 0; at < std::min(wanted, unpinned.size()); ++at) found.recent.push_back(at);
                }
            }
            if (!names) return found;
            std::vector<NameAsk> page = asks;
            // The same choice is made again below for the summaries. Both must use the same
            // positions and room, or names would be read for rows the page does not show.
            for (const SessionSummary* summary : shownAfterRunning(pinned, unpinned, found.recent, room)) {
                if (auto ask = keptNameAsk(*summary)) page.push_back(std::move(*ask));
            }
            readKeptNames(*names, page, found.names);
            return found;
        };
        try {
            TieredSessions found = co_await inBackground(answerStop_, read);
            recent = std::move(found.recent);
            firstPage.names = std::move(found.names);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Only tiering left the positions empty; without it they are already set. The names
            // stay unread, and the listing is still given.
            if (tiers) recent = firstPositions();
        }
    }
    for (const SessionSummary* summary : shownAfterRunning(pinned, unpinned, recent, room)) {
        // Copied, because the page must outlive `stored`. They follow the running rows, in the
        // order in which the items are added below.
        firstPage.summaries.emplace_back(*summary);
    }
    std::vector<SessionKey> recentKeys;
    for (const SessionSummary* summary : pinned) recentKeys.push_back(summary->key);
    for (std::size_t at : recent) recentKeys.push_back(unpinned[at]->key);
    // Cuts the pinned sessions as well when they alone exceed the limit, the later ones going
    // first.
    if (recentKeys.size() > recentLimit) recentKeys.erase(recentKeys.begin() + recentLimit, recentKeys.end());
    for (SessionKey& key : recentKeys) {
        items.push_back(ConsoleListing::Item::session(std::move(key)));
        sections.emplace_back(ConsoleSection::recent);
    }
    // Hundreds of summaries take a while to free: not on the main thread.
    pinned.clear();
    unpinned.clear();
    background::startOnPool([held = std::move(held)] {});
    co_return RecentListing{
        LastListing{ConsoleListing(std::move(items), today()), std::move(sections), LastListing::Recent{}},
        std::move(firstPage)};
}

QCoro::Task<std::string> PhoneConsole::render(LastListing last, ConsoleListing::Range range) {
    std::vector<ConsoleRow> shown = co_await rows(range, last);
    // Ranges count from 0 and the phone's rows from 1, so a page starting at position 10 is
    // numbered from 11.
    const int first = static_cast<int>(range.first) + 1;
    const bool hasMore = last.listing.hasMore();
    using L = LastListing;
    // The rows are already awaited, so these closures only put words together and can refer to the
    // locals safely.
    auto page = Overloaded{
        [&](const L::Search& search) { return ConsoleReplies::search(ConsoleReplies::literal(search.text), shown, first, hasMore); },
        [&](const L::PlaceMatches& matches) {
            const ConsoleReplies::Footer footer =
                matches.starting ? ConsoleReplies::Footer::startPlaces(parentFolderShown(), last.prompt.has_value())
                                 : ConsoleReplies::Footer::listPlaces();
            return ConsoleReplies::places(ConsoleReplies::literal(matches.words), matches.isNear, shown, first, hasMore,
                                          footer);
        },
        [&](const L::SessionsIn& in) {
            return ConsoleReplies::listIn(ConsoleReplies::literal(in.place.label()), shown, first, hasMore);
        },
        [&](const L::StartPlaces&) {
            return ConsoleReplies::newList(shown, first, hasMore, parentFolderShown(), last.prompt.has_value());
        },
        [&](const L::Recent&) { return ConsoleReplies::list(shown, first, hasMore); },
    };
    co_return std::visit(page, last.kind);
}

QCoro::Task<std::string> PhoneConsole::redo(LastListing last, std::optional<std::string> prompt) {
    using L = LastListing;
    // Repeats the request that made the listing, not its old rows. The prompt matters only to
    // listings of places and of starting points; the others leave it aside.
    auto again = Overloaded{
        [&](const L::Search& search) { return this->search(search.text); },
        [&](const L::PlaceMatches& matches) {
            return placeListing(matches.words, matches.starting, prompt, std::nullopt);
        },
        [&](const L::SessionsIn& in) { return listSessions(in.place); },
        [&](const L::StartPlaces&) { return newList(prompt); },
        [&](const L::Recent&) { return listRecent(); },
    };
    co_return co_await std::visit(again, last.kind);
}

}  // namespace kestrow
