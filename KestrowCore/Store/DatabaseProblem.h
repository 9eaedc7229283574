#pragma once

#include <string>

namespace kestrow {

// What keeps start-up from using the session database, found before the store opens it, and
// what a person may do about it: a damaged file or one a newer version changed can be moved
// aside (kept) for a new index; a busy or unwritable one can be tried again once its cause is
// gone.
struct DatabaseProblem {
    // folderInTheWay: a folder stands at the database file's path; full: the disk that holds the
    // folder has no room for the database; unreadable: the disk failed a read or write of it
    // while it had room.
    enum class Kind { damaged, newer, unwritable, busy, folderInTheWay, full, unreadable };

    Kind kind = Kind::damaged;
    // In words, for the page: "the database file is damaged".
    std::string reason;

    bool offersNewIndex() const { return kind == Kind::damaged || kind == Kind::newer || kind == Kind::folderInTheWay; }
    bool offersRetry() const {
        return kind == Kind::unwritable || kind == Kind::busy || kind == Kind::full || kind == Kind::unreadable;
    }
    bool operator==(const DatabaseProblem&) const = default;

    static DatabaseProblem of(Kind kind);
};

}  // namespace kestrow
