#pragma once

#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionSummary.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// A session named where only its name shows (a menu, a question): its name and its folder.
struct NamedSession {
    std::string name;
    std::optional<ProjectRef> folder;
};

// How a folder is named: the session list's name for it, told apart from the list's other
// folders of that name ("proj · client").
using FolderNaming = std::function<std::string(const ProjectRef&)>;

// The names to show, in the same order: a name that several of the sessions carry is followed
// by " — " and its folder's name (or "No folder"), as the session list shows each under its
// folder. Folders that still read alike are told apart among these sessions by their paths.
// Names nobody shares stay as they are.
std::vector<std::string> sessionNamesToldApart(const std::vector<NamedSession>& sessions, const FolderNaming& folderName = {});
std::vector<std::string> sessionNamesToldApart(const std::vector<SessionSummary>& sessions, const FolderNaming& folderName = {});

}  // namespace kestrow
