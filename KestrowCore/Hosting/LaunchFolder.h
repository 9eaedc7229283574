#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SupportFile.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The folder of one launch, "<launches>/<execution id in lower case>/", and the files the launch
// keeps in it: support files, the one-launch environment file, the console token. The login
// environment and the console token are secrets of the person's, so the folders are made 0700
// and every file in them 0600. Nothing is written through a link planted at the folder's path:
// each write opens the folder with O_NOFOLLOW, proves on the descriptor that it is this user's
// (tightening its mode to 0700), and creates the files inside through that descriptor, fresh or
// through the one atomic write.
//
// Every failure throws SystemError, whose description names the step and the path.
namespace kestrow::LaunchFolder {

inline constexpr std::string_view consoleTokenFileName = "console-token";

// The launch folder of an execution under `launchSupportDirectory`, marked as a folder.
std::filesystem::path path(const std::filesystem::path& launchSupportDirectory, const ExecutionID& execution);

// Creates the folder and its missing parents with mode 0700; an existing folder is not an error
// (its mode is tightened to 0700), but a link in its place or a folder of another user is.
void create(const std::filesystem::path& folder);

// Writes each file under its name, atomically (a temporary file renamed over the name). A name
// that is not a single plain path component is refused.
void writeSupportFiles(const std::filesystem::path& folder, const std::vector<SupportFile>& files);

// The path of the one-launch environment file in the folder.
std::filesystem::path environmentFile(const std::filesystem::path& folder);
// Creates the one-launch environment file with mode 0600, replacing a stale one; answers its
// path. On failure nothing is left behind.
std::filesystem::path writeEnvironmentFile(const std::filesystem::path& folder, const Bytes& contents);
// Removes the one-launch environment file if it is still there; never fails. Every launch path
// that ends without the wrapper having read the file calls it, so the login environment never
// stays on disk.
void removeEnvironmentFile(const std::filesystem::path& folder);

// The path of the console token file in the folder.
std::filesystem::path consoleTokenFile(const std::filesystem::path& folder);
// Creates the folder (as `create`) and writes the token's bytes, without a line feed, to the
// console token file with mode 0600, atomically.
void writeConsoleToken(const std::filesystem::path& folder, std::string_view token);

// Removes the folder and everything in it; a failure (the folder already gone, say) is ignored
// and not logged. Nothing happens for none.
void removeSupportDirectory(const std::optional<std::filesystem::path>& folder);

}  // namespace kestrow::LaunchFolder
