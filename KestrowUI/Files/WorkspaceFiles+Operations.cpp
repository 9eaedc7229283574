/*
 * Creates, renames, moves and removes entries for the window, on this computer or another, and
 * types mentions of files into the terminal. The operations are coroutines that first ask for the
 * computer's file system, then do their disk work through inBackground, and put failures into
 * alert. The window may go away during a wait, so they hold the relay weakly and look at it again
 * before going on. A finished move or removal is reported to services_ rather than applied to the
 * tabs here.
 */
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/FolderNotMade.h"
#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Files/FileMention.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>
#include <exception>
#include <functional>

namespace kestrow {

namespace {

using FS = std::shared_ptr<const ProjectFileSystem>;

constexpr const char* unusableName = "that name cannot be used";

// Names are typed in one line; a name with a NUL would be cut short where the system reads it as
// a C string and make another file than the one named.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Strips white space at both ends only: "  my notes.txt " gives "my notes.txt". A text of nothing
// but white space gives an empty name, which the callers refuse.
std::string trimmedName(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// Empty parts are left out, so a//b/ gives a and b, and an empty path gives no parts. A leading
// slash leaves no trace in the result, which is why the callers test for it themselves.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// None equals none, so a window that had no root before a wait and has none after it counts as
// unchanged.
bool sameRoot(const std::optional<FileKey>& a, const std::optional<FileKey>& b) { return a == b; }

// What making a new entry came to: what it failed with, none once it is made. (A task cannot
// hand back a bare exception_ptr: QCoro keeps its own failure beside the value.)
struct Making {
    std::exception_ptr failure;
};

// Off the window's thread: why a new folder's path cannot be made when one of the names on its way
// below `start` stands for something that is not a folder; none when each is a folder or absent.
std::optional<std::string> nonFolderOnTheWay(const ProjectFileSystem& fs, const std::string& start,
                                             const std::vector<std::string>& parts) {
    std::string at = start;
    // The last part is the folder to be made and is not looked at: for docs/api/v1 only docs and
    // docs/api are asked about.
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        at = FilePathText::joined(at, parts[index]);
        std::optional<FileStat> found;
        try {
            found = fs.stat(at);
        } catch (const std::exception&) {
            // A lookup that fails explains nothing; the caller then words the failure of the
            // making itself.
            return std::nullopt;
        }
        // Nothing can stand below a name that is absent, so the walk ends here.
        if (!found) return std::nullopt;
        if (found->kind == FileStat::Kind::folder) continue;
        const std::string name = "\u201C" + parts[index] + "\u201D";
        return found->kind == FileStat::Kind::file ? "a file named " + name + " is already there"
                                                   : name + " is already there and is not a folder";
    }
    return std::nullopt;
}

// Makes a new entry off the window's thread.
QCoro::Task<Making> madeOffThread(std::function<void()> making) {
    Making made;
    try {
        co_await inBackground(making);
    } catch (...) {
        // The exception is handed back as a value because a catch block cannot hold a co_await,
        // and createFolder has to wait once more after a failure before it can word it.
        made.failure = std::current_exception();
    }
    co_return made;
}

}  // namespace

// -- Wording

ProjectFileError WorkspaceFiles::unreachable(const std::optional<MachineID>& machine) {
    if (machine) return ProjectFileError::notConnected(machine->rawValue());
    return ProjectFileError::refused("this computer\u2019s files can\u2019t be reached");
}

std::optional<MachineState> WorkspaceFiles::machineState(const MachineID& machine) const {
    return services_ ? services_->buffers()->machineState(machine) : std::nullopt;
}

// Throws the kept exception again, since that is how its type can be told apart. A
// ProjectFileError from another computer is worded with that computer's name and state; on this
// one, protected data and an existing item get their own words. Everything else falls back to the
// underlying text.
std::string WorkspaceFiles::why(const std::exception_ptr& error, const std::string& entry,
                                const std::optional<MachineID>& machine) const {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& failure) {
        if (machine) return MachineWording::whyNotChanged(failure, entry, machineName(*machine), machineState(*machine));
        if (failure.kind() == ProjectFileError::Kind::protectedData) {
            return "it is, or holds, data Moorwick never changes \u2014 an agent\u2019s own, or the home folder";
        }
        if (failure.kind() == ProjectFileError::Kind::exists) return "there is already an item called \u201C" + entry + "\u201D there";
        return underlyingText(failure);
    } catch (...) {
        return underlyingText(std::current_exception());
    }
}

