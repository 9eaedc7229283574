#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The shell script that stops a process on a machine only while the machine itself proves, in
// the same shell run, that the process id still has the start that was seen. It prints one word.
namespace kestrow::ExternalStopScript {

// The evidence that the process is still the one that was seen.
struct Proof {
    // Field 22 of the Linux file "stat" of the process: its start in clock ticks since boot.
    struct Ticks {
        std::uint64_t value = 0;
        bool operator==(const Ticks&) const = default;
    };
    // Its start as `ps -o lstart=` prints it in UTC and the C locale, runs of spaces collapsed
    // (the form startText writes).
    struct Lstart {
        std::string text{};
        bool operator==(const Lstart&) const = default;
    };

    std::variant<Ticks, Lstart> value;

    static Proof ticks(std::uint64_t value) { return {Ticks{value}}; }
    static Proof lstart(std::string text) { return {Lstart{std::move(text)}}; }

    bool operator==(const Proof&) const = default;
};

// The script's verdict.
enum class Answer { sent, still, gone, another, refused, unreadable };
// The case name.
std::string_view toString(Answer answer);

// The start time in the form of the lstart proof: "EEE MMM d HH:mm:ss yyyy" in UTC with English
// names, the day without a leading zero ("Mon Jan 5 09:03:04 2026").
std::string startText(Date start);

// The script for the process: with `signal`, it hangs the process up once the proof holds
// ("sent" or "refused"); without, it only answers "still". Either way "gone" when there is no
// such process, "another" when its start differs, "unknown" when its start cannot be read.
// `procRoot` is where the process file system is mounted ("/proc").
RemoteScript script(std::int32_t pid, const Proof& proof, std::string_view procRoot, bool signal);

// The output as one word, trimmed of white space; anything else (several words, "unknown",
// nothing at all) is unreadable.
Answer answer(const Bytes& output);

}  // namespace kestrow::ExternalStopScript
