/*
 * Derives a text identity from the sheet's kind and the project or folder it concerns, visiting
 * the variant so that a kind without its own overload fails to compile.
 */
#include "KestrowUI/Projects/ProjectSheet.h"

namespace kestrow {

std::string ProjectSheet::id() const {
    struct Identity {
        std::string operator()(const New&) const { return "new"; }
        std::string operator()(const Make& make) const { return "make:" + make.folder.key.rawValue(); }
        std::string operator()(const Rename& rename) const { return "rename:" + rename.project.rawValue; }
        std::string operator()(const Include& include) const {
            // Both parts are needed: one folder offered to two projects gives two different ids.
            return "include:" + include.into.rawValue + ":" + include.folder.key.rawValue();
        }
    };
    return std::visit(Identity{}, kind);
}

}  // namespace kestrow