void WorkspaceFiles::refuse(KestrowError error, const std::optional<MachineID>& machine) {
    alert.set(machine ? Alert::failureOnMachine(std::move(error), std::nullopt) : Alert::failure(std::move(error)));
}

std::string WorkspaceFiles::numberedName(const std::string& name, int number, bool isFolder) {
    const auto dot = name.rfind('.');
    const bool dotFile = !name.empty() && name.front() == '.' && name.find('.', 1) == std::string::npos;
    if (!isFolder && dot != std::string::npos && dot > 0 && dot + 1 < name.size() && !dotFile) {
        return name.substr(0, dot) + " " + std::to_string(number) + name.substr(dot);
    }
    return name + " " + std::to_string(number);
}

// The tail of a failure message when part of a batch is already done, so the person learns what
// did change. It begins with the full stop that ends the reason before it; three names and the
// verb "moved" give ". 3 items were moved before it", and no names give nothing.
std::string WorkspaceFiles::before(const std::vector<std::string>& names, const std::string& verb) {
    if (names.empty()) return {};
    if (names.size() == 1) return ". \u201C" + names.front() + "\u201D was " + verb + " before it";
    return ". " + std::to_string(names.size()) + " items were " + verb + " before it";
}

// An entry inside another given one goes along with it and would be gone by the time its own turn
// came: of /a, /a/b and /c, only /a and /c are kept. The order of the entries stays.
std::vector<FileLocation> WorkspaceFiles::outermost(const std::vector<FileLocation>& entries) {
    std::vector<FileLocation> kept;
    for (const FileLocation& entry : entries) {
        const bool inside = std::any_of(entries.begin(), entries.end(), [&](const FileLocation& other) {
            // Every entry also meets itself in this loop, so an equal path must not count as
            // inside.
            if (other.machine != entry.machine || other.path == entry.path) return false;
            auto rest = FilePathText::relative(entry.path, other.path);
            return rest && !rest->empty();
        });
        if (!inside) kept.push_back(entry);
    }
    return kept;
}

std::string WorkspaceFiles::wentToTrash(const std::string& name, const FileRemoval& removal) {
    if (removal.way == FileRemoval::Way::deleted) return "; the \u201C" + name + "\u201D that was there was deleted";
    return "; the \u201C" + name + "\u201D that was there is in the Trash";
}

// -- New files and folders

std::optional<FileLocation> WorkspaceFiles::newFileFolder() const {
    const auto& root = rootLocation.get();
    // The selected folder counts only while the panel shows a tree and the folder is the root or
    // lies below it. With none returned, askForNewFile takes the root.
    if (!isPanelVisible.get() || !tree.get() || !panelSelectionFolder || !root) return std::nullopt;
    const std::string selected = FilePathText::trimmed(FilePaths::standardized(*panelSelectionFolder).string());
    if (!FilePathText::relative(selected, root->path)) return std::nullopt;
    return FileLocation{root->machine, selected};
}

void WorkspaceFiles::askForNewFile(const std::optional<std::filesystem::path>& folder) {
    const auto& root = rootLocation.get();
    if (!root) return;
    FileLocation target = folder ? FileLocation{root->machine, root->machine ? FilePathText::trimmed(folder->string())
                                                                             : folder->string()}
                                 : newFileFolder().value_or(*root);
    alert.set(Alert::newFile(std::move(target)));
}

void WorkspaceFiles::askForNewFolder(const std::optional<std::filesystem::path>& folder) {
    askForNewFile(folder);
    // askForNewFile has worked out the folder and set its question, which is swapped here for the
    // one about a folder at the same place. The check of the kind leaves an alert of another sort
    // alone when there was no root and nothing was asked.
    if (auto asked = alert.get(); asked && asked->kind == Alert::Kind::newFile) alert.set(Alert::newFolder(*asked->folder));
}

