#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/TextFile.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"

namespace kestrow {

void EditorBuffer::scheduleCheck(Duration after) {
    pendingCheck_.cancel();
    std::weak_ptr<EditorBuffer> weak = weak_from_this();
    auto check = [weak, after, clock = clock_](std::stop_token stop) -> QCoro::Task<> {
        co_await clock->sleep(after, stop);
        if (stop.stop_requested()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->checkDisk();
    };
    pendingCheck_ = UITask(std::move(check), "check an open file");
}

void EditorBuffer::scheduleStatCheck() {
    pendingStatCheck_.cancel();
    std::weak_ptr<EditorBuffer> weak = weak_from_this();
    auto check = [weak](std::stop_token stop) -> QCoro::Task<> {
        auto self = weak.lock();
        if (!self || stop.stop_requested()) co_return;
        co_await self->checkIfMoved();
    };
    pendingStatCheck_ = UITask(std::move(check), "stat an open file");
}

QCoro::Task<std::shared_ptr<const ProjectFileSystem>> EditorBuffer::currentFileSystem() {
    if (!id_.machine) {
        // A copy: co_return of a member would move it out.
        std::shared_ptr<const ProjectFileSystem> local = fileSystems_.local;
        co_return local;
    }
    const MachineID machine = *id_.machine;
    FileSystems systems = fileSystems_;
    std::shared_ptr<const ProjectFileSystem> found = co_await systems.fileSystem(machine);
    if (!found) throw ProjectFileError::notConnected(machine.rawValue());
    co_return found;
}

QCoro::Task<EditorBuffer::Reading> EditorBuffer::readDisk() {
    auto self = shared_from_this();
    Reading result;
    std::shared_ptr<const ProjectFileSystem> files;
    try {
        files = co_await currentFileSystem();
    } catch (...) {
        result.error = std::current_exception();
        co_return result;
    }
    if (id_.machine) readOnlyCause.set(files->readOnlyCause());
    noticeProtectedRoots(*files);
    // Never more than the editor opens: a log that grows past it is not read whole on every burst.
    auto reading = [files, path = resolvedLocation.get().path] { return files->read(path, FileContentKinds::openLimit); };
    try {
        result.reading = co_await inBackground(reading);
    } catch (...) {
        result.error = std::current_exception();
        co_return result;
    }
    if (result.reading && !result.reading->isComplete) {
        result.reading.reset();
        result.error = std::make_exception_ptr(ProjectFileError::refused("the file is now larger than the editor opens"));
    }
    co_return result;
}

void EditorBuffer::seeReading(const std::optional<FileReading>& reading) {
    if (!id_.machine) return;
    seenOnDisk_ = SeenOnDisk{reading ? std::optional(FileStamp::of(reading->stat)) : std::nullopt};
}

QCoro::Task<> EditorBuffer::checkDisk() {
    if (checking_) {
        checkAgain_ = true;
        co_return;
    }
    auto self = shared_from_this();
    checking_ = true;
    for (;;) {
        checkAgain_ = false;
        const std::int64_t generation = diskGeneration_;
        Reading read = co_await readDisk();
        if (diskGeneration_ != generation) continue;
        if (isSaving.get()) {
            checkAfterSave_ = true;
            break;
        }
        if (!read.error) {
            seeReading(read.reading);
            if (read.reading) {
                apply(read.reading->data, read.reading->stat.isWritable);
            } else {
                apply(std::nullopt, std::nullopt);
            }
        }
        if (!checkAgain_) break;
    }
    checking_ = false;
}

void EditorBuffer::apply(const std::optional<Bytes>& data, std::optional<bool> writable) {
    if (settleSubmitted(data, false)) return;
    if (data == diskData_) {
        clearConflict();
        updateFlags();
        return;
    }
    if (!data) {
        if (!(conflict.get() && conflict.get()->kind == Conflict::Kind::deleted)) {
            conflict.set(Conflict::deleted());
            conflictKept.set(false);
        }
        updateFlags();
        return;
    }
    if (conflict.get() && *conflict.get() == Conflict::changed(*data)) return;
    if (TextFile::encode(utf8Text(), format.get()) == data) {
        diskData_ = data;
        ++diskGeneration_;
        savedText_ = text_;
        clearConflict();
        updateFlags();
        return;
    }
    if (!isDirty.get() && !isSaving.get() && !isComposing()) {
        reload(*data, writable);
        if (!readOnlyReason()) showOutsideReloadCue();
        return;
    }
    conflict.set(Conflict::changed(*data));
    conflictKept.set(false);
    updateFlags();
}

void EditorBuffer::reload(const Bytes& data, std::optional<bool> writable) {
    hideOutsideReloadCue();
    const TextFile decoded = TextFile::decode(data);
    diskData_ = data;
    ++diskGeneration_;
    savedText_ = QString::fromStdString(decoded.text);
    format.set(decoded.format);
    formatReason_.set(decoded.readOnlyReason() ? decoded.readOnlyReason()
                                               : permissionReason(resolvedLocation.get(), writable, formatReason_.get()));
    clearConflict();
    const bool undoable = !protectedReason.get() && !isProtectedThere.get();
    replaceAll(savedText_, QStringLiteral("Reload from Disk"), undoable);
    updateFlags();
}

void EditorBuffer::showOutsideReloadCue() {
    outsideReloadCue_.cancel();
    showsOutsideReload.set(true);
    std::weak_ptr<EditorBuffer> weak = weak_from_this();
    auto hide = [weak, clock = clock_, duration = outsideReloadCueDuration](std::stop_token stop) -> QCoro::Task<> {
        co_await clock->sleep(duration, stop);
        if (stop.stop_requested()) co_return;
        if (auto self = weak.lock()) self->hideOutsideReloadCue();
    };
    outsideReloadCue_ = UITask(std::move(hide), "hide the reload cue");
}

void EditorBuffer::hideOutsideReloadCue() {
    outsideReloadCue_.cancel();
    outsideReloadCue_ = UITask();
    showsOutsideReload.set(false);
}

QCoro::Task<> EditorBuffer::checkIfMoved() {
    auto self = shared_from_this();
    if (!id_.machine || submitted.get() || !seenOnDisk_) {
        co_await checkDisk();
        co_return;
    }
    std::shared_ptr<const ProjectFileSystem> files;
    try {
        files = co_await currentFileSystem();
    } catch (...) {
        co_return;
    }
    noticeProtectedRoots(*files);
    auto stating = [files, path = resolvedLocation.get().path] { return files->stat(path); };
    std::optional<FileStat> stat;
    try {
        stat = co_await inBackground(stating);
    } catch (...) {
        co_return;
    }
    const bool noFile = !stat || stat->kind == FileStat::Kind::brokenLink;
    const SeenOnDisk now{noFile ? std::nullopt : std::optional(FileStamp::of(*stat))};
    if (!seenOnDisk_ || *seenOnDisk_ != now || submitted.get()) co_await checkDisk();
}

void EditorBuffer::move(FileLocation resolved, FileLocation openedAs, FileKey key) {
    id_ = std::move(key);
    location.set(openedAs);
    url.set(std::filesystem::path(openedAs.path));
    resolvedLocation.set(resolved);
    resolvedURL.set(std::filesystem::path(resolved.path));
    ++diskGeneration_;
    seenOnDisk_.reset();
    const bool markdown = MarkdownHighlighter::isMarkdown(resolvedURL.get()) || MarkdownHighlighter::isMarkdown(url.get());
    if (markdown != isMarkdown.get()) {
        isMarkdown.set(markdown);
        if (markdown) {
            scheduleHighlight(true);
        } else {
            highlighting_.cancel();
            clearSpans();
        }
    }
    scheduleCheck(Duration::zero());
}

// -- Conflicts.

void EditorBuffer::clearConflict() {
    conflict.set(std::nullopt);
    conflictKept.set(false);
}

void EditorBuffer::keepMine() {
    if (conflict.get()) conflictKept.set(true);
}

QCoro::Task<> EditorBuffer::reloadFromDisk() {
    auto self = shared_from_this();
    Reading read = co_await readDisk();
    if (read.error) {
        Log::files.error("a reload could not read its file: {}", Private{underlyingText(read.error)});
        co_return;
    }
    if (saveCue.get() && saveCue.get()->kind != SaveCue::Kind::saved) hideSaveCue();
    seeReading(read.reading);
    if (!read.reading) {
        settleSubmitted(std::nullopt, true);
        conflict.set(Conflict::deleted());
        conflictKept.set(false);
        updateFlags();
        co_return;
    }
    settleSubmitted(read.reading->data, true);
    reload(read.reading->data, read.reading->stat.isWritable);
}

// -- Saves whose answer is lost.

bool EditorBuffer::settleSubmitted(const std::optional<Bytes>& disk, bool quietly) {
    if (!submitted.get()) return false;
    const SubmittedRevision revision = *submitted.get();
    submitted.set(std::nullopt);
    if (disk && *disk == revision.data) {
        diskData_ = disk;
        ++diskGeneration_;
        savedText_ = revision.text;
        clearConflict();
        updateFlags();
        Log::files.info("a save with no answer landed");
        if (!quietly) show(SaveCue::saved());
        return true;
    }
    Log::files.info("a save with no answer did not land");
    if (!quietly) show(SaveCue::of(disk == diskData_ ? SaveCue::Kind::didNotLand : SaveCue::Kind::changedSince));
    return false;
}

}  // namespace kestrow
