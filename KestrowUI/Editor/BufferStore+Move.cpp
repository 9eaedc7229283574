#include "KestrowUI/Editor/BufferStore.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <algorithm>

namespace kestrow {

namespace {

// Path arithmetic under the case rule each buffer found off the main thread: asking the file
// system here would touch the disk on the main thread.
bool atOrUnder(const std::string& path, const std::string& folder, bool caseSensitive) {
    const std::string key = ProjectFileSystem::matchKey(path, caseSensitive);
    const std::string root = ProjectFileSystem::matchKey(folder, caseSensitive);
    return key == root || key.starts_with(root == "/" ? root : root + "/");
}

std::size_t componentsOf(const std::string& path) {
    return std::size_t(std::count(path.begin(), path.end(), '/')) - (path == "/" ? 1 : 0);
}

std::optional<std::string> rebasedPath(const std::string& path, const std::string& from, const std::string& to,
                                       bool caseSensitive) {
    if (!atOrUnder(path, from, caseSensitive)) return std::nullopt;
    const std::string trimmed = FilePathText::trimmed(path);
    const std::size_t skip = componentsOf(FilePathText::trimmed(from));
    // The part below the folder keeps its own spelling.
    std::size_t at = 0;
    for (std::size_t count = 0; count < skip && at != std::string::npos; ++count) at = trimmed.find('/', at + 1);
    std::string rest = at == std::string::npos || at >= trimmed.size() ? std::string() : trimmed.substr(at + 1);
    if (FilePathText::trimmed(from) == "/") rest = trimmed.substr(1);
    return rest.empty() ? FilePathText::trimmed(to) : FilePathText::joined(to, rest);
}

}  // namespace

std::vector<std::shared_ptr<EditorBuffer>> BufferStore::buffersUnder(const std::string& path, const ProjectFileSystem& fs) const {
    std::vector<std::shared_ptr<EditorBuffer>> found;
    for (const auto& [key, buffer] : buffers.get()) {
        if (key.machine == fs.machine() && atOrUnder(buffer->resolvedLocation.get().path, path, buffer->caseSensitive)) {
            found.push_back(buffer);
        }
    }
    return found;
}

std::shared_ptr<EditorBuffer> BufferStore::bufferInTheWay(const FileMove& move, const ProjectFileSystem& fs) const {
    for (const auto& [key, buffer] : buffers.get()) {
        const std::string& path = buffer->resolvedLocation.get().path;
        if (key.machine == fs.machine() && atOrUnder(path, move.destination, buffer->caseSensitive) &&
            !atOrUnder(path, move.source, buffer->caseSensitive)) {
            return buffer;
        }
    }
    return nullptr;
}

std::map<FileKey, std::shared_ptr<EditorBuffer>> BufferStore::move(const FileMove& move, const std::string& listedFrom,
                                                                   const std::string& listedTo,
                                                                   const std::shared_ptr<const ProjectFileSystem>& files) {
    const ProjectFileSystem& fs = *files;
    std::map<FileKey, std::shared_ptr<EditorBuffer>> result;
    if (move.source == move.destination) return result;
    struct Refiling {
        FileKey old;
        std::shared_ptr<EditorBuffer> buffer;
        std::string resolved;
        std::string opened;
        FileKey key;
    };
    const Buffers moving = [&] {
        Buffers selected;
        for (const auto& buffer : buffersUnder(move.source, fs)) selected[buffer->id()] = buffer;
        return selected;
    }();
    std::vector<Refiling> refilings;
    for (const auto& [old, buffer] : moving) {
        const bool cs = buffer->caseSensitive;
        auto resolved = rebasedPath(buffer->resolvedLocation.get().path, move.source, move.destination, cs);
        if (!resolved) continue;
        const std::string& opened = buffer->location.get().path;
        std::string openedAfter = rebasedPath(opened, listedFrom, listedTo, cs)
                                      .value_or(rebasedPath(opened, move.source, move.destination, cs).value_or(*resolved));
        const FileKey key = fs.keyForResolved(*resolved);
        if (auto taken = buffers.get().find(key); taken != buffers.get().end()) {
            auto other = moving.find(key);
            if (other == moving.end() || other->second != taken->second) {
                // Left where it was, a save would make the old path again: it stays read-only
                // until one of the two closes.
                Log::files.error("a move landed on a file still open; the moved buffer stays where it was");
                movedAside_[old] = MovedAside{taken->first, *resolved, openedAfter};
                buffer->movedAsideReason.set("This file was moved onto \u201C" + FilePathText::name(*resolved) +
                                             "\u201D, which is still open in another tab. Close one of the two to edit it.");
                continue;
            }
        }
        refilings.push_back({old, buffer, *resolved, openedAfter, key});
    }
    if (refilings.empty()) return result;
    for (const Refiling& refiling : refilings) unwatchFolder(refiling.buffer);
    std::map<FileKey, std::set<Uuid>> keptHolders;
    std::map<FileKey, SaveLoss> keptLosses;
    // One change of the open files for all the old keys and one for all the new, each made in
    // place: a change per buffer, or a copy of the map for each change, would hold the main
    // thread for frames with a folder of many open files.
    buffers.modifyInPlace([&](Buffers& open) {
        for (const Refiling& refiling : refilings) open.erase(refiling.old);
        return true;
    });
    for (const Refiling& refiling : refilings) {
        if (auto found = holders_.find(refiling.old); found != holders_.end()) {
            keptHolders[refiling.old] = std::move(found->second);
            holders_.erase(found);
        }
        if (auto found = lossesSaid_.find(refiling.old); found != lossesSaid_.end()) {
            keptLosses[refiling.old] = std::move(found->second);
            lossesSaid_.erase(found);
        }
    }
    for (const Refiling& refiling : refilings) {
        refiling.buffer->move(FileLocation{fs.machine(), refiling.resolved}, FileLocation{fs.machine(), refiling.opened},
                              refiling.key);
        if (auto kept = keptHolders.find(refiling.old); kept != keptHolders.end()) holders_[refiling.key] = std::move(kept->second);
        if (auto kept = keptLosses.find(refiling.old); kept != keptLosses.end()) lossesSaid_[refiling.key] = std::move(kept->second);
        if (unsaveableAtQuit.erase(refiling.old) > 0) unsaveableAtQuit.insert(refiling.key);
        result[refiling.old] = refiling.buffer;
    }
    buffers.modifyInPlace([&](Buffers& open) {
        for (const Refiling& refiling : refilings) open[refiling.key] = refiling.buffer;
        return true;
    });
    // Each buffer checks the disk at its new place. One whose folder's watch has yet to stand is
    // checked with the whole folder when it does (or when it ends): checked here as well, a
    // renamed folder's files would all be read twice.
    std::vector<std::shared_ptr<EditorBuffer>> checkNow;
    for (const Refiling& refiling : refilings) {
        watchFolder(refiling.buffer, files);
        const FileKey& folder = watched_.at(refiling.buffer->id()).folder;
        if (!watches_.contains(folder) || standing_.contains(folder)) checkNow.push_back(refiling.buffer);
    }
    checkTogether(checkNow);
    return result;
}

void BufferStore::followMovedAside(const FileKey& freed) {
    for (auto entry = movedAside_.begin(); entry != movedAside_.end();) {
        auto buffer = buffers.get().find(entry->first);
        if (buffer == buffers.get().end()) {
            entry = movedAside_.erase(entry);
            continue;
        }
        if (entry->second.onto != freed) {
            ++entry;
            continue;
        }
        // The file that held its new place closed: it follows its move now.
        std::shared_ptr<EditorBuffer> moved = buffer->second;
        const MovedAside aside = entry->second;
        entry = movedAside_.erase(entry);
        const std::shared_ptr<const ProjectFileSystem> files = moved->machine() ? watchedFileSystems_[moved->id()]
                                                                                : fileSystems_.local;
        if (!files) continue;
        const FileKey old = moved->id();
        unwatchFolder(moved);
        buffers.modify([&](Buffers& open) { open.erase(old); });
        std::set<Uuid> held = holders_[old];
        holders_.erase(old);
        moved->move(FileLocation{old.machine, aside.resolved}, FileLocation{old.machine, aside.opened}, aside.onto);
        moved->movedAsideReason.set(std::nullopt);
        buffers.modify([&](Buffers& open) { open[aside.onto] = moved; });
        holders_[aside.onto] = held;
        if (unsaveableAtQuit.erase(old) > 0) unsaveableAtQuit.insert(aside.onto);
        watchFolder(moved, files);
        moved->scheduleCheck(Duration::zero());
        if (onMovedAside) onMovedAside(old, moved);
    }
}

}  // namespace kestrow