QCoro::Task<> WorkspaceFiles::createFile(std::string name, FileLocation folder) {
    const std::string t = trimmedName(name);
    const std::optional<MachineID> machine = folder.machine;
    // "untitled" only gives the message a path to name; an empty name is refused below before
    // anything is made.
    const std::string newPath = FilePathText::joined(folder.path, t.empty() ? "untitled" : t);
    const std::filesystem::path newURL(newPath);
    const auto parts = components(t);
    // A name may hold slashes, so notes/today.txt passes. A leading slash or a ".." part is
    // refused because the name is meant to stay below the chosen folder.
    const bool refused = t.empty() || t.front() == '/' || holdsNul(t) ||
                         std::find(parts.begin(), parts.end(), "..") != parts.end();
    if (refused) {
        const KestrowError error = KestrowError::createFileFailed(newURL, unusableName);
        alert.set(machine ? Alert::failureOnMachine(error, std::string("Choose another name.")) : Alert::failure(error));
        co_return;
    }
    std::weak_ptr<Relay> weak = relay_;
    const FS fs = co_await services_->fileSystem(machine);
    // After the wait this object may be gone, so the relay is locked and its owner checked before
    // a member is used again.
    auto relay = weak.lock();
    if (!relay || !relay->owner) co_return;
    const std::string machineText = machine ? machineName(*machine) : std::string();
    auto refusal = [&](const ProjectFileError& error) {
        if (!machine) return underlyingText(error);
        if (error.kind() == ProjectFileError::Kind::exists) return "There is already a file called " + t + " there.";
        return MachineWording::cantCreate(error, machineText, machineState(*machine));
    };
    auto fail = [&](const ProjectFileError& cause) {
        const KestrowError error = KestrowError::createFileFailed(newURL, refusal(cause));
        if (!machine) {
            alert.set(Alert::failure(error));
        } else {
            // The advice is given only where another name would help; a lost connection, for one,
            // gets none.
            alert.set(Alert::failureOnMachine(error, cause.kind() == ProjectFileError::Kind::exists
                                                         ? std::optional<std::string>("Choose another name.")
                                                         : std::nullopt));
        }
    };
    if (!fs) {
        fail(unreachable(machine));
        co_return;
    }
    // The protected roots are compared with the resolved path: a link must not lead a new file in.
    auto protectedAt = [fs, newPath, local = !machine] {
        // Only a path of this computer is resolved; one of another computer is compared as it was
        // put together.
        return fs->isUnderProtectedRoot(local ? FilePaths::key(FilePaths::resolved(newPath)) : newPath);
    };
    const bool isProtected = co_await inBackground(protectedAt);
    if (!weak.lock()) co_return;
    if (isProtected) {
        if (!machine) {
            alert.set(Alert::failure(KestrowError::createFileFailed(
                newURL, "it would be inside an agent\u2019s own data, which Moorwick never changes")));
        } else {
            fail(ProjectFileError::protectedData());
        }
        co_return;
    }
    // Noted before the disk work and compared after it: if the window has turned to another root
    // meanwhile, the file has been made but is not opened there.
    const auto noted = currentRootKey();
    std::function<void()> creating = [fs, newPath] { fs->createEmpty(newPath); };
    const Making made = co_await madeOffThread(std::move(creating));
    const std::exception_ptr failure = made.failure;
    if (!weak.lock()) co_return;
    if (failure) {
        // Only a ProjectFileError can go through fail, which words it by its kind; anything else
        // is shown with its underlying text.
        try {
            std::rethrow_exception(failure);
        } catch (const ProjectFileError& error) {
            fail(error);
        } catch (...) {
            alert.set(machine ? Alert::failureOnMachine(KestrowError::createFileFailed(newURL, underlyingText(failure)), std::nullopt)
                              : Alert::failure(KestrowError::createFileFailed(newURL, underlyingText(failure))));
        }
        co_return;
    }
    if (!sameRoot(noted, currentRootKey())) co_return;
    if (const auto& shown = tree.get()) shown->refreshEverything();
    open(FileLocation{machine, newPath}, std::nullopt, true);
    revealRequest.set(revealRequest.get() + 1);
}

