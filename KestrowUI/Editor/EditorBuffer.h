#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/SaveOutcome.h"
#include "KestrowUI/Base/Observable.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class ProjectFileSystem;

// The text of one file open in the editors, with what the disk held when it was last read or
// saved. Saves of one buffer run one at a time, in the order asked: a save asked while another
// runs waits for it and then writes what the buffer holds by then, expecting on disk what the
// earlier save wrote. Run side by side, the second would expect the bytes the first one replaced
// and refuse as if someone else had changed the file, or the two writes could land in either
// order. Main thread only; shared by the editor tabs that show it.
class EditorBuffer : public std::enable_shared_from_this<EditorBuffer> {
public:
    // One write of the file: the bytes, and what the disk must hold for it to go ahead (none
    // when overwriting: whatever is there now).
    struct Write {
        std::string path;
        Bytes data;
        std::optional<SaveExpectation> expecting;
        bool splittingHardLinks = false;
    };
    // Carries out a write; may take its time and may throw.
    using Writer = std::function<QCoro::Task<SaveOutcome>(const Write&)>;

    // The writer through a file system, on a worker thread.
    static Writer writerThrough(std::shared_ptr<const ProjectFileSystem> files);

    static std::shared_ptr<EditorBuffer> make(std::string path, Bytes onDisk, Writer writer,
                                              std::optional<std::string> readOnlyReason = std::nullopt);

    const std::string& path() const { return path_; }
    // Why the buffer cannot be saved; none when it can.
    const std::optional<std::string>& readOnlyReason() const { return readOnlyReason_; }

    Observable<std::string> text;
    // The text differs from what is on disk.
    Observable<bool> isDirty;
    void setText(std::string changed);

    // Saves the text; true when it was written. Refused (false) for a read-only buffer, when
    // the disk no longer holds what the buffer expects, and when the write fails (logged).
    QCoro::Task<bool> save(bool overwriting, bool splittingHardLink);
    // A save is running or waiting.
    bool isSaving() const { return asked_ > finished_.get(); }

private:
    EditorBuffer(std::string path, Bytes onDisk, Writer writer, std::optional<std::string> readOnlyReason);
    QCoro::Task<bool> write(bool overwriting, bool splittingHardLink);
    void noteOnDisk(Bytes bytes);

    std::string path_;
    Bytes onDisk_;
    Writer writer_;
    std::optional<std::string> readOnlyReason_;
    // Saves asked for, and saves finished: each save waits until those before it finished.
    std::uint64_t asked_ = 0;
    Observable<std::uint64_t> finished_{0};
};

}  // namespace kestrow
