#include "KestrowCore/Launching/ExternalStopScript.h"

#include "KestrowBase/Text.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace kestrow::ExternalStopScript {

namespace {

// Everything up to the last ") " of the stat line is dropped, so that the command name cannot
// shift the fields whatever spaces or parentheses it holds; the first field left is field 3, so
// the twentieth is field 22.
constexpr std::string_view ticksCheck =
    "ks_s=''\n"
    "{ IFS= read -r ks_s < \"$ks_proc/$ks_p/stat\"; } 2>/dev/null\n"
    "if [ -z \"$ks_s\" ]; then\n"
    "  if [ -e \"$ks_proc/$ks_p\" ]; then echo unknown; else echo gone; fi\n"
    "  exit 0\n"
    "fi\n"
    "set -- ${ks_s##*\") \"}\n"
    "[ \"${20:-}\" = ";

// When ps prints nothing, a zero signal tells a missing process from one that may not be
// signalled. Splitting into words and joining them again collapses the spaces ps puts before a
// one-digit day.
constexpr std::string_view lstartCheck =
    "ks_s=$(TZ=UTC LC_ALL=C ps -o lstart= -p \"$ks_p\" 2>/dev/null)\n"
    "if [ -z \"$ks_s\" ]; then\n"
    "  if kill -s 0 \"$ks_p\" 2>/dev/null; then echo unknown; exit 0; fi\n"
    "  case $(LC_ALL=C kill -s 0 \"$ks_p\" 2>&1) in\n"
    "    *'o such process'*) echo gone ;;\n"
    "    *) echo unknown ;;\n"
    "  esac\n"
    "  exit 0\n"
    "fi\n"
    "set -- $ks_s\n"
    "[ \"$*\" = ";

constexpr std::string_view signalLine =
    "if kill -s HUP \"$ks_p\" 2>/dev/null; then echo sent; else echo refused; fi";

std::string proofPart(const Proof& proof) {
    if (const auto* ticks = std::get_if<Proof::Ticks>(&proof.value)) {
        return std::string(ticksCheck) + RemoteQuoting::singleQuoted(std::to_string(ticks->value));
    }
    return std::string(lstartCheck) + RemoteQuoting::singleQuoted(std::get<Proof::Lstart>(proof.value).text);
}

}  // namespace

std::string_view toString(Answer answer) {
    switch (answer) {
        case Answer::sent: return "sent";
        case Answer::still: return "still";
        case Answer::gone: return "gone";
        case Answer::another: return "another";
        case Answer::refused: return "refused";
        case Answer::unreadable: return "unreadable";
    }
    return "unreadable";
}

std::string startText(Date start) {
    using namespace std::chrono;
    static constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = floor<std::chrono::seconds>(start);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %u %02d:%02d:%02d %d", weekdays[weekday{day}.c_encoding()],
                  months[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(date.year()));
    return text;
}

RemoteScript script(std::int32_t pid, const Proof& proof, std::string_view procRoot, bool signal) {
    std::string body = "ks_p=" + std::to_string(pid) + "\n";
    body += "ks_proc=" + RemoteQuoting::singleQuoted(procRoot) + "\n";
    body += proofPart(proof) + " ] || { echo another; exit 0; }\n";
    body += signal ? std::string(signalLine) : std::string("echo still");
    return RemoteScript::make(std::move(body), RemoteToken::make("KESTROW_"));
}

Answer answer(const Bytes& output) {
    const std::string word = text::trimmed(text::validUtf8(viewOf(output)));
    for (Answer candidate : {Answer::sent, Answer::still, Answer::gone, Answer::another, Answer::refused}) {
        if (word == toString(candidate)) return candidate;
    }
    return Answer::unreadable;
}

}  // namespace kestrow::ExternalStopScript