QCoro::Task<> WorkspaceFiles::createFolder(std::string name, FileLocation folder) {
    const std::string t = trimmedName(name);
    const std::optional<MachineID> machine = folder.machine;
    const std::string newPath = FilePathText::joined(folder.path, t);
    const std::filesystem::path newURL(newPath + "/");
    const auto parts = components(t);
    // Each part has to be a plain name here, so "." is refused as well as "..", while a nested
    // name such as a/b still passes.
    const bool refused = t.empty() || t.front() == '/' || holdsNul(t) ||
                         !std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return FilePathText::isPlainName(part); });
    if (refused) {
        alert.set(Alert::failure(KestrowError::createFolderFailed(newURL, unusableName)));
        co_return;
    }
    std::weak_ptr<Relay> weak = relay_;
    const FS fs = co_await services_->fileSystem(machine);
    if (!weak.lock()) co_return;
    // On this computer a folder that could not be made is said as everywhere here; on another, in
    // that computer's words.
    const auto notMade = [this, &t, &machine](const std::exception_ptr& error) {
        return machine ? why(error, t, machine) : FolderNotMade::reason(error);
    };
    if (!fs) {
        refuse(KestrowError::createFolderFailed(newURL, notMade(std::make_exception_ptr(unreachable(machine)))), machine);
        co_return;
    }
    // As in createFile, a window that has changed its root by the time the folder is made does not
    // reveal it.
    const auto noted = currentRootKey();
    std::function<void()> creating = [fs, newPath] { fs->createFolder(newPath); };
    const Making made = co_await madeOffThread(std::move(creating));
    const std::exception_ptr failure = made.failure;
    if (!weak.lock()) co_return;
    if (failure) {
        // A name with folders on the way is refused alike everywhere when one of them is a file,
        // and the place said is the folder the person chose, never that file.
        auto fileOnTheWay = [fs, start = folder.path, parts] { return nonFolderOnTheWay(*fs, start, parts); };
        // Looked for only after a failure, so a folder that can be made costs no extra lookups.
        const std::optional<std::string> inTheWay = co_await inBackground(fileOnTheWay);
        if (!weak.lock()) co_return;
        const std::string reason = inTheWay ? *inTheWay : notMade(failure);
        alert.set(machine ? Alert::failureOnMachine(KestrowError::createFolderFailed(newURL, reason), std::nullopt, folder)
                          : Alert::failure(KestrowError::createFolderFailed(newURL, reason), folder));
        co_return;
    }
    if (!sameRoot(noted, currentRootKey())) co_return;
    // A new folder has no tab to appear in, so a hidden panel is opened for it.
    if (!isPanelVisible.get()) setPanelVisible(true);
    if (const auto& shown = tree.get()) shown->refreshEverything();
    folderToReveal.set(newURL);
    folderRevealRequest.set(folderRevealRequest.get() + 1);
}

// -- Rename and move

QCoro::Task<bool> WorkspaceFiles::rename(FileLocation entry, std::string name) {
    const std::string t = trimmedName(name);
    // The same name again counts as done, and the file system is not asked to move an entry onto
    // itself.
    if (t == FilePathText::name(entry.path)) co_return true;
    const std::filesystem::path url(entry.path);
    if (!FilePathText::isPlainName(t)) {
        alert.set(Alert::failure(
            KestrowError::renameFailed(url, "a name can\u2019t be empty, hold \u201C/\u201D, or be \u201C.\u201D or \u201C..\u201D")));
        co_return false;
    }
    const std::string destination = FilePathText::joined(FilePathText::parent(entry.path), t);
    // A rename is a move within the same parent, so moveEntry does the checks for both; this
    // callback only decides how a failure is worded.
    std::function<KestrowError(std::string)> failure = [url](std::string reason) {
        return KestrowError::renameFailed(url, std::move(reason));
    };
    const bool moved = co_await moveEntry(entry, destination, failure);
    co_return moved;
}

