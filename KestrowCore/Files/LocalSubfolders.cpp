/*
 * Lists one folder's subfolders with a time limit, by racing two parties over a shared answer. A
 * read queues the blocking listing on the reader's current serial queue, starts a separate task
 * that sleeps for the deadline, and blocks the caller until one of them answers. The later party
 * finds the answer taken and its value is dropped. When a listing had begun but overran, the
 * deadline task also moves the reader to a fresh queue, up to a limit.
 */
#include "KestrowCore/Files/LocalSubfolders.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/SerialQueue.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Files/Automounts.h"
#include "KestrowCore/Tunables/LocalSubfoldersTunables.h"
#include "KestrowModel/FilePathText.h"

#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

namespace kestrow {

namespace {

constexpr const char* queueLabel = "co.hollowbay.Kestrow.subfolders";
constexpr int queueLimit = 4;

// One read: answered exactly once, by the listing or by the deadline, whichever comes first.
struct Answer {
    // Guards the three fields below, which the queue, the deadline task and the waiting caller all
    // touch.
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool started = false;
    std::optional<FolderEntries> result;

    // Marks the listing as begun unless the read is already over.
    bool start() {
        std::lock_guard lock(mutex);
        if (answered) {
            return false;
        }
        started = true;
        return true;
    }

    // False when the read was answered already.
    bool give(std::optional<FolderEntries> value) {
        {
            std::lock_guard lock(mutex);
            if (answered) {
                return false;
            }
            answered = true;
            result = std::move(value);
        }
        changed.notify_all();
        return true;
    }

    // Moves the result out, so it serves one caller; each read makes its own answer.
    std::optional<FolderEntries> wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answered; });
        return std::move(result);
    }
};

}  // namespace

struct LocalSubfolders::Inner {
    Inner(Duration deadline, ReadFolder readFolder, std::shared_ptr<const ContinuousClock> clock)
        : deadline(deadline), readFolder(std::move(readFolder)), clock(std::move(clock)),
          queue(std::make_shared<SerialQueue>(queueLabel)) {}

    const Duration deadline;
    const ReadFolder readFolder;
    const std::shared_ptr<const ContinuousClock> clock;

    // Guards the queue and its count, which change together.
    mutable std::mutex mutex;
    std::shared_ptr<SerialQueue> queue;
    int queuesMade = static_cast<int>(LocalSubfoldersTunables::queuesMade);

    // A listing overran its deadline on `stuck`: later reads go to a fresh queue, at most three
    // times. The stuck queue lives on until its listing returns.
    void leave(const SerialQueue* stuck) {
        std::lock_guard lock(mutex);
        // The pointer is only compared. If an earlier overrun already replaced the queue, a late
        // deadline changes nothing. Once the count reaches 4 the current queue stays, and reads
        // behind a hung listing answer none at their own deadlines.
        if (queue.get() == stuck && queuesMade < queueLimit) {
            queue = std::make_shared<SerialQueue>(queueLabel);
            ++queuesMade;
        }
    }
};

LocalSubfolders::LocalSubfolders(Duration deadline, std::shared_ptr<const ContinuousClock> clock)
    : LocalSubfolders(deadline, &LocalSubfolders::read, std::move(clock)) {}

LocalSubfolders::LocalSubfolders(Duration deadline, ReadFolder readFolder, std::shared_ptr<const ContinuousClock> clock)
    : inner_(std::make_shared<Inner>(deadline, std::move(readFolder), std::move(clock))) {}

LocalSubfolders::~LocalSubfolders() = default;

Duration LocalSubfolders::keystrokeBudget() const {
    // A deadline of 0.4 s gives 1.5 s, and one of 3 s gives 3 s.
    return std::max(inner_->deadline, seconds(1.5));
}

Duration LocalSubfolders::deadline() const {
    return inner_->deadline;
}

int LocalSubfolders::queuesMade() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->queuesMade;
}

std::optional<FolderEntries> LocalSubfolders::entries(const std::filesystem::path& folder) {
    std::shared_ptr<SerialQueue> queue;
    {
        // Held just to copy the pointer: holding it through the wait would block other reads and
        // the deadline task's change of queue.
        std::lock_guard lock(inner_->mutex);
        queue = inner_->queue;
    }
    auto answer = std::make_shared<Answer>();
    // The listing holds its queue, so an abandoned queue lives until its last listing is done.
    queue->async([answer, queue, readFolder = inner_->readFolder, path = folder.string()] {
        if (answer->start()) {
            answer->give(readFolder(path));
        }
    });
    // Weak, so a sleeping deadline does not keep the reader's state alive; the clock and duration
    // are copied for the same reason.
    const std::weak_ptr<Inner> reader = inner_;
    Task deadline = Task::unparented(
        [answer, reader, stuck = queue.get(), clock = inner_->clock, duration = inner_->deadline] {
            try {
                clock->sleep(duration);
            } catch (const CancellationError&) {
                return;
            }
            bool started = false;
            {
                std::lock_guard lock(answer->mutex);
                if (answer->answered) {
                    return;
                }
                started = answer->started;
            }
            // A read that never began was held up by an earlier listing, so it is no evidence
            // against the queue by itself.
            if (started) {
                if (const std::shared_ptr<Inner> inner = reader.lock()) {
                    inner->leave(stuck);
                }
            }
            // Comes after the change of queue, so a caller that reads again on getting none
            // already finds the new one.
            answer->give(std::nullopt);
        },
        "subfolders deadline");
    return answer->wait();
}

std::optional<FolderEntries> LocalSubfolders::read(const std::string& path) {
    const std::optional<std::string> folder = Automounts::resolved(path);
    // Checked before opening, since opening an automount point could trigger the mount and block.
    if (!folder || Automounts::isAutomounted(*folder)) {
        return std::nullopt;
    }
    OpenDirectory directory(::opendir(folder->c_str()));
    if (!directory) {
        return std::nullopt;
    }
    std::vector<FolderEntries::Folder> folders;
    std::vector<std::string> others;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string full = FilePathText::joined(*folder, name);
        struct stat status {};
        // Does not follow links, so a link is seen as one and its target can be resolved first. An
        // entry that vanished since it was read is skipped.
        if (::lstat(full.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            const std::optional<std::string> target = Automounts::resolved(full);
            struct stat destination {};
            // A link "src" to the folder /data/src is listed as "src" with that destination; a
            // dangling link, or one to a file, goes with the others.
            if (target && ::stat(target->c_str(), &destination) == 0 && S_ISDIR(destination.st_mode)) {
                folders.emplace_back(name, *target);
            } else {
                others.push_back(name);
            }
        } else if (S_ISDIR(status.st_mode)) {
            folders.emplace_back(name, std::nullopt);
        } else {
            others.push_back(name);
        }
    }
    return FolderEntries(std::move(folders), std::move(others), *folder);
}

}  // namespace kestrow
