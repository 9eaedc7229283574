/*
 * Tries a throwaway non-blocking connection to the Unix socket and reads the answer from the
 * result or errno.
 */
#include "KestrowCore/System/SocketListens.h"

#include "KestrowBase/FileDescriptor.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestrow {

bool socketListens(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // A path that exactly fills sun_path is refused too, because the copy below includes the
    // terminating NUL.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) {
        return false;
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // Read straight after connect, before another call can change errno.
    return errno == EAGAIN || errno == EINPROGRESS;
}

}  // namespace kestrow
