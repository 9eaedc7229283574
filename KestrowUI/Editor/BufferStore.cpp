/*
 * Opens files as editor buffers that several holders can share, and lets a buffer go when nobody
 * holds it and it has no unsaved edits. openAt turns a path into a FileKey, reuses the buffer
 * registered under it, or else reads the file on a worker, with opens of the same key sharing one
 * read. The outcome is a text buffer, a card for a file the editor doesn't show as text, or a
 * failure. registerBuffer enters a new buffer into the maps and starts its watch, and forget takes
 * it out again. Other opens can run during a wait, so the buffers are looked up again afterwards.
 */
#include "KestrowUI/Editor/BufferStore.h"

#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileStat.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <tuple>
#include <utility>

namespace kestrow {

// One read in flight, waited for by every open of its key. Its result is shared, not copied:
// a long file's bytes and text are moved into the one buffer made of them.
struct BufferStore::PendingRead {
    // Empty while the read runs, then set once. It is observable so that several opens can wait
    // for it.
    Observable<std::shared_ptr<FileRead>> result;
    // The text went into a buffer.
    bool taken = false;
};

namespace {

constexpr const char* protectedSentence =
    "This file is part of an agent\u2019s own data, which Moorwick never changes. It is open read-only.";

// Looks again after each wake and ends only when there is a result. The pointer is taken by value
// and shares ownership of the PendingRead, which therefore lives for as long as somebody waits.
QCoro::Task<std::shared_ptr<BufferStore::FileRead>> readResult(std::shared_ptr<Observable<std::shared_ptr<BufferStore::FileRead>>> result) {
    while (!result->get()) {
        std::function<void()> reads = [result] { (void)result->get(); };
        co_await nextChange(reads);
    }
    std::shared_ptr<BufferStore::FileRead> read = result->get();
    co_return read;
}

// Reads a file to open, on a worker: its card, its failure, or its bytes and their text.
BufferStore::FileRead readToOpen(const std::filesystem::path& url, const std::optional<MachineID>& machine,
                                 const FileLocation& resolved, const std::shared_ptr<const ProjectFileSystem>& fileSystem) {
    using FileRead = BufferStore::FileRead;
    auto failed = [&](const std::string& why) {
        FileRead read;
        read.failure = KestrowError::cannotOpen(url, why);
        return read;
    };
    std::optional<FileReading> reading;
    try {
        // Asks for no more than openLimit; a longer file comes back marked as incomplete, which is
        // dealt with further down.
        reading = fileSystem->read(resolved.path, FileContentKinds::openLimit);
    } catch (const ProjectFileError& error) {
        if (error.kind() == ProjectFileError::Kind::notRegularFile) {
            // This stat only serves a clearer message. If it fails too, its error is swallowed and
            // the general sentence is used.
            try {
                auto stat = fileSystem->stat(resolved.path);
                if (stat && stat->kind == FileStat::Kind::folder) return failed("it is a folder");
            } catch (const std::exception&) {
            }
            return failed("it is not a regular file");
        }
        // A machine's error is passed on as it is. Wording it takes the machine's name and state,
        // which the store looks up in its failed method, not this worker.
        if (machine) {
            FileRead read;
            read.kind = FileRead::Kind::refused;
            read.refusal = error;
            return read;
        }
        return failed(underlyingText(error));
    } catch (const std::exception& error) {
        return failed(underlyingText(error));
    }
    if (!reading) return failed("it does not exist");
    const std::string name = FilePathText::name(resolved.path);
    // At most sniffLength bytes are looked at to tell the kind, and a shorter file is looked at
    // whole.
    const std::size_t sample = std::min(reading->data.size(), FileContentKinds::sniffLength);
    const Bytes prefix(reading->data.begin(), reading->data.begin() + std::ptrdiff_t(sample));
    FileContentKind kind = FileContentKinds::classify(prefix, name, reading->stat.size);
    // Text cut off at the limit must not become a buffer: saving it would write back only the part
    // that was read. It gets a card instead.
    if (kind == FileContentKind::text && !reading->isComplete) kind = FileContentKind::tooLarge;
    if (kind != FileContentKind::text) {
        FileRead read;
        read.kind = FileRead::Kind::card;
        read.card = FileCard{url, machine, kind, reading->stat.size, reading->stat.modified.date(),
                             FileCard::describeType(resolved, name, machine ? nullptr : &prefix)};
        return read;
    }
    bool throughLink = false;
    const std::string opened = FilePathText::trimmed(url.string());
    // Differing paths alone don't show that the file itself is a link, as a linked folder further
    // up changes the resolved path too. So the opened path is asked for a link target, and when
    // that can't be found out it counts as no link.
    if (machine && opened != resolved.path) {
        try {
            auto stat = fileSystem->stat(opened);
            throughLink = stat && stat->linkTarget.has_value();
        } catch (const std::exception&) {
        }
    }
    TextFile decoded = TextFile::decode(reading->data);
    QString text = QString::fromStdString(decoded.text);
    // Built from the characters to get storage of its own. A plain QString copy would share it,
    // and the first edit would then have to copy the whole text on the main thread instead of
    // here.
    QString saved(text.constData(), text.size());
    // The decoded bytes are no longer needed once the QString exists; only the format is used
    // later, so a long file's text isn't kept one more time.
    decoded.text = std::string();
    FileRead read;
    read.kind = FileRead::Kind::text;
    read.text = FileRead::Text{std::move(reading->data),
                               std::move(decoded),
                               std::move(text),
                               std::move(saved),
                               reading->stat.isWritable,
                               throughLink,
                               EditorBuffer::FileStamp::of(reading->stat),
                               fileSystem->isCaseSensitiveAt(resolved.path),
                               fileSystem->isUnderProtectedRoot(resolved.path)};
    return read;
}

// The card of a file of this computer larger than the editor opens, made on the worker that
// resolved and sized it: its head is read here, with no further stat, and without the file
// system's own hop (a thread of its own for every call), which cost most of what opening one
// took. None when it cannot be read here: the file system's read then says why.
std::optional<FileCard> cardOfLargeFile(const std::filesystem::path& url, const std::string& path,
                                        const struct stat& status) {
    // Something else may have taken the file's place since it was sized. O_NONBLOCK keeps the open
    // from waiting if that is a pipe without a writer, and O_NOCTTY keeps a terminal from becoming
    // the process's own.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    Bytes head(FileContentKinds::sniffLength);
    std::size_t got = 0;
    bool failed = false;
    // One read may return fewer bytes than asked for, so this goes on until the head is full, the
    // file ends (0) or an error comes (below 0). An interrupted call is simply repeated.
    while (got < head.size()) {
        const ssize_t count = ::read(descriptor, head.data() + got, head.size() - got);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failed = true;
        if (count <= 0) break;
        got += std::size_t(count);
    }
    ::close(descriptor);
    if (failed) return std::nullopt;
    // The file can have shrunk since it was sized; without this the unread rest of the head would
    // be classified as zero bytes.
    head.resize(got);
    const std::string name = FilePathText::name(path);
    FileContentKind kind = FileContentKinds::classify(head, name, status.st_size);
    // The caller has found the file to be over openLimit, so text here always means too large.
    if (kind == FileContentKind::text) kind = FileContentKind::tooLarge;
    const FileTime modified{status.st_mtim.tv_sec, static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
    return FileCard{url, std::nullopt, kind, status.st_size, modified.date(),
                    FileCard::describeType(FileLocation{std::nullopt, path}, name, &head)};
}

}  // namespace

BufferStore::BufferStore(FileSystems fileSystems, std::shared_ptr<AwaitableClock> clock, double size)
    : fontSize(size), fileSystems_(std::move(fileSystems)), clock_(std::move(clock)) {}

BufferStore::~BufferStore() = default;

// A name from names wins over the one on the machine's badge, and an empty badge name counts as
// none. With the model gone there is no name, and nameOrDefault then says "its computer".
std::optional<std::string> BufferStore::nameOf(const MachineID& machine) const {
    const auto model = machines.lock();
    if (!model) return std::nullopt;
    const auto& names = model->names.get();
    if (auto found = names.find(machine); found != names.end()) return found->second;
    const auto& badges = model->badges.get();
    if (auto found = badges.find(machine); found != badges.end() && !found->second.name.empty()) {
        return found->second.name;
    }
    return std::nullopt;
}

std::string BufferStore::nameOrDefault(const std::optional<MachineID>& machine) const {
    if (!machine) return "its computer";
    return nameOf(*machine).value_or("its computer");
}

// None has two meanings here: the model is gone, or it has no badge for this machine.
std::optional<MachineState> BufferStore::machineState(const MachineID& machine) const {
    const auto model = machines.lock();
    if (!model) return std::nullopt;
    const auto& badges = model->badges.get();
    const auto found = badges.find(machine);
    if (found == badges.end()) return std::nullopt;
    return found->second.state;
}

// -- Opening.

QCoro::Task<BufferStore::OpenedFile> BufferStore::open(std::filesystem::path url, Uuid holder,
                                                       std::optional<std::filesystem::path> project) {
    std::optional<FileLocation> projectLocation;
    if (project) projectLocation = FileLocation{std::nullopt, project->string()};
    FileLocation location{std::nullopt, url.string()};
    return openAt(std::move(location), std::move(url), holder, std::move(projectLocation));
}

// Passes no path of its own, so openAt derives one from the location for messages and cards, and
// the new buffer is made without a given path.
QCoro::Task<BufferStore::OpenedFile> BufferStore::open(FileLocation location, Uuid holder,
                                                       std::optional<FileLocation> project) {
    return openAt(std::move(location), std::nullopt, holder, std::move(project));
}

BufferStore::OpenedFile BufferStore::reuse(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder,
                                           const std::optional<FileLocation>& project, bool check) {
    // The first project given stays. The buffer is shared, so a later open from another project
    // must not change how its file is titled for the others.
    if (!buffer->project) buffer->project = project;
    hold(buffer, holder);
    if (check) buffer->scheduleCheck(Duration::zero());
    return OpenedFile{OpenedFile::Kind::text, buffer, std::nullopt, std::nullopt};
}

BufferStore::OpenedFile BufferStore::failed(const std::filesystem::path& url, const std::optional<MachineID>& machine,
                                            const std::exception_ptr& error) const {
    std::string why;
    try {
        // Rethrown to tell the error by its type: a machine's file error is worded with the
        // machine's name and state, others by their underlying text.
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        why = machine ? MachineWording::cantOpen(file, nameOrDefault(machine), machineState(*machine))
                      : underlyingText(file);
    } catch (const std::exception& other) {
        why = underlyingText(other);
    } catch (...) {
        why = "an unknown error";
    }
    return OpenedFile{OpenedFile::Kind::failed, nullptr, std::nullopt, KestrowError::cannotOpen(url, why)};
}

// Runs in stages: resolve the path, look for an open buffer, join or start a read, look again, and
// only then register a new buffer. The lookups follow the waits because another open of the same
// file may have finished during them.
QCoro::Task<BufferStore::OpenedFile> BufferStore::openAt(FileLocation location, std::optional<std::filesystem::path> given,
                                                         Uuid holder, std::optional<FileLocation> project) {
    // Keeps the store alive through the waits below, which go on using its maps.
    auto self = shared_from_this();
    const std::filesystem::path url = given ? *given : std::filesystem::path(location.path);
    std::shared_ptr<const ProjectFileSystem> fs;
    std::string resolved;
    std::optional<FileCard> card;
    if (!location.machine) {
        fs = fileSystems_.local;
        if (!fs) {
            // A window made before start-up handed the file systems over.
            co_return OpenedFile{OpenedFile::Kind::failed, nullptr, std::nullopt,
                                 KestrowError::message("The files of this computer can't be opened yet.")};
        }
        // Links are resolved off the main thread: a hung mount must not freeze the window. A
        // file larger than the editor opens is read for its card in the same trip, as the trip
        // there and back is most of what opening one costs.
        auto resolving = [url, fs] {
            std::pair<std::string, std::optional<FileCard>> found{FilePaths::key(FilePaths::resolved(url)), std::nullopt};
            // Already on a worker: the size is asked here, not through another hop of the file
            // system's, and with one stat.
            struct stat status {};
            // Only a regular file strictly above the limit takes this shortcut; one of exactly
            // openLimit bytes is read as usual. A stat that fails also leads to the ordinary read,
            // which then gives the reason.
            const bool large = ::stat(found.first.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                               std::int64_t(status.st_size) > FileContentKinds::openLimit;
            if (large) found.second = cardOfLargeFile(url, found.first, status);
            // Second try for the card, through the file system and still on this worker. Anything
            // but a card is dropped here, and the shared read further down finds the outcome
            // again.
            if (large && !found.second) {
                FileRead read = readToOpen(url, std::nullopt, FileLocation{std::nullopt, found.first}, fs);
                if (read.kind == FileRead::Kind::card) found.second = std::move(read.card);
            }
            return found;
        };
        std::tie(resolved, card) = co_await inBackground(resolving);
    } else {
        const MachineID machine = *location.machine;
        const std::string shown = FilePathText::trimmed(location.path);
        // Compares with the open buffers before asking the machine, so a file that is already open
        // can be shown again without a connection.
        for (const auto& [key, buffer] : buffers.get()) {
            if (key.machine == location.machine &&
                (FilePathText::trimmed(buffer->location.get().path) == shown || buffer->resolvedLocation.get().path == shown)) {
                co_return reuse(buffer, holder, project, true);
            }
        }
        std::exception_ptr failure;
        try {
            fs = co_await fileSystems_.fileSystem(machine);
            // Thrown so that having no file system ends in the same worded failure as an error
            // while connecting or resolving.
            if (!fs) throw ProjectFileError::notConnected(machine.rawValue());
            auto resolving = [fs, path = location.path] { return FilePathText::trimmed(fs->resolve(path)); };
            resolved = co_await inBackground(resolving);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_return failed(url, location.machine, failure);
    }
    const FileKey key = fs->keyForResolved(resolved);
    // Looked up again after every wait: another open may have registered it meanwhile.
    if (auto found = buffers.get().find(key); found != buffers.get().end()) {
        co_return reuse(found->second, holder, project, true);
    }
    // Comes after the lookup on purpose: if the file is already open, its buffer is shown even
    // when the file has since grown past the limit.
    if (card) co_return OpenedFile{OpenedFile::Kind::card, nullptr, std::move(card), std::nullopt};
    std::shared_ptr<PendingRead> pending;
    // Another open is already reading this file; wait for its result rather than read it twice.
    if (auto running = opening_.find(key); running != opening_.end()) {
        pending = running->second;
    } else {
        pending = std::make_shared<PendingRead>();
        opening_[key] = pending;
        auto reading = [pending, url, machine = location.machine, resolvedLocation = FileLocation{location.machine, resolved},
                        fs](std::stop_token) -> QCoro::Task<> {
            FileRead read = co_await BufferStore::read(url, machine, resolvedLocation, fs);
            pending->result.set(std::make_shared<FileRead>(std::move(read)));
        };
        // Detached, as the read belongs to everyone waiting and not to the open that started it.
        // The task holds pending itself.
        detachUITask(UITask(std::move(reading), "read a file to open"));
    }
    // Points at the result inside pending but shares ownership of the whole, so the result can't
    // go away while it is awaited.
    std::shared_ptr<Observable<std::shared_ptr<FileRead>>> result(pending, &pending->result);
    const std::shared_ptr<FileRead> read = co_await readResult(result);
    // Each waiter passes here, and the first removes the entry. The comparison keeps a late one
    // from removing a newer read started under the same key.
    if (auto running = opening_.find(key); running != opening_.end() && running->second == pending) opening_.erase(running);
    switch (read->kind) {
        case FileRead::Kind::card:
            // Copied, not moved, since other waiters take the card from the same result.
            co_return OpenedFile{OpenedFile::Kind::card, nullptr, read->card, std::nullopt};
        case FileRead::Kind::failed:
            co_return OpenedFile{OpenedFile::Kind::failed, nullptr, std::nullopt, read->failure};
        case FileRead::Kind::refused:
            co_return failed(url, location.machine, std::make_exception_ptr(*read->refusal));
        case FileRead::Kind::text:
            break;
    }
    // Two opens of one file wait for one read: the first registers the buffer, and the second
    // finds it here and only adds its holder. No check is asked for, as the text was read just
    // now.
    if (auto found = buffers.get().find(key); found != buffers.get().end()) {
        co_return reuse(found->second, holder, project, false);
    }
    if (pending->taken) {
        // The buffer made of this read has closed since: its text is gone with it, so the
        // file is read again.
        co_return co_await openAt(std::move(location), std::move(given), holder, std::move(project));
    }
    // Set before the text is moved out, since the shared result has none to give afterwards. There
    // is no wait between the last lookup and registerBuffer, so no other open can register the key
    // in between.
    pending->taken = true;
    auto buffer = registerBuffer(location, resolved, key, given, std::move(*read->text), fs, project);
    // registerBuffer leaves the holders empty, and a clean buffer without holders is dropped at
    // its next save, so the holder is entered right away.
    hold(buffer, holder);
    co_return OpenedFile{OpenedFile::Kind::text, buffer, std::nullopt, std::nullopt};
}

// Moves the text into a new buffer, sets what depends on where the file lives, and only then
// enters it into the maps and starts the watch.
std::shared_ptr<EditorBuffer> BufferStore::registerBuffer(const FileLocation& location, const std::string& resolved,
                                                          const FileKey& key,
                                                          const std::optional<std::filesystem::path>& url,
                                                          FileRead::Text text,
                                                          const std::shared_ptr<const ProjectFileSystem>& fs,
                                                          const std::optional<FileLocation>& project) {
    const bool local = !location.machine;
    std::optional<std::filesystem::path> resolvedURL;
    if (local) resolvedURL = std::filesystem::path(resolved);
    auto buffer = EditorBuffer::make(location, FileLocation{location.machine, resolved}, key, url, resolvedURL,
                                     std::move(text.data), text.file.format, std::move(text.text), std::move(text.saved),
                                     text.writable,
                                     fontSize.get(), fileSystems_, clock_);
    // Has to be set before watchFolder below, which builds its keys from it.
    buffer->caseSensitive = text.caseSensitive;
    if (!buffer->project) buffer->project = project;
    if (text.isProtected) {
        if (local) {
            buffer->protectedReason.set(std::string(protectedSentence));
        } else {
            buffer->isProtectedThere.set(true);
        }
    }
    if (!local) {
        buffer->readOnlyCause.set(fs->readOnlyCause());
        buffer->setSeenOnDisk(EditorBuffer::SeenOnDisk{text.stamp});
        buffer->opensThroughLink.set(text.throughLink);
        // The store owns the buffer through its map, so a strong pointer back to the store would
        // keep both from ever being freed.
        std::weak_ptr<BufferStore> weak = weak_from_this();
        buffer->machineName = [weak](const MachineID& machine) -> std::optional<std::string> {
            auto store = weak.lock();
            return store ? store->nameOf(machine) : std::nullopt;
        };
        // Kept by forget when an earlier buffer of this file was closed, so what was said then
        // carries over to the new one.
        if (auto said = lossesSaid_.find(key); said != lossesSaid_.end()) buffer->lossesSaid = said->second;
    }
    buffers.modify([&](Buffers& open) { open[key] = buffer; });
    holders_.try_emplace(key);
    std::weak_ptr<BufferStore> store = weak_from_this();
    // Weak as well: the function is stored in the buffer, which would otherwise hold itself alive.
    std::weak_ptr<EditorBuffer> weakBuffer = buffer;
    // A buffer released with unsaved edits stays open without holders. Once it is saved nothing
    // needs it any more, and this is where it goes.
    buffer->onSaved = [store, weakBuffer] {
        auto owner = store.lock();
        auto saved = weakBuffer.lock();
        if (owner && saved) owner->dropIfUnneeded(saved);
    };
    watchFolder(buffer, fs);
    return buffer;
}

// Takes its arguments by value because they have to last through the wait for the worker.
QCoro::Task<BufferStore::FileRead> BufferStore::read(std::filesystem::path url, std::optional<MachineID> machine,
                                                     FileLocation resolved, std::shared_ptr<const ProjectFileSystem> fileSystem) {
    auto work = [url, machine, resolved, fileSystem] { return readToOpen(url, machine, resolved, fileSystem); };
    FileRead read = co_await inBackground(work);
    co_return read;
}

// -- Holders.

void BufferStore::hold(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder) {
    // Holders form a set, so holding twice with the same id counts once, and a single release lets
    // go.
    holders_[buffer->id()].insert(holder);
}

// Returns a copy, and isHeldElsewhere relies on that when it erases the asking holder from it.
std::set<Uuid> BufferStore::holdersOf(const FileKey& key) const {
    auto found = holders_.find(key);
    return found == holders_.end() ? std::set<Uuid>{} : found->second;
}

// Letting go of the last holder closes only a clean buffer. One with edits stays in the map, where
// unsavedBuffers still finds it.
void BufferStore::release(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder) {
    if (auto found = holders_.find(buffer->id()); found != holders_.end()) found->second.erase(holder);
    dropIfUnneeded(buffer);
}

// Unlike release, this gives up the edits. If others still hold the buffer it goes back to the
// text on disk for all of them; otherwise it is forgotten without asking whether it is dirty.
void BufferStore::discard(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder) {
    auto found = holders_.find(buffer->id());
    if (found != holders_.end()) found->second.erase(holder);
    if (found != holders_.end() && !found->second.empty()) {
        // Holds the buffer by itself, so the reload can finish even if the last holder leaves
        // meanwhile.
        auto reloading = [buffer](std::stop_token) -> QCoro::Task<> { co_await buffer->reloadFromDisk(); };
        detachUITask(UITask(std::move(reloading), "throw away edits"));
        return;
    }
    forget(buffer);
}

bool BufferStore::isHeldElsewhere(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& holder) const {
    std::set<Uuid> others = holdersOf(buffer->id());
    others.erase(holder);
    return !others.empty();
}

void BufferStore::dropIfUnneeded(const std::shared_ptr<EditorBuffer>& buffer) {
    if (auto found = holders_.find(buffer->id()); found != holders_.end() && !found->second.empty()) return;
    if (!buffer->isDirty.get()) forget(buffer);
}

// Removes the buffer and what the store keeps under its key, whether or not it has unsaved edits;
// callers that must keep edits test for them first, as dropIfUnneeded does.
void BufferStore::forget(const std::shared_ptr<EditorBuffer>& buffer) {
    const FileKey key = buffer->id();
    auto found = buffers.get().find(key);
    // The file may have been closed and opened again, with a new buffer under the same key. A late
    // call for the old one, from the end of its save for instance, must leave the new one's
    // entries alone.
    if (found == buffers.get().end() || found->second != buffer) return;
    // Outlives the buffer, so that registerBuffer can hand it to the next one made for this file.
    if (!buffer->lossesSaid.isEmpty()) lossesSaid_[key] = buffer->lossesSaid;
    buffers.modify([&](Buffers& open) { open.erase(key); });
    holders_.erase(key);
    unwatchFolder(buffer);
    movedAside_.erase(key);
    followMovedAside(key);
}

void BufferStore::follow(const std::shared_ptr<MachinesModel>& model) {
    // Following the same model again changes nothing.
    if (machines.lock() == model) return;
    machines = model;
    std::weak_ptr<BufferStore> weak = weak_from_this();
    model->unsavedFileCount = [weak](const MachineID& machine) {
        auto store = weak.lock();
        // The model can outlive the store and then counts no unsaved files.
        return store ? store->unsavedCount(machine) : 0;
    };
}

void BufferStore::checkFiles(const MachineID& machine) {
    for (const auto& [key, buffer] : buffers.get()) {
        // Asks for the full check at once, where checkOne would settle for a stat check on a
        // machine's file.
        if (key.machine == machine) buffer->scheduleCheck(Duration::zero());
    }
}

void BufferStore::forgetFiles(const MachineID& machine) {
    // Collected first, because forget erases from the map and would upset a loop running over it.
    std::vector<std::shared_ptr<EditorBuffer>> gone;
    for (const auto& [key, buffer] : buffers.get()) {
        if (key.machine == machine) gone.push_back(buffer);
    }
    for (const auto& buffer : gone) forget(buffer);
    // Has to come after the loop, since forget itself adds entries to lossesSaid_ for the files it
    // closes.
    std::erase_if(lossesSaid_, [&](const auto& entry) { return entry.first.machine == machine; });
    std::erase_if(unsaveableAtQuit, [&](const FileKey& key) { return key.machine == machine; });
}

void BufferStore::setFontSize(double size) {
    // Setting the same size again would only wake observers and go through all buffers for
    // nothing.
    if (size == fontSize.get()) return;
    fontSize.set(size);
    for (const auto& [key, buffer] : buffers.get()) buffer->setFontSize(size);
}

// Finds files of this computer only. The path has to be resolved already: a trailing slash is
// taken care of, but links aren't followed, so a path through a link finds nothing.
std::shared_ptr<EditorBuffer> BufferStore::bufferAtResolved(const std::string& resolvedPath) const {
    const auto& open = buffers.get();
    auto found = open.find(FileKey{std::nullopt, FilePathText::trimmed(resolvedPath)});
    return found == open.end() ? nullptr : found->second;
}

}  // namespace kestrow
