#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/TextFile.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"

#include <tuple>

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

QCoro::Task<EditorBuffer::CheckReading> EditorBuffer::readDisk(std::shared_ptr<const Bytes> known) {
    auto self = shared_from_this();
    CheckReading result;
    std::shared_ptr<const ProjectFileSystem> files;
    try {
        files = co_await currentFileSystem();
    } catch (...) {
        result.error = std::current_exception();
        co_return result;
    }
    if (id_.machine) readOnlyCause.set(files->readOnlyCause());
    noticeProtectedRoots(*files);
    auto reading = [files, path = resolvedLocation.get().path, known = std::move(known)] {
        return readForCheck(*files, path, known.get());
    };
    try {
        result = co_await inBackground(reading);
    } catch (...) {
        result.error = std::current_exception();
        co_return result;
    }
    co_return whole(std::move(result));
}

std::shared_ptr<const Bytes> EditorBuffer::bytesToCompare() const {
    return submitted.get() ? nullptr : diskData_;
}

EditorBuffer::CheckReading EditorBuffer::readForCheck(const ProjectFileSystem& files, const std::string& path,
                                                      const Bytes* known) {
    // A log that grows past the editor's limit is not read whole on every burst.
    CheckReading read;
    read.reading = files.read(path, FileContentKinds::openLimit);
    if (known && read.reading && read.reading->isComplete && read.reading->data == *known) {
        read.reading->data = Bytes();
        read.unchanged = true;
    }
    return read;
}

EditorBuffer::CheckReading EditorBuffer::whole(CheckReading read) {
    if (read.reading && !read.reading->isComplete) {
        read.reading.reset();
        read.error = std::make_exception_ptr(ProjectFileError::refused("the file is now larger than the editor opens"));
    }
    return read;
}

void EditorBuffer::seeReading(const std::optional<FileReading>& reading) {
    if (!id_.machine) return;
    seenOnDisk_ = SeenOnDisk{reading ? std::optional(FileStamp::of(reading->stat)) : std::nullopt};
}

QCoro::Task<> EditorBuffer::checkDisk() { return check(std::nullopt); }

void EditorBuffer::checkWith(CheckReading reading) {
    std::weak_ptr<EditorBuffer> weak = weak_from_this();
    auto checking = [weak, read = std::make_shared<CheckReading>(std::move(reading))](std::stop_token) -> QCoro::Task<> {
        if (auto self = weak.lock()) co_await self->check(std::move(*read));
    };
    readCheck_ = UITask(std::move(checking), "check an open file");
}

QCoro::Task<> EditorBuffer::check(std::optional<CheckReading> first) {
    if (checking_) {
        // The check under way reads the file again once it is done.
        checkAgain_ = true;
        co_return;
    }
    auto self = shared_from_this();
    checking_ = true;
    for (;;) {
        checkAgain_ = false;
        const std::int64_t generation = diskGeneration_;
        CheckReading read;
        if (first && first->generation == generation) {
            read = whole(std::move(*first));
        } else {
            // A save whose answer was lost settles against the bytes themselves. Named: g++ 12
            // destroys a temporary in a co_await expression twice.
            std::shared_ptr<const Bytes> known = bytesToCompare();
            read = co_await readDisk(std::move(known));
        }
        first.reset();
        if (diskGeneration_ != generation) continue;
        if (isSaving.get()) {
            checkAfterSave_ = true;
            break;
        }
        if (!read.error) {
            seeReading(read.reading);
            std::optional<Bytes> data;
            std::optional<bool> writable;
            if (read.reading) {
                data = std::move(read.reading->data);
                writable = read.reading->stat.isWritable;
            }
            const Applied applied = co_await apply(std::move(data), writable, read.unchanged);
            if (applied == Applied::stale) continue;
            if (applied == Applied::overtaken) break;
        }
        if (!checkAgain_) break;
    }
    checking_ = false;
}