QCoro::Task<bool> WorkspaceFiles::move(std::vector<FileLocation> entries, FileLocation folder) {
    std::weak_ptr<Relay> weak = relay_;
    std::vector<std::string> moved;
    for (const FileLocation& entry : outermost(entries)) {
        // One file system cannot move an entry to another computer, so such an entry is passed
        // over and the result can still be true.
        if (entry.machine != folder.machine) continue;
        const std::string name = FilePathText::name(entry.path);
        const std::string destination = FilePathText::joined(folder.path, name);
        // An entry that is already in the folder has nowhere to go. Both sides are trimmed so that
        // a different ending alone does not make them differ.
        if (FilePathText::trimmed(destination) == FilePathText::trimmed(entry.path)) continue;
        const std::filesystem::path url(entry.path);
        // Worked out before this entry is tried, so it covers only those already moved: when the
        // second of three fails, its message also names the first.
        const std::string soFar = before(moved, "moved");
        std::function<KestrowError(std::string)> failure = [url, soFar](std::string reason) {
            return KestrowError::moveFailed(url, reason + soFar);
        };
        const bool done = co_await moveEntry(entry, destination, failure);
        // The first failure ends the batch. What was moved before it stays at its new place.
        if (!done || !weak.lock()) co_return false;
        moved.push_back(name);
    }
    co_return true;
}

// Moves one entry for rename and move. The places are resolved and protected data is refused
// first, then saves under way are waited for, and the destination is checked again just before the
// disk is touched. False means that an alert was set or that the window is gone.
QCoro::Task<bool> WorkspaceFiles::moveEntry(FileLocation entry, std::string destination,
                                            std::function<KestrowError(std::string)> failure) {
    const std::string name = FilePathText::name(destination);
    const std::optional<MachineID> machine = entry.machine;
    std::weak_ptr<Relay> weak = relay_;
    auto alive = [&weak] { return weak.lock() && weak.lock()->owner; };
    const FS fs = co_await services_->fileSystem(machine);
    if (!alive()) co_return false;
    if (!fs) {
        refuse(failure(why(std::make_exception_ptr(unreachable(machine)), name, machine)), machine);
        co_return false;
    }
    struct Paths {
        std::string source;
        std::string destination;
        bool isProtected = false;
    };
    // Only the parent is resolved and the last name is kept as given, so a link that is moved
    // stays the link and is not taken for what it points to.
    auto physical = [fs](const std::string& path) {
        return FilePathText::joined(FilePathText::trimmed(fs->resolve(FilePathText::parent(path))), FilePathText::name(path));
    };
    auto resolving = [fs, physical, source = entry.path, destination, local = !machine] {
        Paths paths{physical(source), physical(destination), false};
        // Here the source is resolved in full, its last name included, so a link that leads to
        // protected data is refused too.
        if (local) paths.isProtected = fs->isUnderProtectedRoot(FilePaths::key(FilePaths::resolved(source)));
        return paths;
    };
    Paths paths;
    try {
        paths = co_await inBackground(resolving);
    } catch (...) {
        const auto error = std::current_exception();
        if (alive()) refuse(failure(why(error, name, machine)), machine);
        co_return false;
    }
    if (!alive()) co_return false;
    if (paths.isProtected) {
        refuse(failure(why(std::make_exception_ptr(ProjectFileError::protectedData()), name, machine)), machine);
        co_return false;
    }
    const FileMove planned{paths.source, paths.destination};
    const auto& store = services_->buffers();
    // A save still under way would race with the move for the same path, so each buffer at or
    // under the source settles first.
    for (const auto& buffer : store->buffersUnder(paths.source, *fs)) {
        co_await buffer->saveSettled();
        if (!alive()) co_return false;
    }
    // Looked at right before the move, after every wait: a buffer opened meanwhile at the
    // destination, or a protected root the destination entered, must stop it as well.
    if (auto inTheWay = store->bufferInTheWay(planned, *fs)) {
        refuse(failure("\u201C" + inTheWay->url.get().filename().string() + "\u201D is still open in the editor there; close it first"),
               machine);
        co_return false;
    }
    auto protectedNow = [fs, planned, local = !machine] {
        // The parent of the planned destination is resolved already; the source is resolved anew,
        // as its last name may be a link.
        return local && (fs->isUnderProtectedRoot(FilePaths::key(FilePaths::resolved(planned.source))) ||
                         fs->isUnderProtectedRoot(planned.destination));
    };
    const bool nowProtected = co_await inBackground(protectedNow);
    if (!alive()) co_return false;
    if (nowProtected) {
        refuse(failure(why(std::make_exception_ptr(ProjectFileError::protectedData()), name, machine)), machine);
        co_return false;
    }
    // Asked a second time because the check of the protected roots was another wait, during which
    // a buffer may have been opened at the destination.
    if (auto inTheWay = store->bufferInTheWay(planned, *fs)) {
        refuse(failure("\u201C" + inTheWay->url.get().filename().string() + "\u201D is still open in the editor there; close it first"),
               machine);
        co_return false;
    }
    // The move gets the paths as listed, while the FileMove it returns holds the file system's
    // own. entryMoved is given both, because a tab may be open under either spelling.
    auto moving = [fs, source = entry.path, destination] { return fs->moveEntry(source, destination); };
    FileMove done;
    try {
        done = co_await inBackground(moving);
    } catch (...) {
        const auto error = std::current_exception();
        if (alive()) refuse(failure(why(error, name, machine)), machine);
        co_return false;
    }
    services_->entryMoved(done, entry, FileLocation{machine, destination}, fs);
    co_return true;
}

