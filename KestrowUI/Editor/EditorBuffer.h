#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Files/TextFormat.h"
#include "KestrowCore/Markdown/MarkdownSpan.h"
#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/FilePeek.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ReadOnlyCause.h"
#include "KestrowModel/SaveOutcome.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/FileSystems.h"

#include <QFont>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QUndoStack;

namespace kestrow {

class AwaitableClock;
struct TextFile;

// The text of one open file, on this computer or on a machine, shared by every tab and window
// that shows it: one text, one undo history, one dirty flag. The text is UTF-16 (QString), the
// units every position here counts. The buffer follows the disk (checks, quiet reloads,
// conflicts) and saves through a write that never overwrites bytes it has not seen.
//
// Text views attach as View and hand each edit to edit(); the buffer applies it to the other
// views, so every view keeps its own document. Main thread only; its asynchronous operations
// test its state again after every wait.
class EditorBuffer : public std::enable_shared_from_this<EditorBuffer> {
public:
    // What the buffer needs of a text view that shows it.
    class View {
    public:
        struct Range {
            int location = 0;
            int length = 0;
            bool operator==(const Range&) const = default;
        };
        // One of several edits made at once: `removedLength` units at `location` of the text as
        // it was before any of them become `inserted`.
        struct Piece {
            int location = 0;
            int removedLength = 0;
            QString inserted;
        };
        virtual ~View() = default;
        // An input method holds uncommitted text.
        virtual bool isComposing() const = 0;
        // Commits what the input method holds (before the buffer replaces text).
        virtual void commitComposition() = 0;
        // The buffer's text changed by an edit that did not come from this view.
        virtual void replaceText(int location, int removedLength, const QString& inserted) = 0;
        // The same for several edits at once, in order and apart (a view applies them as one),
        // shared by every view, which may keep them.
        virtual void replacePieces(const std::shared_ptr<const std::vector<Piece>>& pieces) {
            for (auto piece = pieces->rbegin(); piece != pieces->rend(); ++piece) {
                replaceText(piece->location, piece->removedLength, piece->inserted);
            }
        }
        virtual std::vector<Range> selections() const = 0;
        virtual void setSelections(const std::vector<Range>& ranges) = 0;
        // The buffer's font changed.
        virtual void fontChanged(const QFont&) {}
    };

    // The file changed or vanished on disk while the buffer held other text.
    struct Conflict {
        enum class Kind { changed, deleted };
        Kind kind = Kind::deleted;
        // Of changed: what the disk holds now.
        Bytes data;
        static Conflict changed(Bytes data) { return {Kind::changed, std::move(data)}; }
        static Conflict deleted() { return {Kind::deleted, {}}; }
        bool operator==(const Conflict&) const = default;
    };

    // A file's identity on disk, as a stat gives it.
    struct FileStamp {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        FileTime modified;
        static FileStamp of(const FileStat& stat) { return {stat.inode, stat.size, stat.modified}; }
        bool operator==(const FileStamp&) const = default;
    };
    // What the opening or the last full check saw of a file on a machine.
    struct SeenOnDisk {
        std::optional<FileStamp> file;  // none: there was no file
        bool operator==(const SeenOnDisk&) const = default;
    };

    // A save whose answer never came.
    struct SubmittedRevision {
        Bytes data;
        // SHA-256 of data, lower-case hex.
        std::string digest;
        QString text;
        SubmittedRevision(Bytes data, QString text);
        bool operator==(const SubmittedRevision&) const = default;
    };

    struct SaveResult {
        enum class Kind {
            saved,
            needsOverwriteConfirmation,
            needsHardLinkConfirmation,
            needsACLConfirmation,
            notEditable,
            unreachable,
            failed,
            unknown,
        };
        Kind kind = Kind::saved;
        std::int64_t linkCount = 0;
        std::optional<ProjectFileError> unreachableError;
        std::optional<KestrowError> failure;

