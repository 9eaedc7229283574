/*
 * Finds the file system for a place and puts file errors into words. The lookup answers at once
 * for this computer and awaits the remote function for a machine. The wording goes by the error's
 * dynamic type, from the most specific text to plain what().
 */
#include "KestrowUI/Editor/FileSystems.h"

#include "KestrowModel/KestrowError.h"

namespace kestrow {

QCoro::Task<std::shared_ptr<const ProjectFileSystem>> FileSystems::fileSystem(std::optional<MachineID> machine) const {
    if (!machine) {
        // A copy: co_return of a member would move it out.
        std::shared_ptr<const ProjectFileSystem> here = local;
        co_return here;
    }
    // A null pointer is the answer here, not an exception, so callers must test for it.
    if (!remote) co_return std::shared_ptr<const ProjectFileSystem>();
    // The copy keeps the function and its captures alive while the task it returned is suspended.
    Remote lookUp = remote;
    std::shared_ptr<const ProjectFileSystem> found = co_await lookUp(*machine);
    co_return found;
}

std::string underlyingText(const std::exception& error) {
    if (const auto* file = dynamic_cast<const ProjectFileError*>(&error)) {
        using Kind = ProjectFileError::Kind;
        switch (file->kind()) {
            case Kind::notConnected: return "the computer it is on is not connected";
            case Kind::noAnswer: return "the computer it is on did not answer";
            // These three carry their own text, passed on as it is.
            case Kind::failed:
            case Kind::readOnly:
            case Kind::refused: return file->text();
            case Kind::notRegularFile: return "it is not a regular file";
            case Kind::protectedData: return "it would be inside an agent\u2019s own data, which Moorwick never changes";
            case Kind::exists: return "there is already a file of that name there";
            case Kind::corrupt: return "what arrived was not what was sent";
            case Kind::tooManyChannels:
                return "the computer has too many open terminals for its files to be read; close one";
        }
    }
    if (const auto* kestrow = dynamic_cast<const KestrowError*>(&error)) {
        // The underlying cause is preferred; the error's own message serves when there is none.
        return kestrow->underlying().value_or(kestrow->message());
    }
    return error.what();
}

// Rethrowing recovers the real type for the overload above. The pointer must hold an exception.
std::string underlyingText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return underlyingText(thrown);
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace kestrow
