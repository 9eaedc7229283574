/*
 * Shares one Read per folder key among callers on different threads. The first caller stores a
 * Read with its task in read_ under mutex_; that caller and later ones wait on the task without
 * the lock, so other folders are not held up, and return its result. The caller that started a
 * read without a result takes it out again.
 */
#include "KestrowCore/Files/RememberedSubfolders.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Files/FilePaths.h"

#include <optional>

namespace kestrow {

struct RememberedSubfolders::Read {
    std::optional<FolderEntries> result;
    // Runs outside the object and outside its callers' tasks, so a cancelled caller does not end
    // a read that others wait for.
    std::optional<Task> task;
};

RememberedSubfolders::RememberedSubfolders(std::shared_ptr<SubfolderReading> reading) : reading_(std::move(reading)) {}

RememberedSubfolders::~RememberedSubfolders() = default;

Duration RememberedSubfolders::keystrokeBudget() const {
    return reading_->keystrokeBudget();
}

std::optional<FolderEntries> RememberedSubfolders::entries(const std::filesystem::path& folder) {
    const std::string key = FilePaths::key(folder);
    std::shared_ptr<Read> read;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = read_.find(key); found != read_.end()) {
            read = found->second;
        } else {
            read = std::make_shared<Read>();
            // A raw pointer, because a shared one inside the task could make the Read keep itself
            // alive.
            Read* target = read.get();
            read->task.emplace(Task::unparented(
                [target, reading = reading_, folder] { target->result = reading->entries(folder); }, "subfolders"));
            read_.emplace(key, read);
            started = true;
        }
    }
    read->task->wait();
    // A caller that finds the failed read before it is erased also gets none, without a second
    // attempt.
    if (started && !read->result) {
        std::lock_guard lock(mutex_);
        if (const auto found = read_.find(key); found != read_.end() && found->second == read) {
            read_.erase(found);
        }
    }
    return read->result;
}

}  // namespace kestrow
