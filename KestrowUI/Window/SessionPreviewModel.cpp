/*
 * Reads a stored conversation in pages and publishes a sliding window of its turns. loadPreview
 * empties the state and starts a coroutine that reads the newest page in the background, waiting
 * for a machine's transcript copy where one is pending, and then the queued prompts. takeFirstPage
 * starts the window, and showOlder and showNewer move it through readPages and holdPages;
 * publishWindow then turns the held pages into the observables. The coroutines hold the model
 * weakly and compare previewedSession and their stop token before they publish turns, so a late
 * result never lands in another session's preview.
 */
#include "KestrowUI/Window/SessionPreviewModel.h"

#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include <algorithm>
#include <limits>

namespace kestrow {

namespace {

// Queued prompts older than this are left over from an earlier run of the agent.
constexpr std::chrono::seconds queuedPromptAge{14'400};

// Prompts without a queue time are kept, since their age is unknown. The limit is four hours and
// itself counts as too old: at 14:00 a prompt queued at 10:00 goes and one queued at 10:01 stays.
std::vector<QueuedPrompt> recentQueuedPrompts(std::vector<QueuedPrompt> prompts, Date now) {
    std::erase_if(prompts, [now](const QueuedPrompt& prompt) {
        return prompt.queuedAt && now - *prompt.queuedAt >= queuedPromptAge;
    });
    return prompts;
}

}  // namespace

SessionPreviewModel::SessionPreviewModel(std::shared_ptr<SessionRunner> runner, std::shared_ptr<MachinesModel> machines,
                                         std::shared_ptr<const TranscriptReader> transcripts,
                                         std::shared_ptr<const WallClock> clock, std::shared_ptr<AwaitableClock> timers)
    : runner_(std::move(runner)),
      machines_(std::move(machines)),
      transcripts_(std::move(transcripts)),
      clock_(std::move(clock)),
      timers_(std::move(timers)) {}

bool SessionPreviewModel::hasTerminal(const SessionSummary& summary) const {
    if (!runner_) {
        return false;
    }
    const auto key = runner_->runningKey(summary);
    if (!key) {
        return false;
    }
    // A running session whose view is not made yet (taken back after a start, before its computer
    // answers) is shown by its preview meanwhile, and so the preview reads its conversation.
    const auto record = runner_->runningRecord(*key);
    const auto* terminals = runner_->terminals();
    return record && terminals && terminals->existingView(record->execution.id);
}

// Gives no words without machines or for a machine that is not badged, so previewAwaitingCopy can
// be set while previewCopy() is empty.
std::optional<SessionPreviewModel::PreviewCopy> SessionPreviewModel::copyWords(const MachineID& machine) const {
    if (!machines_ || !machines_->badged.get().contains(machine)) {
        return std::nullopt;
    }
    const std::string name = machines_->name(machine);
    if (machines_->isConnected(machine)) {
        return PreviewCopy{"Copying from " + name + "…", true};
    }
    return PreviewCopy{name + " is not connected, so this transcript has not been copied yet.", false};
}

// The connection is looked up on each call, so the words can change while the awaited machine
// stays the same.
std::optional<SessionPreviewModel::PreviewCopy> SessionPreviewModel::previewCopy() const {
    const auto& machine = previewAwaitingCopy.get();
    return machine ? copyWords(*machine) : std::nullopt;
}

std::optional<SessionPreviewModel::CopyWait> SessionPreviewModel::awaitCopy(const MachineID& machine,
                                                                             const SessionKey& key) {
    // Checked before anything is set: a read for an earlier session must not put its machine on
    // the preview now shown. The empty answer ends that read.
    if (previewedSession.get() != key) {
        return std::nullopt;
    }
    previewAwaitingCopy.set(machine);
    isLoadingPreview.set(false);  // the words about the copy show instead
    if (!machines_) {
        return CopyWait::giveUp;
    }
    return machines_->isConnected(machine) ? CopyWait::poll : CopyWait::waitForConnection;
}

void SessionPreviewModel::loadPreview(const SessionSummary& summary) {
    // The earlier read is stopped before the state is emptied, so that it cannot fill the new
    // preview, even when the same session is loaded again and the keys match.
    previewTask_.cancel();
    clearPages();
    const bool reading = transcripts_ && !hasTerminal(summary);
    preview.set({});
    queuedPrompts.set({});
    previewedSession.set(summary.key);
    isLoadingPreview.set(reading);
    previewAwaitingCopy.set(std::nullopt);
    if (!reading) {
        return;
    }
    // What the coroutine needs across its waits is captured by value; the model itself is held
    // weakly, so a long wait for a copy does not keep it alive.
    std::weak_ptr<SessionPreviewModel> weak = weak_from_this();
    auto read = [weak, reader = transcripts_, key = summary.key, machine = summary.machine(), timers = timers_,
                 machinesModel = machines_](std::stop_token stop) -> QCoro::Task<> {
        TranscriptReader::Page first;
        for (;;) {
            // C++ allows no co_await inside a catch handler, so the handler only notes that the
            // copy is pending and the wait follows after it.
            bool copyPending = false;
            try {
                auto reading = [reader, key] { return reader->page(key, std::nullopt, std::nullopt, pageTurns); };
                first = co_await inBackground(stop, reading);
            } catch (const CancellationError&) {
                co_return;
            } catch (const MirrorError& error) {
                // Only a pending copy of a session with a machine is waited for. After other read
                // errors the loop ends with an empty first page, which is still taken below so
                // that loading comes to an end.
                copyPending = error.kind() == MirrorError::Kind::pending && machine.has_value();
            } catch (const std::exception& error) {
                Log::ui.debug("a preview's turns could not be read: {}", Private{std::string(error.what())});
            }
            if (!copyPending) break;
            std::optional<CopyWait> wait;
            // The lock lasts for this block only and is released before the wait.
            if (auto model = weak.lock()) {
                wait = model->awaitCopy(*machine, key);
            }
            if (!wait || stop.stop_requested() || *wait == CopyWait::giveUp) co_return;
            try {
                if (*wait == CopyWait::poll) {
                    co_await timers->sleep(copyPollInterval, stop);
                } else {
                    // awaitCopy answers waitForConnection only when it has machines, so the
                    // pointer is set here. Once connected, the transcript is read again at once,
                    // without the poll's pause.
                    const bool connected = co_await machinesModel->waitUntilConnected(*machine, stop);
                    if (!connected) co_return;
                }
            } catch (const CancellationError&) {
                co_return;
            }
            if (stop.stop_requested()) co_return;
        }

        std::vector<QueuedPrompt> queued;
        try {
            auto reading = [reader, key] { return reader->queuedPrompts(key); };
            queued = co_await inBackground(stop, reading);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception&) {
            // No queued prompts; the turns still show.
        }

        auto model = weak.lock();
        if (!model || stop.stop_requested() || model->previewedSession.get() != key) co_return;
        model->previewAwaitingCopy.set(std::nullopt);
        model->takeFirstPage(std::move(first));
        model->queuedPrompts.set(recentQueuedPrompts(std::move(queued), model->clock_->now()));
        model->isLoadingPreview.set(false);
    };
    previewTask_ = UITask(std::move(read), "preview read");
}

void SessionPreviewModel::showPreviewForOpenSession() {
    if (auto front = window.openSession ? window.openSession() : std::nullopt) {
        if (window.selectInList) window.selectInList({front->key});
        loadPreview(*front);
        return;
    }
    clearPages();
    preview.set({});
    // No read's key equals an empty one, so a first page still on its way is dropped when it
    // arrives.
    previewedSession.set(std::nullopt);
    isLoadingPreview.set(false);
    if (window.selectInList) window.selectInList({});
}

// The page read is cancelled before the marks go, because its index counts into them.
void SessionPreviewModel::clearPages() {
    pageTask_.cancel();
    marks_.clear();
    held_.clear();
    heldFrom_ = 0;
    hasOlder.set(false);
    hasNewer.set(false);
}

void SessionPreviewModel::takeFirstPage(TranscriptReader::Page page) {
    clearPages();
    marks_.push_back(PageMark{page.from, page.older});
    held_.push_back(std::move(page.turns));
    publishWindow();
}

void SessionPreviewModel::showOlder() {
    // One page read at a time: the index comes from the held window, and a second read begun
    // before the first is held would fetch the same page twice.
    if (!hasOlder.get() || !pageTask_.isFinished()) return;
    readPages(heldFrom_ + held_.size(), true);
}

void SessionPreviewModel::showNewer() {
    if (!hasNewer.get() || !pageTask_.isFinished()) return;
    // hasNewer is set only while heldFrom_ is above zero, so the subtraction cannot wrap.
    readPages(heldFrom_ - 1, false);
}

void SessionPreviewModel::readPages(std::size_t index, bool older) {
    const auto key = previewedSession.get();
    if (!key || !transcripts_) return;
    // Where each page to read begins and, for one read before, where it ended.
    std::vector<PageMark> known(marks_.begin(), marks_.end());
    std::weak_ptr<SessionPreviewModel> weak = weak_from_this();
    auto read = [weak, reader = transcripts_, key = *key, known = std::move(known), index, older](std::stop_token stop) -> QCoro::Task<> {
        // Runs off the main thread and so works on copies alone, never on marks_ or held_.
        auto reading = [reader, key, known, index, older] {
            std::vector<TranscriptReader::Page> pages;
            std::size_t at = index;
            while (true) {
                TranscriptReader::Page page;
                if (at < known.size()) {
                    // A page read before is bounded by its two cursors instead of a turn count, so
                    // that it meets its neighbours again without a gap or an overlap.
                    page = reader->page(key, known[at].from, known[at].older, std::numeric_limits<int>::max());
                } else {
                    // known is not empty here: hasOlder needs a held page, and each held page has
                    // a mark.
                    const auto& before = pages.empty() ? known.back().older : pages.back().older;
                    if (!before) break;
                    page = reader->page(key, *before, std::nullopt, pageTurns);
                }
                const bool empty = page.turns.empty();
                const bool more = older ? (at + 1 < known.size() || page.older.has_value()) : at > 0;
                pages.push_back(std::move(page));
                // Empty pages are passed over, as showing one would add nothing to scroll to. They
                // are still returned, so that the marks and heldFrom_ stay in step.
                if (!empty || !more) break;
                at = older ? at + 1 : at - 1;
            }
            return pages;
        };
        std::vector<TranscriptReader::Page> pages;
        try {
            pages = co_await inBackground(stop, reading);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            // The window and hasOlder or hasNewer stay as they were, so the same page can be asked
            // for again.
            Log::ui.debug("a preview's older turns could not be read: {}", Private{std::string(error.what())});
            co_return;
        }
        auto model = weak.lock();
        if (!model || stop.stop_requested() || model->previewedSession.get() != key) co_return;
        model->holdPages(std::move(pages), older);
    };
    pageTask_ = UITask(std::move(read), "preview page");
}

void SessionPreviewModel::holdPages(std::vector<TranscriptReader::Page> pages, bool older) {
    for (auto& page : pages) {
        if (older) {
            const std::size_t index = heldFrom_ + held_.size();
            // Only a page read for the first time gets a mark; a second mark for a page read again
            // would shift the indices after it.
            if (index == marks_.size()) marks_.push_back(PageMark{page.from, page.older});
            held_.push_back(std::move(page.turns));
        } else {
            --heldFrom_;
            held_.push_front(std::move(page.turns));
        }
    }
    // Let go of the pages farthest from where the person reads, keeping the one just read.
    const auto heldTurns = [this] {
        std::size_t count = 0;
        for (const auto& turns : held_) count += turns.size();
        return count;
    };
    // With four full pages held from index 0, a fifth older one exceeds the limit: the front page
    // goes and heldFrom_ becomes 1. Reading back puts page 0 in front again and drops the back
    // one, whose mark remains. An empty page at the far end goes too, but one page always stays.
    while (held_.size() > 1 && (heldTurns() > mostHeldTurns || (older ? held_.front() : held_.back()).empty())) {
        if (older) {
            held_.pop_front();
            ++heldFrom_;
        } else {
            held_.pop_back();
        }
    }
    publishWindow();
}

// Pages and the turns within them are both newest first, so both are walked backwards: pages {6,
// 5} and {4, 3} publish as 3, 4, 5, 6.
void SessionPreviewModel::publishWindow() {
    std::vector<ConversationTurn> oldestFirst;
    for (auto page = held_.rbegin(); page != held_.rend(); ++page) {
        oldestFirst.insert(oldestFirst.end(), page->rbegin(), page->rend());
    }
    preview.set(std::move(oldestFirst));
    // Wraps round when nothing is held, so it is used only behind the check for an empty held_.
    const std::size_t last = heldFrom_ + held_.size() - 1;
    // Older turns exist if a page already marked was let go at that end, or if the last page held
    // names a cursor for an older one.
    hasOlder.set(!held_.empty() && (last + 1 < marks_.size() || marks_[last].older.has_value()));
    hasNewer.set(!held_.empty() && heldFrom_ > 0);
}

void SessionPreviewModel::resume(const SessionSummary& summary, std::optional<std::filesystem::path> folder) {
    if (window.resume) window.resume(summary, std::move(folder));
}

void SessionPreviewModel::locateFolder(const SessionSummary& summary) {
    if (window.locateFolder) window.locateFolder(summary);
}

// A wait for a copy ends as well, since the sleep and the wait for a connection take the same stop
// token as the read.
void SessionPreviewModel::stop() {
    previewTask_.cancel();
    pageTask_.cancel();
}

}  // namespace kestrow
