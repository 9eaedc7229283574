/*
 * Picks how a hit's path becomes canonical: as text for a machine, as a path for this computer.
 */
#include "KestrowModel/FolderHit.h"

namespace kestrow {

ProjectKey FolderHit::id() const {
    if (project.machine) {
        return ProjectKey(project.machine, ProjectKey::canonicalOnAnotherMachine(project.path.string()));
    }
    return ProjectKey(std::nullopt, ProjectKey::canonical(project.path));
}

}  // namespace kestrow