EditorBuffer::DiskText EditorBuffer::convert(const Bytes& data, const QString& mine, const TextFormat& myFormat,
                                             bool comparing, bool decoding) {
    DiskText disk;
    if (comparing && TextFile::encode(mine.toStdString(), myFormat) == data) {
        disk.sameAsBuffer = true;
        // The record of the saved text, a copy of its own: one that shared the buffer's text
        // would make the next keystroke copy the whole of it.
        disk.text = QString(mine.constData(), mine.size());
        return disk;
    }
    if (!decoding) return disk;
    TextFile decoded = TextFile::decode(data);
    disk.format = decoded.format;
    disk.formatReason = decoded.readOnlyReason();
    disk.text = QString::fromStdString(decoded.text);
    std::tie(disk.prefix, disk.suffix) = sharedEnds(mine, disk.text);
    return disk;
}

QCoro::Task<EditorBuffer::Applied> EditorBuffer::apply(std::optional<Bytes> data, std::optional<bool> writable,
                                                       bool unchanged) {
    // A reading made while a save's answer was lost was not compared on the worker (checks do
    // not hand it the bytes then, and a save reads only then): it is compared here.
    const bool uncompared = !unchanged && submitted.get();
    if (!unchanged && settleSubmitted(data ? &*data : nullptr, false)) co_return Applied::taken;
    if (uncompared && data && diskData_ && *data == *diskData_) unchanged = true;
    if (unchanged || (!data && !diskData_)) {
        // The text is as dirty as it was (every change to it or to the saved text settles the
        // flag): comparing a long text with the saved one here would take the main thread
        // milliseconds for nothing.
        if (conflict.get()) {
            clearConflict();
            updateFlags();
        }
        co_return Applied::taken;
    }
    if (!data) {
        if (!(conflict.get() && conflict.get()->kind == Conflict::Kind::deleted)) {
            conflict.set(Conflict::deleted());
            conflictKept.set(false);
        }
        updateFlags();
        co_return Applied::taken;
    }
    if (const auto& known = conflict.get(); known && known->kind == Conflict::Kind::changed && known->data == *data) {
        co_return Applied::taken;
    }
    // Writing the whole text out to compare it, and decoding the new bytes, take a long file
    // well past a frame: a worker does both against the text of this revision.
    auto self = shared_from_this();
    // Taken over once converted, when the worker no longer reads them.
    const auto bytes = std::make_shared<Bytes>(std::move(*data));
    const std::int64_t revision = textRevision.get();
    const std::int64_t generation = diskGeneration_;
    const std::int64_t reloads = reloads_;
    // The text's copy is let go once converted, so that the buffer's next change to its text
    // does not copy the whole of it.
    const auto mine = std::make_shared<QString>(text_);
    auto converting = [bytes, mine, myFormat = format.get(), decoding = !isDirty.get()] {
        return convert(*bytes, *mine, myFormat, true, decoding);
    };
    DiskText disk = co_await inBackground(converting);
    mine->clear();
    if (reloads_ != reloads) co_return Applied::overtaken;
    if (textRevision.get() != revision || diskGeneration_ != generation || isSaving.get()) co_return Applied::stale;
    if (disk.sameAsBuffer) {
        letGoOfRecords(std::make_shared<const Bytes>(std::move(*bytes)), std::move(disk.text));
        ++diskGeneration_;
        clearConflict();
        // The worker found the text of this very revision to give the bytes.
        settleDirty(false);
        co_return Applied::taken;
    }
    if (!isDirty.get() && !isComposing()) {
        take(std::move(*bytes), std::move(disk), writable);
        if (!readOnlyReason()) showOutsideReloadCue();
        co_return Applied::taken;
    }
    conflict.set(Conflict::changed(std::move(*bytes)));
    conflictKept.set(false);
    updateFlags();
    co_return Applied::taken;
}

void EditorBuffer::reload(const Bytes& data, std::optional<bool> writable) {
    take(data, convert(data, text_, format.get(), false, true), writable);
}

