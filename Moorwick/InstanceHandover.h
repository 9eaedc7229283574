#pragma once

#include "KestrowBase/FileDescriptor.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

namespace kestrow {

// One running instance per user and home: the instance holds an exclusive lock (flock) on
// "<identifier>.lock" in the support folder for as long as it runs, and listens on
// "<identifier>.sock" beside it. A second instance that cannot take the lock connects and asks the first to bring its window
// to the front. The running instance answers only peers of its own account (SO_PEERCRED), and the
// folder is one only this account may enter.
//
// Main thread only.
class InstanceHandover : public QObject {
    Q_OBJECT

public:
    // Waits this long at most for the running instance's answer.
    static constexpr int answerMilliseconds = 2000;

    InstanceHandover(std::filesystem::path folder, std::string identifier, QObject* parent = nullptr);
    ~InstanceHandover() override;

    // The lock and socket folder start-up uses: the support folder (CoreConfiguration), whatever
    // the session's runtime folder; the private runtime folder only when there is no home.
    static std::filesystem::path standardFolder();

    std::filesystem::path lockURL() const;
    std::filesystem::path socketURL() const;

    // Tries to become the running instance: takes the lock and listens. True when this instance
    // holds the lock (also when it held it already); false while another one holds it. A folder
    // that cannot be made private (a link, another account's) ends the looking too: nothing is
    // made in it, and refusal() says why, for start-up to refuse it. So does a lock file that
    // cannot be opened or is not a plain file of this account: without the lock nothing keeps a
    // second instance off the database.
    bool claim();
    bool isClaimed() const { return lock_.isOpen() || unguarded_; }
    // Why the folder was refused, in words ("“/home/a/.local/share/Kestrow” belongs to another
    // account"); none while it was not.
    const std::optional<std::string>& refusal() const { return refusal_; }
    // Whether the refusal is of the lock file, not of the folder.
    bool refusedLock() const { return refusedLock_; }
    // Whether the folder (or its lock file) is on a read-only file system: nothing is wrong
    // with it but that nothing can be written there.
    bool refusedReadOnly() const { return refusedReadOnly_; }
    // Whether the folder (or its lock file) could not be made because its disk has no room, or
    // no inode, left: nothing is wrong with it but that nothing more fits there.
    bool refusedFull() const { return refusedFull_; }

    // Asks the running instance to come to the front; true once it said it would.
    bool askToRaise() const;
    // Whether an instance listens for a second one: the one holding the lock runs and stays.
    // Never waits. One that is ending (a misplaced copy that opened the installed one, an
    // instance quitting) has stopped listening, and its lock is worth waiting for.
    bool holderListens() const;
    // This instance is ending: a second one waits for its lock instead of hearing that it is
    // already open. Also when the event loop is about to end.
    void stopListening();

signals:
    // A second instance of this account asked for the window.
    void raiseRequested();

private:
    void refuse(const std::string& reason);
    void refuseLock(const std::string& reason);
    void refuseReadOnly();
    void refuseFull();
    void listen();
    void answer();

    std::filesystem::path folder_;
    std::string identifier_;
    UniqueFd lock_;
    bool unguarded_ = false;
    std::optional<std::string> refusal_;
    bool refusedLock_ = false;
    bool refusedReadOnly_ = false;
    bool refusedFull_ = false;
    QLocalServer* server_ = nullptr;
};

}  // namespace kestrow
