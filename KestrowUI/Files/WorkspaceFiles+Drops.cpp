/*
 * Copies or moves items dropped from this computer into a folder here or on another machine, and
 * returns the paths they ended at. `dropFiles` looks for names already taken: with none it goes
 * straight to `performDrop`, otherwise it raises an alert whose answer comes back through
 * `answerDrop`. `performDrop` gives an upload its progress row and stop source, then `dropEach`
 * places the items one after another and ends at the first failure. File work runs in the
 * background while state changes stay on the main thread, so after a wait the code checks that the
 * workspace still exists before using it.
 */
#include "KestrowBase/Task.h"
#include "KestrowCore/Files/FileCopyPlan.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"
#include "KestrowModel/FileCopy.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"

#include <algorithm>

namespace kestrow {

namespace {

using FS = std::shared_ptr<const ProjectFileSystem>;

// `keepBoth` tries the numbers 2 to 100 and then gives up, which bounds the number of lookups in a
// crowded folder.
constexpr int highestNumberedName = 100;

std::string itemPath(const std::filesystem::path& url) { return FilePathText::trimmed(url.generic_string()); }

std::string itemName(const std::filesystem::path& url) { return FilePathText::name(itemPath(url)); }

// The entry's folder with every link resolved, and its own name: where it really lies.
std::string physicalPath(const ProjectFileSystem& fs, const std::string& path) {
    // The last component is left unresolved, so a dropped link counts as itself and not as what it
    // points to. If /a is a link to /b, then /a/x becomes /b/x.
    return FilePathText::joined(FilePathText::trimmed(fs.resolve(FilePathText::parent(path))), FilePathText::name(path));
}

// Whether the item already lies at the target; a path that cannot be resolved is not.
bool liesAt(const ProjectFileSystem& fs, const std::string& item, const std::string& target) {
    try {
        // Compared by the file system's own match keys rather than as plain text.
        return fs.matchKey(physicalPath(fs, item)) == fs.matchKey(physicalPath(fs, target));
    } catch (...) {
        return false;
    }
}

// What is at a dropped item's target, asked in one trip off the main thread; a copy onto this
// computer into a free name is made in that trip too (`copied`), with what it ended in.
struct TargetLook {
    bool samePlace = false;
    std::optional<FileStat> existing;
    // Tells that a copy was tried, not that it worked; `copyError` is set when it failed.
    bool copied = false;
    FileCopy copy;
    std::exception_ptr copyError;
};

// Repeated items and items inside other dropped items go; the order stays.
std::vector<std::filesystem::path> outermostItems(const std::vector<std::filesystem::path>& urls) {
    std::vector<FileLocation> entries;
    for (const auto& url : urls) {
        // Dropped items lie on this computer, hence no machine. Dropping /a, /a/b and /a again
        // leaves just /a.
        FileLocation entry{std::nullopt, itemPath(url)};
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
    std::vector<std::filesystem::path> items;
    for (const FileLocation& entry : WorkspaceFiles::outermost(entries)) items.emplace_back(entry.path);
    return items;
}

KestrowError dropError(bool copying, const std::filesystem::path& item, std::string reason) {
    return copying ? KestrowError::copyFailed(item, std::move(reason)) : KestrowError::moveFailed(item, std::move(reason));
}

std::string copyTitle(const std::vector<std::filesystem::path>& items, const std::string& machine) {
    const std::string what =
        items.size() == 1 ? "\u201C" + itemName(items.front()) + "\u201D" : std::to_string(items.size()) + " items";
    return "Copying " + what + " to " + machine;
}

}  // namespace

// The parameters are taken by value because they must live in the coroutine's frame: a reference
// could dangle after the first wait.
QCoro::Task<std::vector<std::string>> WorkspaceFiles::dropFiles(std::vector<std::filesystem::path> urls,
                                                                FileLocation folder, bool copying) {
    std::weak_ptr<Relay> weak = relay_;
    // Owns nothing and reads the weak pointer afresh each time. When it answers false, `this` must
    // not be touched any more, which is why it follows the waits.
    auto alive = [&weak] { return weak.lock() && weak.lock()->owner; };
    const std::vector<std::filesystem::path> items = outermostItems(urls);
    if (items.empty()) co_return {};
    const std::optional<MachineID> machine = folder.machine;
    // A drop onto another machine is a copy even when a move was asked for, so the originals stay.
    const bool copies = copying || machine.has_value();
    const FS fs = co_await services_->fileSystem(machine);
    if (!alive()) co_return {};
    if (!fs) {
        refuse(dropError(copies, items.front(), why(std::make_exception_ptr(unreachable(machine)), itemName(items.front()), machine)),
               machine);
        co_return {};
    }
    struct Plan {
        std::vector<std::string> taken;
        std::optional<std::size_t> failedItem;
        std::exception_ptr failure;
    };
    // Captures copies and not `this`, as it runs off the main thread and may outlast the
    // workspace.
    auto planning = [fs, items, folder, local = !machine] {
        Plan plan;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string name = itemName(items[i]);
            const std::string target = FilePathText::joined(folder.path, name);
            // An item that already lies at its target does not clash with itself. `dropEach` later
            // skips it when moving and gives it a numbered name when copying.
            if (local && liesAt(*fs, itemPath(items[i]), target)) continue;
            try {
                if (fs->stat(target)) plan.taken.push_back(name);
            } catch (...) {
                plan.failedItem = i;
                plan.failure = std::current_exception();
                // The first target that cannot be examined ends the planning, and the drop is
                // refused before anything has been placed.
                break;
            }
        }
        return plan;
    };
    const Plan plan = co_await inBackground(planning);
    if (!alive()) co_return {};
    if (plan.failedItem) {
        const auto& item = items[*plan.failedItem];
        refuse(dropError(copies, item, why(plan.failure, itemName(item), machine)), machine);
        co_return {};
    }
    if (plan.taken.empty()) {
        // No choice means that nobody agreed to a replacement, so a name that gets taken before
        // its item's turn is refused in `dropEach`.
        const std::optional<DropChoice> noChoice;
        co_return co_await performDrop(items, folder, copies, noChoice);
    }
    std::vector<FileLocation> replaced;
    for (const std::string& name : plan.taken) replaced.push_back({machine, FilePathText::joined(folder.path, name)});
    // Replacing an entry also affects files open from it, so the alert lists those with unsaved
    // changes by name.
    const auto buffers = co_await unsavedBuffers(replaced);
    if (!alive()) co_return {};
    std::vector<std::string> unsaved;
    for (const auto& buffer : buffers) unsaved.push_back(buffer->url.get().filename().string());
    std::sort(unsaved.begin(), unsaved.end(), [](const std::string& a, const std::string& b) { return localizedStandardLess(a, b); });
    const std::optional<std::string> name = machine ? std::optional(machineName(*machine)) : std::nullopt;
    // The drop ends here with nothing placed. The clash carries the items, folder and kind of
    // drop, so `answerDrop` can go on without planning again.
    alert.set(Alert::replaceOnDrop(DropClash{items, folder, copies, plan.taken, std::move(unsaved), name}));
    co_return {};
}

QCoro::Task<std::vector<std::string>> WorkspaceFiles::answerDrop(DropClash clash, DropChoice choice) {
    co_return co_await performDrop(clash.sources, clash.folder, clash.copying, choice);
}

QCoro::Task<std::vector<std::string>> WorkspaceFiles::performDrop(std::vector<std::filesystem::path> urls,
                                                                  FileLocation folder, bool copying,
                                                                  std::optional<DropChoice> choice) {
    if (urls.empty()) co_return {};
    if (!folder.machine) {
        // A local drop gets no row: the empty progress function makes `dropEach` skip the size
        // walk and the reports, and a default stop token can never be stopped.
        const std::function<void(std::int64_t, std::int64_t)> noProgress;
        const std::stop_token notStopped;
        co_return co_await dropEach(std::move(urls), std::move(folder), copying, choice, noProgress, notStopped);
    }
    // An upload: a row of its own in the panel, stopped only from that row (or when the window
    // goes), never by whoever started it.
    const Uuid id = Uuid::random();
    auto list = copies.get();
    list.push_back(Copying{id, copyTitle(urls, machineName(*folder.machine)), 0, 0});
    copies.set(std::move(list));
    // Shared, so the stop function kept in `copyStops` stays valid however long it is held.
    auto stopping = std::make_shared<std::stop_source>();
    copyStops[id] = [stopping] { stopping->request_stop(); };
    std::weak_ptr<Relay> weak = relay_;
    // Reports can arrive after the workspace or the row has gone, so it looks up both anew by weak
    // pointer and id, and drops the report if either is missing.
    auto progress = [weak, id](std::int64_t done, std::int64_t total) {
        const auto relay = weak.lock();
        if (!relay || !relay->owner) return;
        auto entries = relay->owner->copies.get();
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Copying& copy) { return copy.id == id; });
        if (entry == entries.end()) return;
        entry->done = done;
        // The whole never shrinks while it is shown: an item larger than planned raised it.
        entry->total = std::max(entry->total, total);
        relay->owner->copies.set(std::move(entries));
    };
    const std::function<void(std::int64_t, std::int64_t)> reporting = progress;
    const std::stop_token stopToken = stopping->get_token();
    std::vector<std::string> placed = co_await dropEach(std::move(urls), std::move(folder), true, choice, reporting, stopToken);
    // What was placed is returned even if the workspace went away during the upload; its row and
    // stop function are touched only if it is still there.
    const auto relay = weak.lock();
    if (!relay || !relay->owner) co_return placed;
    copyStops.erase(id);
    auto left = copies.get();
    std::erase_if(left, [&](const Copying& copy) { return copy.id == id; });
    copies.set(std::move(left));
    co_return placed;
}

