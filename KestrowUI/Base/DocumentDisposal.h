#pragma once

#include <QObject>

#include <cstddef>
#include <memory>

class QThread;

namespace kestrow {

// Lets a large object tree (a long text document, laid out) go on a thread of its own: deleting
// one takes tens of milliseconds, a stall the main thread must not have. The object is moved to
// that thread and deleted there, after the timers it had (its layout's) have moved with it, so
// they stop where they run. Whoever hands it over must have detached it from everything on the
// main thread first: no view, cursor, highlighter or connection may still refer to it, and the
// main thread does not touch it again.
//
// The deletion still needs what the application keeps for fonts and layouts, so the owner
// finishes its disposal before it goes (and so before the application ends): that waits for
// the deletions handed over, which always end.
class DocumentDisposal {
public:
    DocumentDisposal();
    // Finishes.
    ~DocumentDisposal();
    DocumentDisposal(const DocumentDisposal&) = delete;
    DocumentDisposal& operator=(const DocumentDisposal&) = delete;

    // Takes a parentless object from the thread it belongs to, if this is the last reference to
    // it (else only drops this one). After finish, deletes it here and now.
    void letGo(std::shared_ptr<QObject> object);

    // Waits for the deletions handed over and ends the thread. The owner's thread.
    void finish();

    // Handed over and not yet deleted; for tests.
    std::size_t pending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    // Started with the first deletion; lives in it.
    QThread* thread_ = nullptr;
    QObject* mailbox_ = nullptr;
    bool finished_ = false;
};

}  // namespace kestrow
