/*
 * Maps sections to the words the records use and back. The reverse lookup goes through rawValue
 * for each entry of `all`, so a new section needs both a case here and a place in `all` to be
 * found by its text.
 */
#include "KestrowCore/Remote/RemoteWatchSection.h"

namespace kestrow::RemoteWatchSections {

std::string_view rawValue(RemoteWatchSection section) {
    switch (section) {
    case RemoteWatchSection::file: return "file";
    case RemoteWatchSection::small: return "small";
    case RemoteWatchSection::pane: return "pane";
    case RemoteWatchSection::agent: return "agent";
    case RemoteWatchSection::fd: return "fd";
    case RemoteWatchSection::pid: return "pid";
    case RemoteWatchSection::dir: return "dir";
    case RemoteWatchSection::files: return "files";
    }
    return "";
}

std::optional<RemoteWatchSection> fromRawValue(std::string_view text) {
    for (RemoteWatchSection section : all) {
        if (rawValue(section) == text) return section;
    }
    return std::nullopt;
}

// RemoteWatchState::apply keeps these two out of its item map and leaves them to applyWatched.
bool isWatched(RemoteWatchSection section) {
    return section == RemoteWatchSection::dir || section == RemoteWatchSection::files;
}

}  // namespace kestrow::RemoteWatchSections