QCoro::Task<std::vector<std::string>> WorkspaceFiles::dropEach(std::vector<std::filesystem::path> items, FileLocation folder,
                                                               bool copying, std::optional<DropChoice> choice,
                                                               std::function<void(std::int64_t, std::int64_t)> progress,
                                                               std::stop_token stop) {
    std::weak_ptr<Relay> weak = relay_;
    auto alive = [&weak] { return weak.lock() && weak.lock()->owner; };
    const std::optional<MachineID> machine = folder.machine;
    const bool local = !machine;
    const std::string verb = copying ? "copied" : "moved";
    const FS fs = co_await services_->fileSystem(machine);
    if (!alive() || items.empty()) co_return {};
    if (!fs) {
        refuse(dropError(copying, items.front(), why(std::make_exception_ptr(unreachable(machine)), itemName(items.front()), machine)),
               machine);
        co_return {};
    }

    // Sizes are walked only for a drop that shows its progress, off the main thread.
    std::vector<std::optional<FileCopyPlan>> plans;
    if (progress) {
        auto planning = [items] {
            std::vector<std::optional<FileCopyPlan>> made;
            for (const auto& item : items) {
                try {
                    made.emplace_back(FileCopyPlan::of(itemPath(item), itemName(item)));
                } catch (...) {
                    // An item whose sizes cannot be read keeps an empty slot, so that plans and
                    // items share their indexes. It counts as 0 bytes and is copied without a
                    // plan.
                    made.emplace_back(std::nullopt);
                }
            }
            return made;
        };
        try {
            plans = co_await inBackground(stop, planning);
        } catch (const CancellationError&) {
            // Stopped while sizes were still being read, so nothing has been placed and nothing is
            // reported.
            co_return {};
        }
        if (!alive()) co_return {};
    }
    std::vector<std::int64_t> sizes;
    std::int64_t total = 0;
    for (const auto& plan : plans) {
        sizes.push_back(plan ? plan->bytes : 0);
        total += sizes.back();
    }
    std::int64_t bytesDone = 0;
    // Remembered for the comparison after the loop: the paths belong to the root in front when the
    // drop began.
    const std::optional<FileKey> rootAtStart = currentRootKey();
    std::vector<std::string> placed;
    std::vector<std::string> doneNames;

    for (std::size_t i = 0; i < items.size(); ++i) {
        // A stop between two items ends the loop quietly and keeps the items already placed.
        if (stop.stop_requested()) break;
        const std::filesystem::path& url = items[i];
        const std::string name = itemName(url);
        const std::string source = itemPath(url);
        const std::string target = FilePathText::joined(folder.path, name);
        // Built before this item is recorded, so a failure message names just the items finished
        // ahead of it.
        const std::string soFar = before(doneNames, verb);
        std::function<KestrowError(std::string)> failure = [copying, url, soFar](std::string reason) {
            return dropError(copying, url, reason + soFar);
        };
        auto refuseItem = [&](const std::string& reason) { refuse(failure(reason), machine); };
        auto record = [&](const std::string& path) {
            placed.push_back(path);
            doneNames.push_back(name);
        };

        // Each trip to a worker and back waits for a processor on a busy machine, so a plain
        // copy onto this computer is made where its target was found free. An upload keeps a
        // trip of its own, which its stop can cut short.
        const bool copyWhereFree = local && copying;
        // The item's plan, made once for the whole drop, and its progress told on the main
        // thread after the bytes of the items before it.
        const std::optional<FileCopyPlan> plan = i < plans.size() ? plans[i] : std::nullopt;
        FileCopyProgressHandler report;
        if (progress) {
            // With items of 100 and 50 bytes, 20 bytes into the second gives 120 of 150. If that
            // item turns out to hold 80, the whole becomes 180, so the done part does not pass it.
            report = [progress, base = bytesDone, total](const FileCopyProgress& step) {
                const std::int64_t done = base + step.copiedBytes;
                const std::int64_t whole = std::max(total, base + step.totalBytes);
                background::onMainThread([progress, done, whole] { progress(done, whole); });
            };
        }
        auto looking = [fs, url, source, target, local, copyWhereFree, plan, report] {
            TargetLook look;
            look.samePlace = local && liesAt(*fs, source, target);
            look.existing = fs->stat(target);
            if (copyWhereFree && !look.existing) {
                // Set before the attempt, so a failed copy also goes to `landed` and is not tried
                // a second time by `copyTo`.
                look.copied = true;
                try {
                    look.copy = plan ? fs->copyIn(&*plan, url, target, false, report) : fs->copyIn(url, target, false, report);
                } catch (...) {
                    look.copyError = std::current_exception();
                }
            }
            return look;
        };
        TargetLook look;
        try {
            look = co_await inBackground(looking);
        } catch (...) {
            const auto error = std::current_exception();
            if (alive()) refuseItem(why(error, name, machine));
            // A target that cannot be examined ends the whole drop; the items placed before it are
            // still returned.
            co_return placed;
        }
        if (!alive()) co_return placed;
        // Moving an item to where it already lies is done without any work. A copy onto its own
        // place goes on and ends in `keepBoth`.
        if (look.samePlace && !copying) continue;

        // What follows a copy of the item to `path` that ended in `copy` or `thrown`; false when
        // the drop stops here.
        auto landed = [&](std::string path, bool replacing, FileCopy copy, std::exception_ptr thrown) -> QCoro::Task<bool> {
            std::optional<FileRemoval> removedFirst;
            std::exception_ptr error;
            bool cancelled = false;
            // Sorts the exception into three cases: a stop, a failed copy that may already have
            // removed the entry it was replacing, and other errors.
            if (thrown) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const CancellationError&) {
                    cancelled = true;
                } catch (const FileCopyFailure& failed) {
                    removedFirst = failed.removal();
                    error = std::make_exception_ptr(failed.error());
                } catch (...) {
                    error = std::current_exception();
                }
            }
            if (!alive()) co_return false;
            if (cancelled && replacing) {
                // A copy stopped after it took away the entry it replaced must still say so:
                // that entry is gone from the folder and from its editors.
                auto after = [fs, path]() -> std::optional<FileStat> {
                    try {
                        return fs->stat(path);
                    } catch (...) {
                        return std::nullopt;
                    }
                };
                const bool nothingThere = !(co_await inBackground(after));
                if (!alive()) co_return false;
                if (nothingThere) {
                    // Stands in for the removal record that a stopped copy does not bring along:
                    // an entry here went to the trash, one on another machine was deleted. Setting
                    // it leads into the branch below.
                    removedFirst = FileRemoval{local ? FileRemoval::Way::trashed : FileRemoval::Way::deleted, path};
                    error = std::make_exception_ptr(ProjectFileError::failed("the copy was stopped"));
                }
            }
            if (removedFirst) {
                // The services and the tree hear of the removal although the copy failed, since
                // the old entry is gone either way. The message then adds what became of it.
                services_->entryRemoved(*removedFirst, FileLocation{machine, path}, fs);
                if (tree.get()) tree.get()->entryChanged(path);
                refuse(KestrowError::copyFailed(url, why(error, name, machine) + wentToTrash(name, *removedFirst) +
                                                         before(doneNames, "copied")),
                       machine);
                co_return false;
            }
            // A stop that took nothing away needs no message.
            if (cancelled) co_return false;
            if (error) {
                refuse(KestrowError::copyFailed(url, why(error, name, machine) + before(doneNames, "copied")), machine);
                co_return false;
            }
            // A replaced entry is reported as removed before the tree is told that something new
            // lies at the path.
            if (copy.replaced) services_->entryRemoved(*copy.replaced, FileLocation{machine, path}, fs);
            if (tree.get()) tree.get()->entryChanged(path);
            // Advances by the planned size, so the next item's reports start after this one. Local
            // drops have no sizes and skip this.
            if (i < sizes.size()) bytesDone += sizes[i];
            record(path);
            co_return true;
        };
        // Copies the item to `path`; false when the drop stops here.
        auto copyTo = [&](std::string path, bool replacing) -> QCoro::Task<bool> {
            auto copyingIn = [fs, plan, url, path, replacing, report] {
                return plan ? fs->copyIn(&*plan, url, path, replacing, report) : fs->copyIn(url, path, replacing, report);
            };
            FileCopy copy;
            std::exception_ptr error;
            try {
                copy = co_await inBackground(stop, copyingIn);
            } catch (...) {
                // The exception is carried out of the handler because C++ does not allow
                // `co_await` inside a catch block, and `landed` has to be awaited.
                error = std::current_exception();
            }
            co_return co_await landed(path, replacing, copy, error);
        };
        // Success is recorded here, while the failure message is made by the function passed in,
        // so each caller can add what had happened before the move.
        auto moveTo = [&](std::string path, std::function<KestrowError(std::string)> moveFailure) -> QCoro::Task<bool> {
            const FileLocation entry{std::nullopt, source};
            const bool moved = co_await moveEntry(entry, path, std::move(moveFailure));
            if (moved && alive()) record(path);
            co_return moved;
        };
        auto keepBoth = [&]() -> QCoro::Task<bool> {
            auto finding = [fs, url, folder]() -> std::optional<std::string> {
                std::error_code error;
                // The item's own status is used, so a link to a folder does not count as a folder.
                // The error code keeps an unreadable item from throwing; it then counts as no
                // folder.
                const bool isFolder = std::filesystem::is_directory(std::filesystem::symlink_status(url, error));
                // The plain name counts as the first, so numbering starts at 2. If the names
                // numbered 2 and 3 are taken, the result is the one numbered 4.
                for (int number = 2; number <= highestNumberedName; ++number) {
                    const std::string path = FilePathText::joined(folder.path, numberedName(itemName(url), number, isFolder));
                    if (!fs->stat(path)) return path;
                }
                return std::nullopt;
            };
            std::optional<std::string> free;
            try {
                free = co_await inBackground(finding);
            } catch (...) {
                const auto error = std::current_exception();
                if (alive()) refuseItem(why(error, name, machine));
                co_return false;
            }
            if (!alive()) co_return false;
            if (!free) {
                refuseItem("no free name like it was found there");
                co_return false;
            }
            // The found name is copied to without leave to replace, as another entry may have
            // taken it since the lookup.
            if (copying) co_return co_await copyTo(*free, false);
            std::function<KestrowError(std::string)> plainFailure = [url, soFar](std::string reason) {
                return KestrowError::moveFailed(url, reason + soFar);
            };
            co_return co_await moveTo(*free, std::move(plainFailure));
        };
        auto replaceByMoving = [&]() -> QCoro::Task<bool> {
            // Must be settled before anything is removed. Dropping /w/docs/docs into /w has the
            // target /w/docs, and removing that would take the source along with it.
            auto inside = [fs, source, target] {
                try {
                    return fs->isAtOrUnder(physicalPath(*fs, source), physicalPath(*fs, target));
                } catch (...) {
                    return false;
                }
            };
            if (co_await inBackground(inside)) {
                if (alive()) alert.set(Alert::failure(KestrowError::moveFailed(url, "it is inside the item it would replace" + soFar)));
                co_return false;
            }
            if (!alive()) co_return false;
            auto removing = [fs, target] {
                // The target's resolved path is checked, so a link leading into a protected root
                // is recognised; throwing here leaves the entry in place.
                if (fs->isUnderProtectedRoot(FilePaths::key(FilePaths::resolved(target)))) throw ProjectFileError::protectedData();
                return fs->removeEntry(target);
            };
            FileRemoval removal;
            try {
                removal = co_await inBackground(removing);
            } catch (...) {
                const auto error = std::current_exception();
                if (alive()) alert.set(Alert::failure(KestrowError::moveFailed(url, why(error, name, std::nullopt) + soFar)));
                co_return false;
            }
            if (!alive()) co_return false;
            // The removal is reported before the move starts, because the old entry is gone even
            // if the move then fails. In that case `replacedFailure` adds what became of it to the
            // message.
            services_->entryRemoved(removal, FileLocation{machine, target}, fs);
            const std::string gone = wentToTrash(name, removal);
            std::function<KestrowError(std::string)> replacedFailure = [url, gone, soFar](std::string reason) {
                return KestrowError::moveFailed(url, reason + gone + soFar);
            };
            co_return co_await moveTo(target, std::move(replacedFailure));
        };

        // The order of the cases matters. An item copied onto its own place comes before the
        // replace cases, so it gets a numbered name whatever the choice was and never replaces
        // itself. Moves of that kind were skipped earlier.
        bool goesOn = false;
        if (look.copied) {
            goesOn = co_await landed(target, false, look.copy, look.copyError);
        } else if (!look.existing && copying) {
            goesOn = co_await copyTo(target, false);
        } else if (!look.existing) {
            goesOn = co_await moveTo(target, failure);
        } else if (look.samePlace || choice == DropChoice::keepBoth) {
            goesOn = co_await keepBoth();
        } else if (choice == DropChoice::replace && copying) {
            goesOn = co_await copyTo(target, true);
        } else if (choice == DropChoice::replace) {
            goesOn = co_await replaceByMoving();
        } else {
            // An entry of that name appeared after the drop found the name free.
            refuseItem(why(std::make_exception_ptr(ProjectFileError::exists()), name, machine));
            goesOn = false;
        }
        // One failed item ends the drop and later items are not tried; those already placed stay
        // and are returned.
        if (!goesOn || !alive()) co_return placed;
    }
    if (!alive()) co_return placed;
    // If another root came to the front during the drop, the files stay where they were put, but
    // the caller gets no paths for a tree that no longer shows them.
    if (currentRootKey() != rootAtStart) co_return {};
    co_return placed;
}

}  // namespace kestrow