        static SaveResult of(Kind kind) { return {kind, 0, std::nullopt, std::nullopt}; }
        static SaveResult hardLinks(std::int64_t count) {
            return {Kind::needsHardLinkConfirmation, count, std::nullopt, std::nullopt};
        }
        static SaveResult unreachable(ProjectFileError error) { return {Kind::unreachable, 0, std::move(error), std::nullopt}; }
        static SaveResult failed(KestrowError error) { return {Kind::failed, 0, std::nullopt, std::move(error)}; }
        bool operator==(const SaveResult&) const = default;
    };

    // The cue a save of a file on a machine shows.
    struct SaveCue {
        enum class Kind { saved, notSaved, checking, didNotLand, changedSince };
        Kind kind = Kind::saved;
        SaveLoss newlyLost;                  // of saved
        std::optional<ProjectFileError> error;  // of notSaved
        static SaveCue saved(SaveLoss lost = {}) { return {Kind::saved, lost, std::nullopt}; }
        static SaveCue notSaved(ProjectFileError error) { return {Kind::notSaved, {}, std::move(error)}; }
        static SaveCue of(Kind kind) { return {kind, {}, std::nullopt}; }
        bool operator==(const SaveCue&) const = default;
    };

    // What the cue says of a file on the machine NAME in that state.
    static std::string sentence(const SaveCue& cue, const std::string& name, const std::optional<MachineState>& state);

    // The sentence of a file that is read-only on disk.
    static constexpr const char* readOnlyOnDisk = "This file is read-only on disk.";

    // Only the buffer store makes buffers. `writable` is what the reading said, none when unknown.
    static std::shared_ptr<EditorBuffer> make(FileLocation location, FileLocation resolvedLocation, FileKey key,
                                              std::optional<std::filesystem::path> url,
                                              std::optional<std::filesystem::path> resolvedURL,
                                              std::optional<Bytes> data, const TextFile& file,
                                              std::optional<bool> writable, double fontSize, FileSystems fileSystems,
                                              std::shared_ptr<AwaitableClock> clock);
    // The same with the text already converted (off the main thread, for a long file), and
    // `saved`, a copy of it that shares nothing with it (made there too), as the record of the
    // text on disk: one that shared the text's storage would make the first keystroke copy it all.
    static std::shared_ptr<EditorBuffer> make(FileLocation location, FileLocation resolvedLocation, FileKey key,
                                              std::optional<std::filesystem::path> url,
                                              std::optional<std::filesystem::path> resolvedURL,
                                              std::optional<Bytes> data, const TextFormat& format, QString text,
                                              QString saved, std::optional<bool> writable, double fontSize, FileSystems fileSystems,
                                              std::shared_ptr<AwaitableClock> clock);
    ~EditorBuffer();
    EditorBuffer(const EditorBuffer&) = delete;
    EditorBuffer& operator=(const EditorBuffer&) = delete;

    // -- Identity and places.
    const FileKey& id() const { return id_; }
    Observable<FileLocation> location;
    Observable<FileLocation> resolvedLocation;
    Observable<std::filesystem::path> url;
    Observable<std::filesystem::path> resolvedURL;
    Observable<bool> isMarkdown{false};
    const std::optional<MachineID>& machine() const { return id_.machine; }
    // Whether its file system tells names apart by case; found off the main thread by the read.
    bool caseSensitive = true;
    std::string displayName() const;
    // The project folder the file was opened from; set by the store.
    std::optional<FileLocation> project;
    std::optional<std::filesystem::path> projectURL() const;

