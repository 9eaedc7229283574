#include "KestrowUI/Window/SessionPreviewModel.h"

#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <algorithm>

namespace kestrow {

namespace {

// Queued prompts older than this are left over from an earlier run of the agent.
constexpr std::chrono::seconds queuedPromptAge{14'400};

std::vector<QueuedPrompt> recentQueuedPrompts(std::vector<QueuedPrompt> prompts, Date now) {
    std::erase_if(prompts, [now](const QueuedPrompt& prompt) {
        return prompt.queuedAt && now - *prompt.queuedAt >= queuedPromptAge;
    });
    return prompts;
}

// The reader gives the newest turn first; the preview holds them in reading order.
std::vector<ConversationTurn> inReadingOrder(std::vector<ConversationTurn> turns) {
    std::reverse(turns.begin(), turns.end());
    return turns;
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
    const auto record = runner_->runningRecord(*key);
    return record && !record->hasEnded();
}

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

std::optional<SessionPreviewModel::PreviewCopy> SessionPreviewModel::previewCopy() const {
    const auto& machine = previewAwaitingCopy.get();
    return machine ? copyWords(*machine) : std::nullopt;
}

std::optional<SessionPreviewModel::CopyWait> SessionPreviewModel::awaitCopy(const MachineID& machine,
                                                                             const SessionKey& key) {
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
    previewTask_.cancel();
    const bool reading = transcripts_ && !hasTerminal(summary);
    preview.set({});
    queuedPrompts.set({});
    previewedSession.set(summary.key);
    isLoadingPreview.set(reading);
    previewAwaitingCopy.set(std::nullopt);
    if (!reading) {
        return;
    }
    std::weak_ptr<SessionPreviewModel> weak = weak_from_this();
    auto read = [weak, reader = transcripts_, key = summary.key, machine = summary.machine(), timers = timers_,
                 machinesModel = machines_](std::stop_token stop) -> QCoro::Task<> {
        ConversationTurns first;
        for (;;) {
            bool copyPending = false;
            try {
                auto reading = [reader, key] { return reader->turns(key, TranscriptReader::firstScreen); };
                first = co_await inBackground(stop, reading);
            } catch (const CancellationError&) {
                co_return;
            } catch (const MirrorError& error) {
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
        if (!model || stop.stop_requested() || model->previewedSession.get() != key) co_return;
        model->previewAwaitingCopy.set(std::nullopt);
        const bool hasMore = !first.turns.empty() && !first.isComplete;
        model->preview.set(inReadingOrder(std::move(first.turns)));
        model->queuedPrompts.set(recentQueuedPrompts(std::move(queued), model->clock_->now()));
        if (!hasMore) {
            model->isLoadingPreview.set(false);
            co_return;
        }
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
        if (whole) model->preview.set(inReadingOrder(std::move(whole->turns)));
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
    preview.set({});
    previewedSession.set(std::nullopt);
    isLoadingPreview.set(false);
    if (window.selectInList) window.selectInList({});
}

void SessionPreviewModel::resume(const SessionSummary& summary, std::optional<std::filesystem::path> folder) {
    if (window.resume) window.resume(summary, std::move(folder));
}

void SessionPreviewModel::locateFolder(const SessionSummary& summary) {
    if (window.locateFolder) window.locateFolder(summary);
}

void SessionPreviewModel::stop() { previewTask_.cancel(); }

}  // namespace kestrow
