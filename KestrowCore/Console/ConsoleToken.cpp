/*
 * Fills a fixed-size array with random bytes from the kernel and returns it as hexadecimal text.
 */
#include "KestrowCore/Console/ConsoleToken.h"

#include "KestrowBase/Bytes.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/Tunables/ConsoleTokenTunables.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace kestrow::ConsoleToken {

std::string make() {
    std::array<std::uint8_t, ConsoleTokenTunables::byteCount> bytes{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `filled` until no byte is left at its initial zero fill.
    while (filled < bytes.size()) {
        ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("getrandom", {}, errno);
        }
        filled += static_cast<std::size_t>(count);
    }
    return hexText(bytes);
}

}  // namespace kestrow::ConsoleToken
