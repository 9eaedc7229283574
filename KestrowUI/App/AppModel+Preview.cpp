/*
 * Fills the preview pane with a stored session's turns and queued prompts, read in the background
 * by one cancellable task. loadPreview resets the observable state, then starts a coroutine that
 * shows a first screen quickly and reads the rest afterwards. While a transcript is still being
 * copied from another machine, the coroutine asks awaitCopy how to wait and tries again. The
 * coroutine holds the model only weakly, so after each wait it locks it again and checks that the
 * same session is still previewed before writing.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

namespace {

// Queued prompts older than this are left over from an earlier run of the agent.
constexpr std::chrono::seconds queuedPromptAge{14'400};

// A prompt with no queue time is kept whatever its age; one queued exactly four hours ago is
// already dropped.
std::vector<QueuedPrompt> recentPrompts(std::vector<QueuedPrompt> prompts, Date now) {
    std::erase_if(prompts, [now](const QueuedPrompt& prompt) {
        return prompt.queuedAt && now - *prompt.queuedAt >= queuedPromptAge;
    });
    return prompts;
}

// The reader gives the newest turn first; the preview holds them in reading order.
std::vector<ConversationTurn> oldestFirst(std::vector<ConversationTurn> turns) {
    std::reverse(turns.begin(), turns.end());
    return turns;
}

}  // namespace

// True only while a running record exists and has not ended. loadPreview uses this to skip reading
// the transcript of such a session.
bool AppModel::hasTerminal(const SessionSummary& summary) const {
    if (!runner) {
        return false;
    }
    const auto key = runningKey(summary);
    if (!key) {
        return false;
    }
    const auto record = runner->runningRecord(*key);
    return record && !record->hasEnded();
}

// Gives no words for a machine outside the badged set. The flag in the result is true only when
// the machine is connected, that is, while copying can go on.
std::optional<AppModel::PreviewCopy> AppModel::copyWords(const MachineID& machine) const {
    if (!machines || !machines->badged.get().contains(machine)) {
        return std::nullopt;
    }
    const std::string name = machines->name(machine);
    if (machines->isConnected(machine)) {
        return PreviewCopy{"Copying from " + name + "…", true};
    }
    return PreviewCopy{name + " is not connected, so this transcript has not been copied yet.", false};
}

std::optional<AppModel::PreviewCopy> AppModel::previewCopy() const {
    const auto& machine = previewAwaitingCopy.get();
    return machine ? copyWords(*machine) : std::nullopt;
}

// Called by the preview's read loop after a read reports a pending copy. No value means another
// session is previewed by now, so the loop must end without touching the state.
std::optional<AppModel::CopyWait> AppModel::awaitCopy(const MachineID& machine, const SessionKey& key) {
    if (previewedSession.get() != key) {
        return std::nullopt;
    }
    previewAwaitingCopy.set(machine);
    isLoadingPreview.set(false);  // the words about the copy show instead
    if (!machines) {
        return CopyWait::giveUp;
    }
    return machines->isConnected(machine) ? CopyWait::poll : CopyWait::waitForConnection;
}

void AppModel::loadPreview(const SessionSummary& summary) {
    // The earlier read is cancelled before the state is reset, so that it does not go on competing
    // with the new one.
    previewTask_.cancel();
    const bool reading = transcripts && !hasTerminal(summary);
    preview.set({});
    queuedPrompts.set({});
    previewedSession.set(summary.key);
    isLoadingPreview.set(reading);
    previewAwaitingCopy.set(std::nullopt);
    if (!reading) {
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto read = [weak, reader = transcripts, key = summary.key, machine = summary.machine(), timers = timers,
                 machinesModel = machines](std::stop_token stop) -> QCoro::Task<> {
        ConversationTurns first;
        for (;;) {
            // A handler cannot contain co_await, so the catch blocks only set this flag and the
            // waiting happens after them. It starts false on each pass.
            bool copyPending = false;
            try {
                auto reading = [reader, key] { return reader->turns(key, TranscriptReader::firstScreen); };
                first = co_await inBackground(stop, reading);
            } catch (const CancellationError&) {
                co_return;
            } catch (const MirrorError& error) {
                // Only a pending copy with a known machine is retried. Other failures leave the
                // loop with no turns, which ends in an empty preview that is no longer loading.
                copyPending = error.kind() == MirrorError::Kind::pending && machine.has_value();
            } catch (const std::exception& error) {
                Log::ui.debug("a preview's turns could not be read: {}", Private{std::string(error.what())});
            }
            if (!copyPending) break;
            std::optional<CopyWait> wait;
            if (auto model = weak.lock()) {
                wait = model->awaitCopy(*machine, key);
            }
            if (!wait || stop.stop_requested() || *wait == CopyWait::giveUp) co_return;
            try {
                if (*wait == CopyWait::poll) {
                    co_await timers->sleep(copyPollInterval, stop);
                } else {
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
        // The key tells loads of different sessions apart; the stop token also covers a second
        // load of the same session.
        if (!model || stop.stop_requested() || model->previewedSession.get() != key) co_return;
        model->previewAwaitingCopy.set(std::nullopt);
        // Worked out before the turns are moved away below. An empty first screen counts as the
        // end, even if it is not marked complete.
        const bool hasMore = !first.turns.empty() && !first.isComplete;
        model->preview.set(oldestFirst(std::move(first.turns)));
        model->queuedPrompts.set(recentPrompts(std::move(queued), model->clock->now()));
        if (!hasMore) {
            model->isLoadingPreview.set(false);
            co_return;
        }
        // Letting go of the strong reference keeps the longer second read from holding the model
        // alive.
        model.reset();

        // The first screen was not the whole conversation: read it all, still loading.
        std::optional<ConversationTurns> whole;
        try {
            auto reading = [reader, key] { return reader->turns(key, std::nullopt); };
            whole = co_await inBackground(stop, reading);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception&) {
            // The first screen stays shown.
        }
        model = weak.lock();
        if (!model || stop.stop_requested() || model->previewedSession.get() != key) co_return;
        // Without a result the first screen stays, but loading ends either way.
        if (whole) model->preview.set(oldestFirst(std::move(whole->turns)));
        model->isLoadingPreview.set(false);
    };
    previewTask_ = UITask(std::move(read), "preview read");
}

void AppModel::showPreviewForOpenSession() {
    if (auto front = openSession()) {
        listSelection.set({front->key});
        loadPreview(*front);
        return;
    }
    preview.set({});
    // Clearing the key also stops a read still under way: its next comparison with this value
    // fails, so it ends without writing turns.
    previewedSession.set(std::nullopt);
    isLoadingPreview.set(false);
    listSelection.set({});
}

}  // namespace kestrow