// -- Removing

QCoro::Task<std::vector<std::shared_ptr<EditorBuffer>>> WorkspaceFiles::unsavedBuffers(std::vector<FileLocation> entries) {
    std::vector<std::shared_ptr<EditorBuffer>> found;
    std::weak_ptr<Relay> weak = relay_;
    for (const FileLocation& entry : entries) {
        const FS fs = co_await services_->fileSystem(entry.machine);
        if (!weak.lock()) co_return found;
        // A computer whose files cannot be reached adds no buffers, and no failure is shown from
        // here.
        if (!fs) continue;
        auto physical = [fs, path = entry.path] {
            try {
                return FilePathText::joined(FilePathText::trimmed(fs->resolve(FilePathText::parent(path))), FilePathText::name(path));
            } catch (...) {
                // When the parent cannot be resolved, the path as listed is still worth looking
                // under.
                return FilePathText::trimmed(path);
            }
        };
        const std::string path = co_await inBackground(physical);
        if (!weak.lock()) co_return found;
        for (const auto& buffer : services_->buffers()->buffersUnder(path, *fs)) {
            // Entries may lead to the same buffer, which is to be named only once in the question.
            if (buffer->isDirty.get() && std::find(found.begin(), found.end(), buffer) == found.end()) found.push_back(buffer);
        }
    }
    co_return found;
}

// Gives one answer for each entry, in the same order, with none for an entry that is absent or
// could not be asked about. remove compares two such lists by position, so an unreachable entry
// still has to take its place. Only a window that goes away cuts the list short.
QCoro::Task<std::vector<std::optional<FileStat>>> WorkspaceFiles::look(std::vector<FileLocation> entries) {
    std::vector<std::optional<FileStat>> seen;
    std::weak_ptr<Relay> weak = relay_;
    for (const FileLocation& entry : entries) {
        const FS fs = co_await services_->fileSystem(entry.machine);
        if (!weak.lock()) co_return seen;
        std::optional<FileStat> stat;
        if (fs) {
            auto statting = [fs, path = entry.path]() -> std::optional<FileStat> {
                try {
                    return fs->stat(path);
                } catch (...) {
                    return std::nullopt;
                }
            };
            stat = co_await inBackground(statting);
        }
        seen.push_back(std::move(stat));
    }
    co_return seen;
}

// The entries must not be empty, which both callers check first. The first one's computer stands
// for them all; askToRemove turns away a mixed selection.
void WorkspaceFiles::askAboutRemoving(std::vector<FileLocation> entries, std::vector<std::string> unsaved,
                                      std::vector<std::optional<FileStat>> seen) {
    std::sort(unsaved.begin(), unsaved.end(), [](const std::string& a, const std::string& b) {
        return localizedStandardLess(a, b);
    });
    // Read before the entries are moved into the Removal below.
    const auto machine = entries.front().machine;
    const std::optional<std::string> name = machine ? std::optional(machineName(*machine)) : std::nullopt;
    alert.set(Alert::removing(Removal{std::move(entries), std::move(unsaved), machine, name, std::move(seen)}));
}

