/*
 * Gives each kind of start-up problem its wording for the page; KestrowDatabase::open also uses
 * some of these texts as its error messages.
 */
#include "KestrowCore/Store/DatabaseProblem.h"

namespace kestrow {

DatabaseProblem DatabaseProblem::of(Kind kind) {
    switch (kind) {
        case Kind::damaged:
            return {kind, "the database file is damaged"};
        case Kind::newer:
            return {kind, "a newer version of Moorwick has changed it"};
        case Kind::unwritable:
            return {kind, "the database file cannot be opened for writing"};
        case Kind::busy:
            return {kind, "the database is in use by another program"};
        case Kind::folderInTheWay:
            return {kind, "a folder is in the way of the database file"};
        case Kind::full:
            // As the store says it of a write that found no room.
            return {kind, "the disk is full"};
        case Kind::unreadable:
            return {kind, "the disk could not be read or written"};
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new kind lacks its text.
    return {kind, "the database file is damaged"};
}

}  // namespace kestrow
