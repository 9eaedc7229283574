/*
 * Runs each edit of a stored session as a task of its own: the write goes to the store in the
 * background, the session is read back, and the window is refreshed with what was read. Tickets
 * from the shared order make the tasks wait their turn. locateFolder turns a chosen folder into
 * such an edit by way of relocate. The tasks hold the store and the order strongly but the edits
 * weakly, so a write already asked for still reaches the store after the window has gone.
 */
#include "KestrowUI/WindowSessions/SessionEdits.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"

namespace kestrow {

SessionEdits::SessionEdits(std::shared_ptr<SessionStore> store) : store_(std::move(store)) {}

void SessionEdits::offerFolderChooser(FolderChooser chooser) {
    if (!folderChooser) folderChooser = std::move(chooser);
}

void SessionEdits::locateFolder(const SessionSummary& summary) {
    if (summary.machine()) {
        locatingFolder.set(summary);
        return;
    }
    if (!folderChooser) return;
    std::weak_ptr<SessionEdits> weak = weak_from_this();
    auto choosing = [weak, summary, choose = folderChooser](std::stop_token) -> QCoro::Task<> {
        auto folder = co_await choose("Locate Folder", false, std::string());
        auto edits = weak.lock();
        // A cancelled chooser gives no folder, and relocate would take that as the wish to clear
        // the session's folder, so the task ends here.
        if (!edits || !folder) co_return;
        edits->relocate(summary, std::move(folder));
    };
    detachUITask(UITask(std::move(choosing), "locate a session's folder"));
}

void SessionEdits::relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder) {
    edit(summary.key, [folder, key = summary.key](SessionStore& store) { store.setProjectOverride(folder, key); });
}

void SessionEdits::edit(const SessionKey& key, std::function<void(SessionStore&)> write) {
    std::weak_ptr<SessionEdits> weak = weak_from_this();
    const std::uint64_t ticket = ++order_->asked;
    auto editing = [weak, key, write = std::move(write), store = store_, order = order_,
                    ticket](std::stop_token stop) -> QCoro::Task<> {
        // Edits reach the store one after another in the order they were asked for: two quick
        // renames could otherwise land the other way round, leaving the store with the older
        // name and the window with the newer.
        struct Done {
            Order& order;
            std::uint64_t ticket;
            ~Done() {
                // Runs on a failed write too, or the later tickets would go on waiting; done is
                // only ever moved up.
                if (order.done.get() < ticket) order.done.set(ticket);
            }
        } done{*order, ticket};
        // With done at 0, ticket 1 passes at once and ticket 2 waits until done is 1. The check is
        // repeated because a change may come from a ticket further ahead in the queue.
        while (order->done.get() + 1 < ticket) {
            auto reads = [order] { order->done.get(); };
            co_await nextChange(reads, stop);
        }
        struct Read {
            std::optional<SessionSummary> fresh;
            // Of a key the store has no session for: only its own marks show the edit.
            std::optional<SessionUserMarks> marks;
        };
        Read after;
        try {
            auto writeAndRead = [store, key, write] {
                // Write and read share one background job, so the window is given the session as
                // it stands after the write.
                write(*store);
                Read read{store->session(key), std::nullopt};
                if (!read.fresh) read.marks = store->userMarks(key);
                return read;
            };
            after = co_await inBackground(writeAndRead);
        } catch (const std::exception& error) {
            Log::ui.error("a session edit failed: {}", Private{std::string(error.what())});
            co_return;
        }
        auto edits = weak.lock();
        if (!edits) co_return;
        if (after.fresh) {
            edits->window.refresh(*after.fresh);
        } else if (after.marks) {
            // A key the window does not show either has nothing to refresh.
            if (auto shown = edits->window.shown(key)) {
                edits->window.refresh(after.marks->appliedTo(*shown, SessionWording::unwrittenName(shown->provider)));
            }
        }
    };
    detachUITask(UITask(std::move(editing), "session edit"));
}

}  // namespace kestrow
