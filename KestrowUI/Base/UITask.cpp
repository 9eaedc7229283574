/*
 * Keeps detached tasks in a static list, because destroying an unfinished UITask would cancel it.
 */
#include "KestrowUI/Base/UITask.h"

#include <list>

namespace kestrow {

void detachUITask(UITask task) {
    static std::list<UITask> running;
    // Finished tasks are dropped only here, at the next call.
    running.remove_if([](const UITask& each) { return each.isFinished(); });
    if (!task.isFinished()) {
        running.push_back(std::move(task));
    }
}

}  // namespace kestrow
