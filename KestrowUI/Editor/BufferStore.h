#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowCore/Files/TextFile.h"
#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/FileMove.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/ProjectFileEvent.h"
#include "KestrowModel/SaveOutcome.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/FileCard.h"
#include "KestrowUI/Editor/FileSystems.h"
#include "KestrowUI/Editor/UnsavedFilesPrompt.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

class AwaitableClock;
class MachinesModel;

// The editor's open files: one EditorBuffer per file, shared by every tab of every window, each
// tab a holder. A file is read at most once at a time however many tabs ask for it; the store
// follows each open file's folder (this computer) or the file itself (a machine), re-keys buffers
// when entries move, and saves everything before a quit. One per application; main thread only.
class BufferStore : public std::enable_shared_from_this<BufferStore> {
public:
    using Buffers = std::map<FileKey, std::shared_ptr<EditorBuffer>>;

    // The result of an open: text (held by the holder), a card, or a worded failure.
    struct OpenedFile {
        enum class Kind { text, card, failed };
        Kind kind = Kind::failed;
        std::shared_ptr<EditorBuffer> buffer;
        std::optional<FileCard> card;
        std::optional<KestrowError> error;
    };

    // One read of a file to open.
    struct FileRead {
        struct Text {
            Bytes data;
            // The format only: the text itself is in `text`.
            TextFile file;
            // Converted with the read, off the main thread: a long file's conversion would
            // hold the window up.
            QString text;
            // A copy of it that shares nothing with it, made there too: the record of the text
            // on disk.
            QString saved;
            bool writable = false;
            bool throughLink = false;
            EditorBuffer::FileStamp stamp;
            // Found with the read, off the main thread.
            bool caseSensitive = true;
            bool isProtected = false;
            bool operator==(const Text&) const = default;
        };
        enum class Kind { text, card, failed, refused };
        Kind kind = Kind::failed;
        std::optional<Text> text;
        std::optional<FileCard> card;
        std::optional<KestrowError> failure;
        std::optional<ProjectFileError> refusal;
        bool operator==(const FileRead&) const = default;
    };

    // One line of the unsaved-files list.
    struct UnsavedFile {
        std::shared_ptr<EditorBuffer> buffer;
        std::optional<std::string> project;
        std::string path;
        std::optional<std::string> machine;
        FileKey id() const { return buffer->id(); }
        // project · path, and " on " with the machine's name.
        std::string title() const;
    };

    struct SavedAll {
        bool saved = true;
        std::optional<std::string> problem;
        bool operator==(const SavedAll&) const = default;
    };

    // What one event of a watch says of its folder.
    struct FolderHint {
        bool rescan = false;
        std::set<std::string> files;
        bool operator==(const FolderHint&) const = default;
    };

    BufferStore(FileSystems fileSystems, std::shared_ptr<AwaitableClock> clock, double fontSize);
    ~BufferStore();

    Observable<Buffers> buffers;
    Observable<double> fontSize;
    // Set by follow().
    std::weak_ptr<MachinesModel> machines;
    std::set<FileKey> unsaveableAtQuit;
    const FileSystems& fileSystems() const { return fileSystems_; }

    // -- Opening.
    QCoro::Task<OpenedFile> open(std::filesystem::path url, Uuid holder, std::optional<std::filesystem::path> project);
    QCoro::Task<OpenedFile> open(FileLocation location, Uuid holder, std::optional<FileLocation> project);
    std::optional<MachineState> machineState(const MachineID& machine) const;
    // Reads a file to open (static; touches no store state). Blocking work runs off the main thread.
    static QCoro::Task<FileRead> read(std::filesystem::path url, std::optional<MachineID> machine, FileLocation resolved,
                                      std::shared_ptr<const ProjectFileSystem> fileSystem);

    // -- Holders.
    void release(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder);
    void discard(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder);
    bool isHeldElsewhere(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder) const;
    std::set<Uuid> holdersOf(const FileKey& key) const;
    void dropIfUnneeded(const std::shared_ptr<EditorBuffer>& buffer);
    void forget(const std::shared_ptr<EditorBuffer>& buffer);
    void follow(const std::shared_ptr<MachinesModel>& model);
    void checkFiles(const MachineID& machine);
    void forgetFiles(const MachineID& machine);
    void setFontSize(double size);
    // The buffer of a file on this computer by its path; blocking (links resolved): off the main thread.
    std::shared_ptr<EditorBuffer> bufferAtResolved(const std::string& resolvedPath) const;

    // -- Moves.
    std::map<FileKey, std::shared_ptr<EditorBuffer>> move(const FileMove& move, const std::string& listedFrom,
                                                          const std::string& listedTo,
                                                          const std::shared_ptr<const ProjectFileSystem>& fs);
    // A buffer that a move left aside (its new place was open) followed it once that file closed:
    // its former key and the buffer.
    std::function<void(const FileKey&, const std::shared_ptr<EditorBuffer>&)> onMovedAside;
    std::shared_ptr<EditorBuffer> bufferInTheWay(const FileMove& move, const ProjectFileSystem& fs) const;
    std::vector<std::shared_ptr<EditorBuffer>> buffersUnder(const std::string& path, const ProjectFileSystem& fs) const;

