#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/UsageWeek.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What an update check sends about this copy: a few facts with every check, and, only while
// the person shares usage details, the week's counts with the month of installation and whether
// the phone console is on. Each parameter has the text sent and the words shown for it.
struct UsageReport {
    enum class Purpose { updateCheck, preview };
    enum class Architecture { arm64, x86_64 };

    struct Parameter {
        std::string key;
        std::string value;
        std::string displayKey;
        std::string displayValue;
        bool operator==(const Parameter&) const = default;
    };

    struct Inputs {
        int osMajor = 0;
        Architecture architecture = Architecture::x86_64;
        bool firstCheck = false;
        bool sharing = false;
        bool checksAutomatically = false;
        UsageWeek week{Date{}};
        std::string installMonth;
        bool phoneConsoleOn = false;
        Date now{};
    };

    std::vector<Parameter> everyCheck;
    // None when the report carries no counts: whenever the person does not share.
    std::optional<std::vector<Parameter>> weekly;

    // Every parameter to send, the every-check ones first.
    std::vector<Parameter> parameters() const;

    // The preview shows the same parameters the check would send.
    static UsageReport make(const Inputs& inputs, Purpose purpose);

    bool operator==(const UsageReport&) const = default;
};

// The system facts every check carries; read once per run.
struct UsageSystem {
    int osMajor = 0;
    UsageReport::Architecture architecture = UsageReport::Architecture::x86_64;
    bool operator==(const UsageSystem&) const = default;

    // The system's major version (VERSION_ID in /etc/os-release, else the kernel's) and the
    // processor of this computer (uname). Reads a file: call it off the main thread.
    static UsageSystem current();
    // The same from an os-release text and uname's release and machine.
    static UsageSystem of(const std::string& osRelease, const std::string& release, const std::string& machine);
};

}  // namespace kestrow
