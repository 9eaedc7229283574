/*
 * Builds the error's clause once, in the constructor, so that what() can return a pointer into a
 * stored string without allocating.
 */
#include "KestrowModel/ProjectFileError.h"

namespace kestrow {

namespace {

std::string clauseOf(ProjectFileError::Kind kind, const std::string& text) {
    using Kind = ProjectFileError::Kind;
    switch (kind) {
    case Kind::notConnected:
        return "the computer it is on is not connected";
    case Kind::noAnswer:
        return "the computer it is on did not answer";
    case Kind::failed:
    case Kind::readOnly:
    case Kind::refused:
        return text;
    case Kind::notRegularFile:
        return "it is not a regular file";
    case Kind::protectedData:
        return "it would be inside an agent’s own data, which Moorwick never changes";
    case Kind::exists:
        return "there is already a file of that name there";
    case Kind::corrupt:
        return "what arrived was not what was sent";
    case Kind::tooManyChannels:
        return "the computer has too many open terminals for its files to be read; close one";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a clause.
    return text;
}

}  // namespace

// The clause is built from the members because text has been moved from by then; this relies on
// kind_ and text_ being declared before description_.
ProjectFileError::ProjectFileError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(clauseOf(kind_, text_)) {}

}  // namespace kestrow