    // -- Watches.
    void check(const std::vector<std::shared_ptr<EditorBuffer>>& list);
    static std::optional<FolderHint> hint(const ProjectFileEvent& event, const std::string& folder, bool folding);
    // Whether a watch task runs for the key (tests and diagnostics).
    bool isWatching(const FileKey& folder) const { return watches_.contains(folder); }
    // The folder's watch has begun to report, and the folder was looked at then.
    bool watchStands(const FileKey& folder) const { return standing_.contains(folder); }
    std::optional<FileKey> watchKeyOf(const FileKey& buffer) const;
    // How many hints the watches delivered (diagnostics).
    std::size_t hintsReceived() const { return hintsReceived_; }
    // How many folder watches have begun to report (diagnostics).
    std::size_t watchesStarted() const { return watchesStarted_; }

    // -- Unsaved files and the quit.
    std::vector<std::shared_ptr<EditorBuffer>> unsavedBuffers() const;
    std::vector<UnsavedFile> unsavedFiles() const;
    std::set<FileKey> unsavedKeys() const;
    int unsavedCount(const MachineID& machine) const;
    QCoro::Task<SavedAll> saveAll();
    // The prompt before quitting; none without unsaved files. Marks the unsaved files of machines
    // that are not connected as unsaveable.
    std::optional<UnsavedFilesPrompt> quitPrompt();
    // The sentence saveAll stops with for a buffer's result.
    static std::string whyNotSaved(const EditorBuffer::SaveResult& result, const std::string& fileName,
                                   const std::optional<MachineID>& machine, const std::string& machineName,
                                   const std::optional<MachineState>& state,
                                   const std::optional<std::string>& readOnlyReason);

    // How long a watch that could not start waits before it tries again; doubles up to a minute.
    Duration watchRetryDelay = std::chrono::seconds(1);

private:
    struct PendingRead;
    struct MovedAside {
        FileKey onto;
        std::string resolved;
        std::string opened;
    };
    struct Watched {
        FileKey folder;
        std::string file;
    };

    QCoro::Task<OpenedFile> openAt(FileLocation location, std::optional<std::filesystem::path> url, Uuid holder,
                                   std::optional<FileLocation> project);
    OpenedFile reuse(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder,
                     const std::optional<FileLocation>& project, bool check);
    OpenedFile failed(const std::filesystem::path& url, const std::optional<MachineID>& machine,
                      const std::exception_ptr& error) const;
    std::shared_ptr<EditorBuffer> registerBuffer(const FileLocation& location, const std::string& resolved,
                                                 const FileKey& key, const std::optional<std::filesystem::path>& url,
                                                 FileRead::Text text, const std::shared_ptr<const ProjectFileSystem>& fs,
                                                 const std::optional<FileLocation>& project);
    void hold(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder);
    std::optional<std::string> nameOf(const MachineID& machine) const;
    std::string nameOrDefault(const std::optional<MachineID>& machine) const;

    void watchFolder(const std::shared_ptr<EditorBuffer>& buffer, const std::shared_ptr<const ProjectFileSystem>& fs);
    void unwatchFolder(const std::shared_ptr<EditorBuffer>& buffer);
    void startWatch(const FileKey& folder, const std::string& watchedPath, std::shared_ptr<const ProjectFileSystem> fs,
                    bool folding);
    void receive(const FolderHint& hint, const FileKey& folder);
    void watchStarted(const FileKey& folder);
    void watchEnded(const FileKey& folder);
    void checkFolder(const FileKey& folder);
    void followMovedAside(const FileKey& freed);
    // Checks the buffers' files: those of this computer with one read of them all on a worker,
    // as a folder of many open files would otherwise send a trip per file there and back, each
    // begun and ended on the main thread; those of a machine as checkOne does.
    void checkTogether(const std::vector<std::shared_ptr<EditorBuffer>>& list);
    static void checkOne(const std::shared_ptr<EditorBuffer>& buffer);

    FileSystems fileSystems_;
    std::shared_ptr<AwaitableClock> clock_;
    std::map<FileKey, std::set<Uuid>> holders_;
    std::map<FileKey, UITask> watches_;
    std::set<FileKey> standing_;
    std::map<FileKey, std::shared_ptr<PendingRead>> opening_;
    std::map<FileKey, SaveLoss> lossesSaid_;
    std::map<FileKey, Watched> watched_;
    std::map<FileKey, MovedAside> movedAside_;
    // The reads of checkTogether under way; cancelled with the store.
    std::vector<UITask> checksTogether_;
    std::size_t hintsReceived_ = 0;
    std::size_t watchesStarted_ = 0;
    // The file system each machine buffer was read through, for its watch after a move.
    std::map<FileKey, std::shared_ptr<const ProjectFileSystem>> watchedFileSystems_;
};

}  // namespace kestrow