    // -- Text.
    const QString& text() const;
    // The text as UTF-8.
    std::string utf8Text() const;
    QUndoStack& undoStack() const { return *undo_; }
    Observable<TextFormat> format;
    Observable<QFont> textFont;
    Observable<bool> isDirty{false};
    // Grows by one with every character edit; always tells its followers.
    ObservableAlways<std::int64_t> textRevision{0};
    Observable<std::vector<MarkdownSpan>> spans;
    Observable<std::int64_t> spansRevision{-1};
    void setFontSize(double size);
    // A character edit made in `from` (none: by the buffer's owner): replaces `removedLength`
    // units at `location` with `inserted`, as one undo step that merges with the typing before it.
    void edit(int location, int removedLength, const QString& inserted, const View* from = nullptr);
    // Replaces `length` units at `location` with `text` as one undo step of its own, named for
    // the Edit menu; nothing while the buffer may not be edited.
    void replaceRange(int location, int length, const QString& text, const QString& actionName);
    // A piece with the text it removes, so that it can be undone.
    struct KeptPiece {
        int location = 0;
        QString removed;
        QString inserted;
    };
    // Edits at many places of one revision of the text, worked out from a copy of it on any
    // thread (a long text's on a worker), so that the main thread only takes them in.
    struct Replacement {
        std::int64_t revision = 0;
        // In order and apart, at places of the text of that revision.
        std::vector<KeptPiece> pieces;
        // The same places in the replaced text, each taking back what it put in.
        std::vector<KeptPiece> undone;
        // The pieces as the views take them.
        std::shared_ptr<std::vector<View::Piece>> shown;
        // The text with every piece in.
        QString text;
    };
    // `length` units at each of `starts` (ascending, apart) of `text`, the text of `revision`,
    // become `with`; none when the places are not the text's. Any thread.
    static std::optional<Replacement> replacementOf(const QString& text, std::int64_t revision,
                                                    const std::vector<int>& starts, int length, const QString& with);
    // Takes the replacement in as one undo step of its own; what lies between its pieces stays as
    // it is in every view, so the time is that of the text and the number of places, whatever
    // their spread. False, and nothing done, when the text has changed since the replacement's
    // revision or the buffer may not be edited.
    bool replaceEach(Replacement replacement, const QString& actionName);
    // The same worked out here from the text as it is now.
    void replaceEach(const std::vector<int>& starts, int length, const QString& text, const QString& actionName);
    void attach(const std::shared_ptr<View>& view);
    void detach(const View* view);
    std::vector<std::shared_ptr<View>> liveViews() const;
    bool isComposing() const;

    // -- Read-only reasons.
    Observable<std::optional<std::string>> protectedReason;
    Observable<bool> isProtectedThere{false};
    Observable<std::optional<ReadOnlyCause>> readOnlyCause;
    // Why the buffer may not be edited here; none when it may.
    std::optional<std::string> readOnlyReason() const;
    bool isEditable() const { return !readOnlyReason(); }
    // Why a move could not follow this file: another open file holds its new path.
    Observable<std::optional<std::string>> movedAsideReason;
    // The name of a machine; set by the store.
    std::function<std::optional<std::string>(const MachineID&)> machineName = [](const MachineID&) {
        return std::optional<std::string>();
    };
    // The permission part of the read-only reason after a read. Unknown writability keeps the
    // reason the buffer had: the main thread never asks the disk (access) itself.
    static std::optional<std::string> permissionReason(const FileLocation& location, std::optional<bool> writable,
                                                       const std::optional<std::string>& keeping);

