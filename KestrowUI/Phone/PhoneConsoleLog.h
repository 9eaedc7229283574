#pragma once

#include "KestrowBase/Time.h"
#include "KestrowBase/Uuid.h"

#include <string>

namespace kestrow::PhoneConsoleLog {

// One thing done from the Claude app through the console, for the person at the desk.
struct Entry {
    Uuid id;
    Date at;
    // One line.
    std::string text;
    bool operator==(const Entry&) const = default;
};

}  // namespace kestrow::PhoneConsoleLog
