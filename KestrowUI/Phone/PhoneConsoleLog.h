#pragma once

#include "KestrowBase/Time.h"
#include "KestrowBase/Uuid.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kestrow {
class UserDefaults;
}

namespace kestrow::PhoneConsoleLog {

inline constexpr const char* key = "PhoneConsole.Log";
inline constexpr const char* startedAnewKey = "PhoneConsole.StartedAnew";
inline constexpr std::size_t limit = 20;

// One thing done from the Claude app through the console, for the person at the desk.
struct Entry {
    Uuid id;
    Date at;
    // One line.
    std::string text;
    bool operator==(const Entry&) const = default;
};

// The entries with a new one at the head, the newest `limit` kept.
std::vector<Entry> adding(const std::string& text, Date at, const std::vector<Entry>& entries);
// Stored newest first as one JSON array: "id" (upper-case text), "at" (seconds since 2001),
// "text". An entry missing any of them makes the whole stored list unreadable: empty.
std::vector<Entry> read(const UserDefaults* defaults);
void write(const std::vector<Entry>& entries, UserDefaults* defaults);

}  // namespace kestrow::PhoneConsoleLog