    // -- The disk.
    Observable<std::optional<Conflict>> conflict;
    Observable<bool> conflictKept{false};
    Observable<bool> showsOutsideReload{false};
    Observable<bool> opensThroughLink{false};
    // The bytes last read or saved; none when there was no file. Never changed in place: a worker
    // may read the same bytes while the buffer has moved on.
    const std::shared_ptr<const Bytes>& diskData() const { return diskData_; }
    void setSeenOnDisk(std::optional<SeenOnDisk> seen) { seenOnDisk_ = std::move(seen); }
    void scheduleCheck(Duration after);
    void scheduleStatCheck();
    QCoro::Task<> checkDisk();
    // What a read of the file found. A check elsewhere may make it: the store reads the files of a
    // moved folder's buffers in one trip to a worker, where a trip per buffer would hold the main
    // thread for frames. `generation` is diskGeneration() when such a read was asked for.
    struct CheckReading {
        std::optional<FileReading> reading;
        std::exception_ptr error;
        std::int64_t generation = 0;
        // The bytes read were those given to compare with: let go on the worker, so the reading
        // holds none.
        bool unchanged = false;
    };
    // What a check's reading is compared with on the worker: the bytes last read or saved, none
    // while a save's answer is lost (that save settles against the bytes themselves).
    std::shared_ptr<const Bytes> bytesToCompare() const;
    // A check's read of a file, on a worker, never more than the editor opens. Comparing a long
    // file found as it was, and letting its bytes go, take the main thread a millisecond or more.
    static CheckReading readForCheck(const ProjectFileSystem& files, const std::string& path, const Bytes* known);
    // Grows with every change of the buffer's picture of the disk (a save, a move, a reload).
    std::int64_t diskGeneration() const { return diskGeneration_; }
    // Checks the disk with that reading. One older than a save, a move or a reload since is
    // dropped and the file read again.
    void checkWith(CheckReading reading);
    // A disk check runs (diagnostics).
    bool isChecking() const { return checking_; }
    QCoro::Task<> checkIfMoved();
    // Takes the bytes as the buffer's text now, converting them on this thread (checks and
    // reloads from disk convert on a worker).
    void reload(const Bytes& data, std::optional<bool> writable = std::nullopt);
    // Follows a move of its file. It does not check the disk at the new place: the store does,
    // for every buffer of the move at once.
    void move(FileLocation resolved, FileLocation openedAs, FileKey key);
    // Takes the disk's version (a dirty buffer too); records deleted when the file is gone.
    QCoro::Task<> reloadFromDisk();
    void keepMine();

    // -- Saving.
    Observable<bool> isSaving{false};
    Observable<std::optional<SubmittedRevision>> submitted;
    Observable<SaveLoss> lostOnLastSave;
    SaveLoss lossesSaid;
    Observable<std::optional<SaveCue>> saveCue;
    Duration saveCueDuration;
    Duration outsideReloadCueDuration;
    bool hardLinkSplitConfirmed() const { return hardLinkSplitConfirmed_; }
    QCoro::Task<SaveResult> save(bool overwritingOutsideChange, bool splittingHardLink, bool droppingAccessList);
    // Returns when no save of this buffer runs.
    QCoro::Task<> saveSettled();
    // How many units of the text a save copies in one turn of the window's thread. Tests lower it.
    static inline qsizetype copiedPerTurn = 512 * 1024;

    // Called each time the buffer turns clean; set by the store.
    std::function<void()> onSaved;

private:
    struct SaveRun;
    class TextEdit;
    class PiecesEdit;
    // A reading's bytes as the editor's text, made against the buffer's text of one revision.
    struct DiskText {
        TextFormat format;
        QString text;
        std::optional<std::string> formatReason;
        // The buffer's text, written in its format, gives the bytes read: nothing was decoded.
        bool sameAsBuffer = false;
        // The units the buffer's text and this one share at their start and at their end.
        qsizetype prefix = 0;
        qsizetype suffix = 0;
    };
    // What came of a check's bytes: taken; stale (an edit, a save or a move came while they were
    // converted: read again); overtaken (a newer conversion, a reload from disk, decides).
    enum class Applied { taken, stale, overtaken };

    EditorBuffer(FileLocation location, FileLocation resolvedLocation, FileKey key, std::filesystem::path url,
                 std::filesystem::path resolvedURL, std::optional<Bytes> data, const TextFormat& format, QString text,
                 QString saved, double fontSize, FileSystems fileSystems, std::shared_ptr<AwaitableClock> clock);

    // Settles the dirty flag by comparing the text with the one last saved or read.
    void updateFlags();
    // Settles it as known: dirty or not.
    void settleDirty(bool dirty);
    void applyEdit(int location, int removedLength, const QString& inserted, const View* skipping);
    // `pieces`: in order and apart, at places of the text as it is now.
    void applyPieces(const std::vector<KeptPiece>& pieces);
    // The same with the text they make and the views' pieces already worked out.
    void applyPieces(QString replaced, std::shared_ptr<const std::vector<View::Piece>> shown);
    // `from`: the first unit the edit changed.
    void textEdited(qsizetype from);
    // A copy of the text that shares no storage with it, made a slice a turn.
    QCoro::Task<QString> copyOfText();
    // The units two texts share at their start and at their end, never splitting a surrogate pair.
    static std::pair<qsizetype, qsizetype> sharedEnds(const QString& a, const QString& b);
    void replaceAll(const QString& text, const QString& actionName, bool undoable);
    void replace(int location, int length, const QString& text, const QString& actionName, bool undoable);
    void scheduleHighlight(bool immediately);
    void clearSpans();