void WorkspaceFiles::askToRemove(const std::vector<FileLocation>& given) {
    auto entries = outermost(given);
    if (entries.empty()) return;
    const auto machine = entries.front().machine;
    if (std::any_of(entries.begin(), entries.end(), [&](const FileLocation& entry) { return entry.machine != machine; })) return;
    auto asking = [weak = std::weak_ptr<Relay>(relay_), entries](std::stop_token) -> QCoro::Task<> {
        // Asked again after each wait instead of being kept as a pointer, since the owner may go
        // away during any of them.
        auto self = [&weak]() -> WorkspaceFiles* {
            auto relay = weak.lock();
            return relay ? relay->owner : nullptr;
        };
        if (!self()) co_return;
        const auto buffers = co_await self()->unsavedBuffers(entries);
        if (!self()) co_return;
        std::vector<std::string> names;
        for (const auto& buffer : buffers) names.push_back(buffer->url.get().filename().string());
        const bool onMachine = entries.front().machine.has_value();
        // On this computer, with nothing unsaved, the removal starts without a question. An entry
        // on another computer is asked about either way, because there it is deleted and not moved
        // to the Trash.
        if (!onMachine && names.empty()) {
            // The empty last list tells remove that there was no question, so it has nothing to
            // compare with.
            Removal now{entries, {}, std::nullopt, std::nullopt, {}};
            co_await self()->remove(std::move(now));
            co_return;
        }
        // What each entry is now: the press removes only what the person was asked about.
        auto seen = co_await self()->look(entries);
        if (!self()) co_return;
        self()->askAboutRemoving(entries, std::move(names), std::move(seen));
    };
    detachUITask(UITask(std::move(asking), "ask to remove entries"));
}

QCoro::Task<> WorkspaceFiles::remove(Removal removal) {
    std::weak_ptr<Relay> weak = relay_;
    auto alive = [&weak] { return weak.lock() && weak.lock()->owner; };
    const auto entries = outermost(removal.entries);
    if (entries.empty()) co_return;
    if (!removal.seen.empty()) {
        // A question can outlive what it names; an entry replaced or changed since is asked about again.
        auto now = co_await look(entries);
        if (!alive()) co_return;
        auto same = [](const std::optional<FileStat>& a, const std::optional<FileStat>& b) {
            // Two absent entries are the same, but one that has appeared or vanished is not. A
            // file replaced under the same name shows by its inode, and one written since by its
            // modified time.
            if (!a || !b) return !a && !b;
            return a->kind == b->kind && a->inode == b->inode && a->modified == b->modified;
        };
        // Lists of different lengths count as changed, and only equal ones let the loop index
        // both.
        bool unchanged = now.size() == removal.seen.size();
        for (std::size_t i = 0; unchanged && i < now.size(); ++i) unchanged = same(now[i], removal.seen[i]);
        if (!unchanged) {
            const auto buffers = co_await unsavedBuffers(entries);
            if (!alive()) co_return;
            std::vector<std::string> names;
            for (const auto& buffer : buffers) names.push_back(buffer->url.get().filename().string());
            // The new question carries what was just seen, so the next answer is held to that
            // state. An entry that keeps changing is asked about each time.
            askAboutRemoving(entries, std::move(names), std::move(now));
            co_return;
        }
    }
    std::vector<std::string> removed;
    for (const FileLocation& entry : entries) {
        const std::filesystem::path url(entry.path);
        const std::string name = FilePathText::name(entry.path);
        const bool trashing = !entry.machine;
        // Covers only the entries before this one: if the third fails after two went, the message
        // ends with ". 2 items were moved to the Trash before it".
        const std::string soFar = before(removed, trashing ? "moved to the Trash" : "deleted");
        const FS fs = co_await services_->fileSystem(entry.machine);
        if (!alive()) co_return;
        if (!fs) {
            refuse(KestrowError::removeFailed(url, trashing, why(std::make_exception_ptr(unreachable(entry.machine)), name, entry.machine) + soFar),
                   entry.machine);
            co_return;
        }
        auto removing = [fs, path = entry.path, local = trashing] {
            // Resolved first, so that a link into protected data is refused. The check runs in the
            // same background step as the removal, with no wait between them, and its exception
            // takes the same way to the alert as a failed removal.
            if (local && fs->isUnderProtectedRoot(FilePaths::key(FilePaths::resolved(path)))) throw ProjectFileError::protectedData();
            return fs->removeEntry(path);
        };
        FileRemoval done;
        try {
            done = co_await inBackground(removing);
        } catch (...) {
            const auto error = std::current_exception();
            if (alive()) refuse(KestrowError::removeFailed(url, trashing, why(error, name, entry.machine) + soFar), entry.machine);
            co_return;
        }
        if (!alive()) co_return;
        // Reported entry by entry and not after the batch: if a later one fails, those already
        // removed have been made known.
        services_->entryRemoved(done, entry, fs);
        removed.push_back(name);
    }
}

