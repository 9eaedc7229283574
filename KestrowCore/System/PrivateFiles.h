#pragma once

#include <filesystem>

// Folders and files that hold the person's data (prompts, tokens, the configuration the private
// tmux server sources) and that nobody else may read or swap: folders 0700, files 0600, whatever
// the umask, and never reached through a link planted in their place.
//
// Every failure throws SystemError.
namespace kestrow::PrivateFiles {

// Makes the folder and every missing folder above it with mode 0700; the folder itself goes
// through PrivateFolder::prepare, so an existing folder of this user is tightened and a link, a
// file or a folder of another user in its place is refused.
void makeFolder(const std::filesystem::path& folder);

// Makes every missing folder of the path with mode 0700 and leaves existing ones as they are.
void makeMissingFolders(const std::filesystem::path& folder);

// Creates the file empty with mode 0600 when it is missing, or tightens this user's existing file
// to 0600; a link in its place is refused.
void makeFile(const std::filesystem::path& file);

// Tightens this user's existing file to 0600; nothing when there is none.
void tightenFile(const std::filesystem::path& file);

}  // namespace kestrow::PrivateFiles
