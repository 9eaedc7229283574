#include "KestrowModel/RemoteScript.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace kestrow {

std::string RemoteScript::text() const {
    std::string script = "{\nprintf '%s\\n' " + RemoteQuoting::singleQuoted(startMark) + "\n" + body;
    if (body.empty() || body.back() != '\n') script += "\n";
    script += "} </dev/null\n";
    return script;
}

std::optional<Bytes> RemoteScript::output(const Bytes& printed, std::string_view startMark) {
    std::string line(startMark);
    line += '\n';
    const auto found = std::search(printed.begin(), printed.end(), line.begin(), line.end());
    if (found == printed.end()) return std::nullopt;
    return Bytes(found + static_cast<std::ptrdiff_t>(line.size()), printed.end());
}

namespace RemoteToken {

std::string make(std::string_view prefix) {
    std::uint64_t numbers[2] = {0, 0};
    auto* buffer = reinterpret_cast<unsigned char*>(numbers);
    std::size_t filled = 0;
    while (filled < sizeof numbers) {
        const ssize_t got = getrandom(buffer + filled, sizeof numbers - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "remote token: getrandom failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(numbers[0]),
                  static_cast<unsigned long long>(numbers[1]));
    return std::string(prefix) + digits;
}

}  // namespace RemoteToken

namespace RemoteQuoting {

std::string singleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

}  // namespace RemoteQuoting

}  // namespace kestrow
