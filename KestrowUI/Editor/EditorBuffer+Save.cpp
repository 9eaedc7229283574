#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowCore/Files/TextFile.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Machines/MachineWording.h"

namespace kestrow {

// One save under way; whoever waits for it reads its result once it is there.
struct EditorBuffer::SaveRun {
    Observable<std::optional<SaveResult>> result;
};

namespace {

QCoro::Task<EditorBuffer::SaveResult> resultOf(std::shared_ptr<Observable<std::optional<EditorBuffer::SaveResult>>> result) {
    while (!result->get()) {
        std::function<void()> reads = [result] { (void)result->get(); };
        co_await nextChange(reads);
    }
    EditorBuffer::SaveResult answer = *result->get();
    co_return answer;
}

bool couldNotBeAsked(const ProjectFileError& error) {
    using Kind = ProjectFileError::Kind;
    return error.kind() == Kind::notConnected || error.kind() == Kind::noAnswer || error.kind() == Kind::tooManyChannels;
}

}  // namespace

QCoro::Task<> EditorBuffer::saveSettled() {
    auto self = shared_from_this();
    while (std::shared_ptr<SaveRun> run = inFlightSave_) {
        std::shared_ptr<Observable<std::optional<SaveResult>>> result(run, &run->result);
        co_await resultOf(result);
        if (inFlightSave_ == run) inFlightSave_.reset();
    }
}

QCoro::Task<EditorBuffer::SaveResult> EditorBuffer::save(bool overwritingOutsideChange, bool splittingHardLink,
                                                         bool droppingAccessList) {
    auto self = shared_from_this();
    co_await saveSettled();
    auto run = std::make_shared<SaveRun>();
    inFlightSave_ = run;
    // The write runs to its end even when the caller stops waiting.
    auto writing = [self, run, overwritingOutsideChange, splittingHardLink, droppingAccessList](std::stop_token) -> QCoro::Task<> {
        SaveResult result = co_await self->write(overwritingOutsideChange, splittingHardLink, droppingAccessList);
        run->result.set(result);
    };
    detachUITask(UITask(std::move(writing), "save a file"));
    std::shared_ptr<Observable<std::optional<SaveResult>>> result(run, &run->result);
    SaveResult answer = co_await resultOf(result);
    if (inFlightSave_ == run) inFlightSave_.reset();
    co_return answer;
}

QCoro::Task<EditorBuffer::SaveResult> EditorBuffer::write(bool overwritingOutsideChange, bool splittingHardLink,
                                                          bool droppingAccessList) {
    auto self = shared_from_this();
    if (readOnlyReason()) co_return SaveResult::of(SaveResult::Kind::notEditable);
    if (submitted.get()) {
        Reading read = co_await readDisk();
        if (!read.error) {
            seeReading(read.reading);
            if (read.reading) {
                apply(read.reading->data, read.reading->stat.isWritable);
            } else {
                apply(std::nullopt, std::nullopt);
            }
        }
    }
    if (!isDirty.get() && !conflict.get()) co_return SaveResult::of(SaveResult::Kind::saved);
    if (conflict.get() && conflict.get()->kind == Conflict::Kind::changed && !overwritingOutsideChange) {
        co_return SaveResult::of(SaveResult::Kind::needsOverwriteConfirmation);
    }
    const QString text = text_;
    std::optional<Bytes> bytes = TextFile::encode(text.toStdString(), format.get());
    if (!bytes) co_return SaveResult::of(SaveResult::Kind::notEditable);
    SaveExpectation expecting = diskData_ ? SaveExpectation::contents(*diskData_) : SaveExpectation::noFile();
    if (const auto& found = conflict.get()) {
        expecting = found->kind == Conflict::Kind::changed ? SaveExpectation::contents(found->data)
                                                           : SaveExpectation::noFile();
    }
    const bool splitting = splittingHardLink || hardLinkSplitConfirmed_;
    isSaving.set(true);
    SaveResult result = co_await sendSave(std::move(*bytes), text, std::move(expecting), splitting, droppingAccessList);
    endSave();
    co_return result;
}

QCoro::Task<EditorBuffer::SaveResult> EditorBuffer::sendSave(Bytes bytes, QString text, SaveExpectation expecting,
                                                             bool splitting, bool droppingAccessList) {
    std::exception_ptr failure;
    std::optional<SaveOutcome> outcome;
    try {
        std::shared_ptr<const ProjectFileSystem> files = co_await currentFileSystem();
        auto saving = [files, bytes, path = resolvedLocation.get().path, expecting, splitting, droppingAccessList] {
            return files->save(bytes, path, expecting, splitting, droppingAccessList);
        };
        outcome = co_await inBackground(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return saveFailed(failure);
    seenOnDisk_.reset();
    switch (outcome->kind) {
        case SaveOutcome::Kind::saved: {
            if (splitting) hardLinkSplitConfirmed_ = true;
            const std::int64_t written = std::int64_t(bytes.size());
            diskData_ = std::move(bytes);
            ++diskGeneration_;
            savedText_ = text;
            submitted.set(std::nullopt);
            lostOnLastSave.set(outcome->loss);
            clearConflict();
            updateFlags();
            Log::files.info("saved a file of {} bytes", written);
            const SaveLoss newlyLost{static_cast<std::uint8_t>(outcome->loss.rawValue & ~lossesSaid.rawValue)};
            lossesSaid |= outcome->loss;
            show(SaveCue::saved(newlyLost));
            co_return SaveResult::of(SaveResult::Kind::saved);
        }
        case SaveOutcome::Kind::changed:
            conflict.set(outcome->current ? Conflict::changed(*outcome->current) : Conflict::deleted());
            conflictKept.set(false);
            updateFlags();
            co_return SaveResult::of(SaveResult::Kind::needsOverwriteConfirmation);
        case SaveOutcome::Kind::hardLinked:
            co_return SaveResult::hardLinks(outcome->linkCount);
        case SaveOutcome::Kind::needsAccessListDrop:
            co_return SaveResult::of(SaveResult::Kind::needsACLConfirmation);
        case SaveOutcome::Kind::answerLost:
            Log::files.info("a save of {} bytes got no answer", bytes.size());
            submitted.set(SubmittedRevision(std::move(bytes), text));
            ++diskGeneration_;
            show(SaveCue::of(SaveCue::Kind::checking));
            co_return SaveResult::of(SaveResult::Kind::unknown);
    }
    co_return SaveResult::of(SaveResult::Kind::unknown);
}

EditorBuffer::SaveResult EditorBuffer::saveFailed(const std::exception_ptr& error) {
    Log::files.error("a save failed: {}", Private{underlyingText(error)});
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        if (id_.machine) {
            if (couldNotBeAsked(file)) {
                show(SaveCue::notSaved(file));
                return SaveResult::unreachable(file);
            }
            return SaveResult::failed(KestrowError::cannotSave(url.get(), MachineWording::whyNotSaved(file, machineNameOrDefault())));
        }
        return SaveResult::failed(KestrowError::cannotSave(url.get(), underlyingText(file)));
    } catch (...) {
    }
    return SaveResult::failed(KestrowError::cannotSave(url.get(), underlyingText(error)));
}

void EditorBuffer::endSave() {
    isSaving.set(false);
    if (checkAfterSave_) {
        checkAfterSave_ = false;
        scheduleCheck(Duration::zero());
    }
}

// -- Save cues.

void EditorBuffer::show(SaveCue cue) {
    if (!id_.machine) return;
    saveCueHide_.cancel();
    saveCueHide_ = UITask();
    if (saveCue.get() == cue) {
        if (cue.kind == SaveCue::Kind::checking) return;
    } else {
        saveCue.set(cue);
        if (cue.kind == SaveCue::Kind::checking) return;
    }
    std::weak_ptr<EditorBuffer> weak = weak_from_this();
    auto hide = [weak, cue, clock = clock_, duration = saveCueDuration](std::stop_token stop) -> QCoro::Task<> {
        co_await clock->sleep(duration, stop);
        if (stop.stop_requested()) co_return;
        auto self = weak.lock();
        if (self && self->saveCue.get() == cue) self->saveCue.set(std::nullopt);
    };
    saveCueHide_ = UITask(std::move(hide), "hide the save cue");
}

void EditorBuffer::hideSaveCue() {
    saveCueHide_.cancel();
    saveCueHide_ = UITask();
    saveCue.set(std::nullopt);
}

}  // namespace kestrow