// -- Mentions, reveal, find

bool WorkspaceFiles::canMention() const { return mentionTarget && mentionTarget().has_value(); }

// With the keyboard in the panel, its selected files are meant, and none while the panel is
// hidden. Otherwise it is the file in front, unless it failed or lies on another file system than
// the root.
std::vector<std::filesystem::path> WorkspaceFiles::filesToMention(bool panelHoldsKeyboard) const {
    if (panelHoldsKeyboard) return isPanelVisible.get() ? panelSelectedFiles.get() : std::vector<std::filesystem::path>{};
    const auto front = editor();
    if (!front || !isOnRootsFileSystem(*front) || front->hasFailed()) return {};
    return {front->url};
}

bool WorkspaceFiles::mentionFromMenu() {
    std::optional<bool> held;
    if (keyboard_) held = keyboard_->panelHasKeyboard();
    // Without an answer from the watch, the last value noted decides whether the panel or the
    // editor is meant.
    return mention(filesToMention(held.value_or(panelHasKeyboard.get())));
}

bool WorkspaceFiles::mention(const std::vector<std::filesystem::path>& urls) {
    if (urls.empty() || !mentionTarget) return false;
    const auto target = mentionTarget();
    if (!target) return false;
    std::optional<std::string> text;
    if (!target->machine) {
        std::vector<std::string> paths;
        for (const auto& url : urls) paths.push_back(url.string());
        text = FileMention::text(paths, target->provider, target->workingDirectory.string());
    } else {
        const auto& root = rootLocation.get();
        // A path of another computer means something only there, so the root and the terminal have
        // to be on the same one.
        if (!root || root->machine != target->machine) return false;
        std::vector<FileMention::MachineFile> files;
        for (const auto& url : urls) {
            const std::string path = FilePaths::key(url);
            std::optional<std::string> resolved;
            // An open buffer already knows its resolved place, so it is passed along without
            // asking the other computer. A file that is not open goes without one.
            for (const auto& [key, buffer] : services_->buffers()->buffers.get()) {
                if (key.machine == root->machine && buffer->location.get().path == path) {
                    resolved = buffer->resolvedLocation.get().path;
                    break;
                }
            }
            files.push_back({path, resolved});
        }
        text = FileMention::text(files, target->provider, FilePaths::key(target->workingDirectory));
    }
    if (!text) {
        // No alert is set here, so the beep is the only sign that no mention could be written for
        // these files.
        beep();
        return false;
    }
    // The keyboard goes to the terminal only once the text was taken; otherwise it stays where it
    // is.
    if (!target->type(*text)) return false;
    focusTerminal();
    return true;
}

void WorkspaceFiles::revealInPanel() {
    const auto front = editor();
    if (!front || !isOnRootsFileSystem(*front)) return;
    setPanelVisible(true);
    revealRequest.set(revealRequest.get() + 1);
    panelToFocus.set(KeyboardAsk<>::now());
}

void WorkspaceFiles::performFind(int action) {
    const auto front = editor();
    if (!front || !front->content.isText()) return;
    // The serial makes each request differ from the one before, so the same action asked twice in
    // a row is still a new value.
    ++findSerial_;
    findRequest.set(FindRequest{action, findSerial_});
}

}  // namespace kestrow
