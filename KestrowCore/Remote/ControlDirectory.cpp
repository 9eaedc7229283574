/*
 * Chooses and checks the private folder for ssh control sockets, and deletes a socket there once
 * nothing listens on it. prepare() leaves the folder checks to PrivateFolder and turns its errors
 * into a Refusal, while removeStaleSocket() tests where the path lies, what it is and who owns it
 * before it tries to connect. No state is kept between calls, so each answer rests on the file
 * system at that moment.
 */
#include "KestrowCore/Remote/ControlDirectory.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/PrivateFolder.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kestrow::ControlDirectory {

namespace {

namespace fs = std::filesystem;

std::string descriptionOf(Refusal::Kind kind, const std::string& reason) {
    switch (kind) {
        case Refusal::Kind::notCreated: return "could not be made: " + reason;
        case Refusal::Kind::isALink: return "is a link";
        case Refusal::Kind::notAFolder: return "is not a folder";
        case Refusal::Kind::notOwned: return "belongs to another account";
        case Refusal::Kind::notPrivate: return "can be read by other accounts";
    }
    return "cannot be used";
}

// Tells the refusals apart by their exact text, so a changed wording in PrivateFolder must be
// changed here too. A refusal with another text, or none, counts as notPrivate; an error of
// another operation becomes notCreated with the system's text.
Refusal refusalOf(const SystemError& error) {
    if (error.operation() != "refuse") return Refusal::notCreated(errorText(error.code()));
    const std::string reason = error.message().value_or("");
    if (reason == "is a link") return Refusal(Refusal::Kind::isALink);
    if (reason == "is not a folder") return Refusal(Refusal::Kind::notAFolder);
    if (reason == "belongs to another account") return Refusal(Refusal::Kind::notOwned);
    return Refusal(Refusal::Kind::notPrivate);
}

enum class Knock { listening, refused, other };

Knock knock(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Linux's sun_path holds 108 bytes, so a path of up to 107 bytes and its terminating zero fit.
    if (path.size() >= sizeof address.sun_path) return Knock::other;
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return Knock::other;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return Knock::listening;
    }
    // The socket does not block, so a live master with a full queue gives EAGAIN, which counts as
    // other and keeps its socket from being taken as stale.
    return errno == ECONNREFUSED ? Knock::refused : Knock::other;
}

}  // namespace

Refusal::Refusal(Kind kind, std::string reason)
    : kind_(kind), reason_(std::move(reason)), description_(descriptionOf(kind_, reason_)) {}

fs::path standard() {
    const fs::path preferred = PrivateFolder::runtimeDirectory();
    // ssh names each socket by a 40-digit hash (%C) and binds it first under that name followed
    // by "." and 16 random characters; the whole must fit a socket address's 107 bytes.
    constexpr std::size_t socketName = 1 + 40 + 17;
    // The comparison leaves room for the terminating zero: with 58 bytes for the socket name, a
    // folder of 49 bytes gives 107 and fits, and one of 50 gives 108 and does not.
    if (FilePathText::trimmed(preferred.string()).size() + socketName < sizeof(sockaddr_un::sun_path)) return preferred;
    return PrivateFolder::sharedDirectory();
}

void prepare(const fs::path& folder) {
    try {
        PrivateFolder::prepare(folder);
    } catch (const SystemError& error) {
        throw refusalOf(error);
    }
}

bool removeStaleSocket(const std::string& path, const fs::path& folder) {
    const std::string parent = FilePathText::trimmed(fs::path(path).parent_path().string());
    // Compares texts without resolving links, so a socket in a subfolder or under another spelling
    // of the folder is left alone.
    if (parent.empty() || parent != FilePathText::trimmed(folder.string())) return false;
    struct stat status {};
    // lstat() does not follow links, so a link to a socket fails the type test.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid()) {
        return false;
    }
    if (knock(path) != Knock::refused) return false;
    // A master that is just starting may not listen yet: only a second refusal shows it is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (knock(path) != Knock::refused) return false;
    if (::unlink(path.c_str()) != 0) return false;
    Log::remote.notice("removed a control socket nobody listened on");
    return true;
}

}  // namespace kestrow::ControlDirectory
