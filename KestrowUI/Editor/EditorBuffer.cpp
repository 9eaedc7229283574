#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"

#include <limits>

namespace kestrow {

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whatever the disk holds now, so that an overwrite goes ahead over it.
SaveExpectation currentState(const ProjectFileSystem& files, const std::string& path) {
    auto reading = files.read(path, std::numeric_limits<std::int64_t>::max());
    return reading ? SaveExpectation::contents(std::move(reading->data)) : SaveExpectation::noFile();
}

}  // namespace

EditorBuffer::Writer EditorBuffer::writerThrough(std::shared_ptr<const ProjectFileSystem> files) {
    return [files = std::move(files)](const Write& write) -> QCoro::Task<SaveOutcome> {
        auto writing = [files, write] {
            const SaveExpectation expecting = write.expecting ? *write.expecting : currentState(*files, write.path);
            return files->save(write.data, write.path, expecting, write.splittingHardLinks, false);
        };
        co_return co_await inBackground(writing);
    };
}

std::shared_ptr<EditorBuffer> EditorBuffer::make(std::string path, Bytes onDisk, Writer writer,
                                                 std::optional<std::string> readOnlyReason) {
    return std::shared_ptr<EditorBuffer>(
        new EditorBuffer(std::move(path), std::move(onDisk), std::move(writer), std::move(readOnlyReason)));
}

EditorBuffer::EditorBuffer(std::string path, Bytes onDisk, Writer writer, std::optional<std::string> readOnlyReason)
    : text(textOf(onDisk)),
      isDirty(false),
      path_(std::move(path)),
      onDisk_(std::move(onDisk)),
      writer_(std::move(writer)),
      readOnlyReason_(std::move(readOnlyReason)) {}

void EditorBuffer::setText(std::string changed) {
    isDirty.set(bytesOf(changed) != onDisk_);
    text.set(std::move(changed));
}

void EditorBuffer::noteOnDisk(Bytes bytes) {
    onDisk_ = std::move(bytes);
    isDirty.set(bytesOf(text.get()) != onDisk_);
}

QCoro::Task<bool> EditorBuffer::save(bool overwriting, bool splittingHardLink) {
    if (readOnlyReason_) {
        co_return false;
    }
    auto self = shared_from_this();
    const std::uint64_t ticket = ++asked_;
    // Finished on every way out, so the saves queued behind this one go on.
    struct Finished {
        EditorBuffer& buffer;
        std::uint64_t ticket;
        ~Finished() {
            if (buffer.finished_.get() < ticket) buffer.finished_.set(ticket);
        }
    } finished{*self, ticket};
    while (self->finished_.get() + 1 < ticket) {
        auto reads = [buffer = self.get()] { (void)buffer->finished_.get(); };
        co_await nextChange(reads);
    }
    co_return co_await self->write(overwriting, splittingHardLink);
}

QCoro::Task<bool> EditorBuffer::write(bool overwriting, bool splittingHardLink) {
    auto self = shared_from_this();
    Write write{path_, bytesOf(text.get()), std::nullopt, splittingHardLink};
    if (!overwriting) write.expecting = SaveExpectation::contents(onDisk_);
    SaveOutcome outcome;
    try {
        outcome = co_await writer_(write);
    } catch (const std::exception& error) {
        Log::files.error("a file could not be saved: {}", Private{std::string(error.what())});
        co_return false;
    }
    if (outcome.kind != SaveOutcome::Kind::saved) {
        Log::files.notice("a file was not saved: {}", outcome.description());
        co_return false;
    }
    self->noteOnDisk(std::move(write.data));
    co_return true;
}

}  // namespace kestrow