    QCoro::Task<std::shared_ptr<const ProjectFileSystem>> currentFileSystem();
    // `known`: bytes to compare what is read with, on the worker.
    QCoro::Task<CheckReading> readDisk(std::shared_ptr<const Bytes> known = nullptr);
    // A reading cut at the limit the editor opens is refused.
    static CheckReading whole(CheckReading read);
    // The check, with the first pass's reading made already when `first` is given.
    QCoro::Task<> check(std::optional<CheckReading> first);
    // Off the main thread: whether `mine` in `myFormat` gives the bytes (when `comparing`), and
    // unless it does, the bytes decoded (when `decoding`) with the ends they share with `mine`.
    static DiskText convert(const Bytes& data, const QString& mine, const TextFormat& myFormat, bool comparing,
                            bool decoding);
    // `unchanged`: a reading found to give the bytes the buffer knows, and so holding none.
    QCoro::Task<Applied> apply(std::optional<Bytes> data, std::optional<bool> writable, bool unchanged = false);
    // Makes the converted bytes the buffer's text and its picture of the disk.
    void take(Bytes data, DiskText disk, std::optional<bool> writable);
    // Makes these the bytes on disk and the saved text, letting the old ones go off this thread.
    void letGoOfRecords(std::shared_ptr<const Bytes> data, QString saved);
    void clearConflict();
    void noticeProtectedRoots(const ProjectFileSystem& fileSystem);
    void showOutsideReloadCue();
    void hideOutsideReloadCue();
    // `disk`: what the disk holds now, none when there is no file.
    bool settleSubmitted(const Bytes* disk, bool quietly);
    void seeReading(const std::optional<FileReading>& reading);

    QCoro::Task<SaveResult> write(bool overwritingOutsideChange, bool splittingHardLink, bool droppingAccessList);
    // `expected`: the bytes the file must still hold; none: there must be no file.
    QCoro::Task<SaveResult> sendSave(std::shared_ptr<const Bytes> expected, bool splitting, bool droppingAccessList);
    SaveResult saveFailed(const std::exception_ptr& error);
    void endSave();
    void show(SaveCue cue);
    void hideSaveCue();
    std::string machineNameOrDefault() const;

    FileKey id_;
    FileSystems fileSystems_;
    std::shared_ptr<AwaitableClock> clock_;
    QString text_;
    QString savedText_;
    std::unique_ptr<QUndoStack> undo_;
    // The next edit starts a new undo step instead of merging into the last one.
    bool breakMerge_ = true;
    std::shared_ptr<const Bytes> diskData_;
    Observable<std::optional<std::string>> formatReason_;
    bool hardLinkSplitConfirmed_ = false;
    std::vector<std::weak_ptr<View>> views_;
    bool checking_ = false;
    bool checkAgain_ = false;
    bool checkAfterSave_ = false;
    // A reload's replacement is under way, which settles the dirty flag itself.
    bool takingDisk_ = false;
    std::int64_t diskGeneration_ = 0;
    // Grows with every reload from disk: an older reload, or a check, that finds it moved after
    // converting leaves the decision to the newer one.
    std::int64_t reloads_ = 0;
    std::optional<SeenOnDisk> seenOnDisk_;
    UITask pendingCheck_;
    // Of checkWith: kept apart from pendingCheck_, which a later event may have scheduled and
    // which must still run.
    UITask readCheck_;
    UITask pendingStatCheck_;
    UITask highlighting_;
    UITask saveCueHide_;
    UITask outsideReloadCue_;
    std::shared_ptr<SaveRun> inFlightSave_;
    // Of each copy of the text under way: how many of its units still hold the text's.
    std::vector<std::weak_ptr<qsizetype>> copies_;
};

}  // namespace kestrow
