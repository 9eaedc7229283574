/*
 * Gives each choice a text identity whose prefix follows its kind, so a folder that exists and the
 * same folder still to be made stay distinct.
 */
#include "KestrowCore/Files/FolderChoice.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/ProjectKey.h"

namespace kestrow {

std::string FolderChoice::id() const {
    switch (kind) {
    case Kind::sessions: {
        const ProjectRef& project = hit->project;
        const std::string path = project.machine ? ProjectKey::canonicalOnAnotherMachine(project.path.string())
                                                 : ProjectKey::canonical(project.path);
        return "sessions:" + ProjectKey(project.machine, path).rawValue();
    }
    case Kind::noSessions:
        // The factories fill url for this kind and the next, which the dereference relies on.
        return "none:" + FilePaths::key(*url);
    case Kind::create:
        return "create:" + FilePaths::key(*url);
    }
    return {};
}

}  // namespace kestrow