void EditorBuffer::take(Bytes data, DiskText disk, std::optional<bool> writable) {
    hideOutsideReloadCue();
    letGoOfRecords(std::make_shared<const Bytes>(std::move(data)), std::move(disk.text));
    ++diskGeneration_;
    format.set(disk.format);
    formatReason_.set(disk.formatReason ? disk.formatReason
                                        : permissionReason(resolvedLocation.get(), writable, formatReason_.get()));
    clearConflict();
    const bool undoable = !protectedReason.get() && !isProtectedThere.get();
    // The shared ends were found against this very text (the caller checked its revision), unless
    // an input method's text goes in first, as before any replacement: then they are found again.
    const std::int64_t converted = textRevision.get();
    for (const auto& view : liveViews()) {
        if (view->isComposing()) view->commitComposition();
    }
    if (textRevision.get() != converted) std::tie(disk.prefix, disk.suffix) = sharedEnds(text_, savedText_);
    const qsizetype removed = text_.size() - disk.prefix - disk.suffix;
    const qsizetype inserted = savedText_.size() - disk.prefix - disk.suffix;
    if (removed == 0 && inserted == 0) {
        settleDirty(false);
        return;
    }
    // The text that results is the disk's by construction: its ends are the ones it shares with
    // the disk's. Comparing them would read both whole on this thread.
    takingDisk_ = true;
    replace(int(disk.prefix), int(removed), savedText_.mid(disk.prefix, inserted), QStringLiteral("Reload from Disk"),
            undoable);
    takingDisk_ = false;
    settleDirty(false);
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
    const std::int64_t reload = ++reloads_;
    const std::int64_t revision = textRevision.get();
    const std::int64_t generation = diskGeneration_;
    const std::optional<Conflict> conflictBefore = conflict.get();
    // A newer reload decides; an edit made meanwhile is the user's newer word; a save or a move
    // changed what the bytes would be taken over.
    const auto superseded = [&] {
        return reloads_ != reload || textRevision.get() != revision || diskGeneration_ != generation;
    };
    CheckReading read = co_await readDisk();
    if (superseded()) {
        Log::files.info("a reload from disk was superseded before it was applied");
        co_return;
    }
    if (read.error) {
        Log::files.error("a reload could not read its file: {}", Private{underlyingText(read.error)});
        co_return;
    }
    if (saveCue.get() && saveCue.get()->kind != SaveCue::Kind::saved) hideSaveCue();
    seeReading(read.reading);
    if (!read.reading) {
        settleSubmitted(nullptr, true);
        conflict.set(Conflict::deleted());
        conflictKept.set(false);
        updateFlags();
        co_return;
    }
    // Taken over once converted, when the worker no longer reads them.
    const auto bytes = std::make_shared<Bytes>(std::move(read.reading->data));
    const std::optional<bool> writable = read.reading->stat.isWritable;
    const auto mine = std::make_shared<QString>(text_);
    auto converting = [bytes, mine, myFormat = format.get()] { return convert(*bytes, *mine, myFormat, false, true); };
    DiskText disk = co_await inBackground(converting);
    mine->clear();
    if (superseded()) {
        Log::files.info("a reload from disk was superseded before it was applied");
        co_return;
    }
    // A check meanwhile may have seen the file change again after this reading: look once more.
    const bool checkedMeanwhile = conflict.get() != conflictBefore || checking_;
    settleSubmitted(bytes.get(), true);
    take(std::move(*bytes), std::move(disk), writable);
    if (checkedMeanwhile) scheduleCheck(Duration::zero());
}

// -- Saves whose answer is lost.

bool EditorBuffer::settleSubmitted(const Bytes* disk, bool quietly) {
    if (!submitted.get()) return false;
    const SubmittedRevision revision = *submitted.get();
    submitted.set(std::nullopt);
    if (disk && *disk == revision.data) {
        letGoOfRecords(std::make_shared<const Bytes>(*disk), revision.text);
        ++diskGeneration_;
        clearConflict();
        updateFlags();
        Log::files.info("a save with no answer landed");
        if (!quietly) show(SaveCue::saved());
        return true;
    }
    Log::files.info("a save with no answer did not land");
    const bool asBefore = disk ? diskData_ && *diskData_ == *disk : !diskData_;
    if (!quietly) show(SaveCue::of(asBefore ? SaveCue::Kind::didNotLand : SaveCue::Kind::changedSince));
    return false;
}

void EditorBuffer::letGoOfRecords(std::shared_ptr<const Bytes> data, QString saved) {
    // A long file's old bytes and saved text are tens of megabytes: freed on a worker, they
    // cost the main thread nothing.
    background::startOnPool(
        [old = std::exchange(diskData_, std::move(data)), oldText = std::exchange(savedText_, std::move(saved))] {});
}

}  // namespace kestrow
