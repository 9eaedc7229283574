/*
 * Words the failure to make a folder: reason() gives the clause and sentence() sets it after the
 * name. Two kinds of file error get wording of their own, the rest that of underlyingText().
 */
#include "KestrowUI/Editor/FolderNotMade.h"

#include "KestrowModel/ProjectFileError.h"
#include "KestrowUI/Editor/FileSystems.h"
#include "KestrowUI/Machines/MachineWording.h"

namespace kestrow::FolderNotMade {

std::string reason(const std::exception& error) {
    if (const auto* file = dynamic_cast<const ProjectFileError*>(&error)) {
        if (file->kind() == ProjectFileError::Kind::protectedData) {
            return "it would be inside data Moorwick never changes, an agent\u2019s own";
        }
        if (file->kind() == ProjectFileError::Kind::exists) return "something is already there with that name";
    }
    // The system's words ("Permission denied") read inside the sentence.
    return MachineWording::refusal(underlyingText(error));
}

std::string reason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        // Caught by reference, so the casts above still see the real type.
        return reason(thrown);
    } catch (...) {
        // Something not derived from std::exception ends as "an unknown error".
        return underlyingText(std::current_exception());
    }
}

std::string sentence(const std::string& name, const std::string& reason) {
    // The full stop is added here, so a reason comes without one.
    return "\u201C" + name + "\u201D could not be made: " + reason + ".";
}

}  // namespace kestrow::FolderNotMade
