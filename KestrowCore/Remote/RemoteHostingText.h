#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pieces every hosting script and reader shares.
namespace kestrow::remotehosting {

// How a launch script ends early: its failure is told by its records, never by its status.
inline const std::string quit = "printf 'end\\n'; exit 0";

// A process's start: start ticks after boot where /proc is, else ps's lstart in UTC with "_"
// between its words; nothing for a process that cannot be read.
inline const std::string startFunction = "ks_start() {\n"
                                  "  ks_ss=''\n"
                                  "  if [ -r \"/proc/$1/stat\" ]; then\n"
                                  "    { IFS= read -r ks_ss < \"/proc/$1/stat\"; } 2>/dev/null\n"
                                  "    [ -n \"$ks_ss\" ] || return 0\n"
                                  "    set -- ${ks_ss##*\") \"}\n"
                                  "    printf '%s' \"${20}\"\n"
                                  "  else\n"
                                  "    ks_ss=$(TZ=UTC LC_ALL=C ps -o lstart= -p \"$1\" 2>/dev/null)\n"
                                  "    [ -n \"$ks_ss\" ] || return 0\n"
                                  "    set -- $ks_ss\n"
                                  "    printf '%s_%s_%s_%s_%s' \"$1\" \"$2\" \"$3\" \"$4\" \"$5\"\n"
                                  "  fi\n"
                                  "}";

// A whole decimal 32-bit signed number, nothing before or after it.
inline std::optional<std::int32_t> int32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

}  // namespace kestrow::remotehosting
