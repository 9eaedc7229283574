#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowCore/Files/TextFile.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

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
        CheckReading read = co_await readDisk();
        if (!read.error) {
            seeReading(read.reading);
            if (read.reading) {
                apply(std::move(read.reading->data), read.reading->stat.isWritable);
            } else {
                apply(std::nullopt, std::nullopt);
            }
        }
    }
    if (!isDirty.get() && !conflict.get()) co_return SaveResult::of(SaveResult::Kind::saved);
    if (conflict.get() && conflict.get()->kind == Conflict::Kind::changed && !overwritingOutsideChange) {
        co_return SaveResult::of(SaveResult::Kind::needsOverwriteConfirmation);
    }
    std::shared_ptr<const Bytes> expected = diskData_;
    if (const auto& found = conflict.get()) {
        expected = found->kind == Conflict::Kind::changed ? std::make_shared<const Bytes>(found->data) : nullptr;
    }
    const bool splitting = splittingHardLink || hardLinkSplitConfirmed_;
    isSaving.set(true);
    SaveResult result = co_await sendSave(std::move(expected), splitting, droppingAccessList);
    endSave();
    co_return result;
}

namespace {

// What a save's worker made of the text: the bytes it wrote, the text as saved, and what the
// file system answered.
struct Written {
    bool encoded = false;
    std::shared_ptr<const Bytes> bytes;
    QString text;
    SaveOutcome outcome;
    // Of an answer lost: the save to settle later.
    std::optional<EditorBuffer::SubmittedRevision> submitted;
};

}  // namespace

// Copies the text a slice a turn: a long text copied at once holds the window's thread for
// milliseconds, and for more than a frame on a loaded machine as the kernel hands the copy its
// pages. An edit between two slices has the copy made again from the first unit it changed.
QCoro::Task<QString> EditorBuffer::copyOfText() {
    auto self = shared_from_this();
    QString copy;
    copy.reserve(text_.size());
    const auto kept = std::make_shared<qsizetype>(0);
    copies_.push_back(kept);
    while (true) {
        copy.truncate(*kept);
        const qsizetype slice = std::min(copiedPerTurn, text_.size() - copy.size());
        copy.append(QStringView(text_).mid(copy.size(), slice));
        *kept = copy.size();
        if (copy.size() == text_.size()) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return copy;
}

QCoro::Task<EditorBuffer::SaveResult> EditorBuffer::sendSave(std::shared_ptr<const Bytes> expected, bool splitting,
                                                             bool droppingAccessList) {
    std::exception_ptr failure;
    std::optional<Written> written;
    // The worker writes the text out from a copy of its own, which becomes the record of the
    // saved text: a key typed while it writes changes the buffer's text alone, never copying the
    // whole of it on this thread.
    auto mine = std::make_shared<QString>(co_await copyOfText());
    const std::int64_t revision = textRevision.get();
    try {
        std::shared_ptr<const ProjectFileSystem> files = co_await currentFileSystem();
        // Writing a long text out takes the main thread well past a frame: the worker does it.
        auto saving = [files, mine, textFormat = format.get(), path = resolvedLocation.get().path, expected, splitting,
                       droppingAccessList] {
            Written done;
            std::optional<Bytes> bytes = TextFile::encode(mine->toStdString(), textFormat);
            if (!bytes) return done;
            done.encoded = true;
            const SaveExpectation expecting = expected ? SaveExpectation::contents(*expected) : SaveExpectation::noFile();
            done.outcome = files->save(*bytes, path, expecting, splitting, droppingAccessList);
            done.text = std::move(*mine);
            if (done.outcome.kind == SaveOutcome::Kind::answerLost) done.submitted.emplace(*bytes, done.text);
            done.bytes = std::make_shared<const Bytes>(std::move(*bytes));
            return done;
        };
        written = co_await inBackground(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // Of a save that failed before the worker took it, a long copy is freed off this thread.
    background::startOnPool([unused = std::move(mine)] {});
    if (failure) co_return saveFailed(failure);
    if (!written->encoded) co_return SaveResult::of(SaveResult::Kind::notEditable);
    SaveOutcome& outcome = written->outcome;
    seenOnDisk_.reset();
    switch (outcome.kind) {
        case SaveOutcome::Kind::saved: {
            if (splitting) hardLinkSplitConfirmed_ = true;
            const std::int64_t size = std::int64_t(written->bytes->size());
            letGoOfRecords(std::move(written->bytes), std::move(written->text));
            ++diskGeneration_;
            submitted.set(std::nullopt);
            lostOnLastSave.set(outcome.loss);
            clearConflict();
            // The text saved is the buffer's unless it was edited meanwhile: comparing the two
            // would read a long text whole on this thread.
            if (textRevision.get() == revision) {
                settleDirty(false);
            } else {
                updateFlags();
            }
            Log::files.info("saved a file of {} bytes", size);
            const SaveLoss newlyLost{static_cast<std::uint8_t>(outcome.loss.rawValue & ~lossesSaid.rawValue)};
            lossesSaid |= outcome.loss;
            show(SaveCue::saved(newlyLost));
            co_return SaveResult::of(SaveResult::Kind::saved);
        }
        case SaveOutcome::Kind::changed:
            conflict.set(outcome.current ? Conflict::changed(std::move(*outcome.current)) : Conflict::deleted());
            conflictKept.set(false);
            updateFlags();
            co_return SaveResult::of(SaveResult::Kind::needsOverwriteConfirmation);
        case SaveOutcome::Kind::hardLinked:
            co_return SaveResult::hardLinks(outcome.linkCount);
        case SaveOutcome::Kind::needsAccessListDrop:
            co_return SaveResult::of(SaveResult::Kind::needsACLConfirmation);
        case SaveOutcome::Kind::answerLost:
            Log::files.info("a save of {} bytes got no answer", written->bytes->size());
            submitted.set(std::move(written->submitted));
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
