#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// A folder that only this user may enter, for sockets and locks that another account must
// neither read nor swap: the ssh control sockets, the lock and socket of the running instance.
//
// Such a folder is looked for first in the session's runtime folder ($XDG_RUNTIME_DIR, which the
// login manager makes for this user alone), and only without one in the shared /tmp, where its
// name can be guessed: there another account may have made it first, so it is used only once the
// system itself shows it to be ours.
namespace PrivateFolder {

// Makes the folder with mode 0700 (its parent must exist) and checks it without following a link:
// it must be a real folder owned by this user; group and other permission bits are taken away
// when it has any. Throws SystemError with operation "mkdir" or "lstat" when it cannot be made or
// read, and "refuse" with the reason as the message ("is a link", "is not a folder", "belongs to
// another account", "can be read by other accounts") when it is not private.
void prepare(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR as a folder path when it names an absolute path that lstat shows to be a real
// folder of this user with no group or other permission bits; none otherwise.
std::optional<std::filesystem::path> sessionRuntimeDirectory();

// The application's folder of private sockets: "kestrow" in the session's runtime folder, else
// sharedDirectory(). A folder path; nothing is created.
std::filesystem::path runtimeDirectory();

// "/tmp/kestrow-" followed by this user's decimal id: the private folder where there is no
// session runtime folder, or where a socket's path in it would be too long. Nothing is created.
std::filesystem::path sharedDirectory();

}  // namespace PrivateFolder

}  // namespace kestrow
