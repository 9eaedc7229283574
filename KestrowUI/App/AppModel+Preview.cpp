#include "KestrowUI/App/AppModel.h"

#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

namespace kestrow {

namespace {

struct PreviewRead {
    ConversationTurns turns;
    std::vector<QueuedPrompt> queued;
};

}  // namespace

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

void AppModel::loadPreview(const SessionSummary& summary) {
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
    auto read = [weak, reader = transcripts, key = summary.key](std::stop_token stop) -> QCoro::Task<> {
        auto reading = [reader, key] {
            return PreviewRead{reader->turns(key, TranscriptReader::firstScreen), reader->queuedPrompts(key)};
        };
        std::optional<PreviewRead> answer;
        try {
            answer = co_await inBackground(stop, reading);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            // An unreadable transcript shows as an empty preview.
            Log::ui.error("reading a preview failed: {}", Private{std::string(error.what())});
        }
        auto model = weak.lock();
        if (!model || stop.stop_requested() || model->previewedSession.get() != key) {
            co_return;
        }
        if (answer) {
            model->preview.set(std::move(answer->turns.turns));
            model->queuedPrompts.set(std::move(answer->queued));
        }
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
    previewedSession.set(std::nullopt);
    isLoadingPreview.set(false);
    listSelection.set({});
}

}  // namespace kestrow
