/*
 * Builds the parameters of a usage report, each with a name, the value sent, and a label and text
 * for showing it to a person. make() fills the set that goes with every check and adds the weekly
 * set only when sharing is on; parameters() joins the two in that order. UsageSystem works out the
 * system's major version and architecture.
 */
#include "KestrowModel/UsageReport.h"

#include "KestrowBase/WholeFile.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace kestrow {

namespace {

std::string yesNo(bool on) { return on ? "1" : "0"; }
std::string shownYesNo(bool on) { return on ? "Yes" : "No"; }

std::string architectureText(UsageReport::Architecture architecture) {
    return architecture == UsageReport::Architecture::arm64 ? "arm64" : "x86_64";
}

// The week's start as a day in UTC, "2026-12-14": the report names no time of day.
std::string dayOf(Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // "2026-12-14" takes 10 characters and a terminator, so 16 bytes hold it.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// Whole seconds since the epoch, as decimal text: the same start gives the same mark each time.
std::string weekID(Date start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count());
}

}  // namespace

std::vector<UsageReport::Parameter> UsageReport::parameters() const {
    std::vector<Parameter> all = everyCheck;
    if (weekly) all.insert(all.end(), weekly->begin(), weekly->end());
    return all;
}

UsageReport UsageReport::make(const Inputs& inputs, Purpose) {
    UsageReport report;
    const std::string os = std::to_string(inputs.osMajor);
    report.everyCheck = {
        {"osVersion", os, "Operating system", "Linux " + os},
        {"cpuArch", architectureText(inputs.architecture), "Processor",
         inputs.architecture == UsageReport::Architecture::arm64 ? "64-bit ARM" : "x86-64"},
        {"firstCheck", yesNo(inputs.firstCheck), "First check of this installation", shownYesNo(inputs.firstCheck)},
        {"autoChecks", yesNo(inputs.checksAutomatically), "Checks automatically", shownYesNo(inputs.checksAutomatically)},
    };
    // Without sharing, `weekly` stays unset and parameters() returns the first set alone.
    if (!inputs.sharing) return report;
    std::vector<Parameter> weekly{
        {"installMonth", inputs.installMonth, "Installed in", inputs.installMonth},
        {"phoneConsole", yesNo(inputs.phoneConsoleOn), "Claude app console", inputs.phoneConsoleOn ? "On" : "Off"},
        {"weekStart", dayOf(inputs.week.start), "Week from", dayOf(inputs.week.start)},
        // A week sent again after a check whose answer never came keeps its start: the server
        // tells a resend of a week it already has by this.
        {"weekId", weekID(inputs.week.start), "Week’s mark", weekID(inputs.week.start)},
    };
    for (const auto& [event, count] : inputs.week.counts) {
        // The prefix keeps event names apart from the fixed names above: an event "x" counted 3
        // times is sent as "count.x" with "3".
        weekly.push_back({"count." + event, std::to_string(count), event, std::to_string(count)});
    }
    report.weekly = std::move(weekly);
    return report;
}

UsageSystem UsageSystem::of(const std::string& osRelease, const std::string& release, const std::string& machine) {
    UsageSystem system;
    // The release's leading number is the starting value: "6.8.0" gives 6, and a VERSION_ID of
    // "24.04" then replaces it with 24.
    system.osMajor = std::atoi(release.c_str());
    std::istringstream lines(osRelease);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string value = line.substr(std::string_view("VERSION_ID=").size());
        // Only an opening quote has to go, because atoi stops at the first character after the
        // digits.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.erase(0, 1);
        // A value that does not start with a digit would read as 0, so it is passed over and the
        // earlier number stays. The cast is needed because isdigit is undefined for negative char
        // values.
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value.front()))) system.osMajor = std::atoi(value.c_str());
    }
    if (machine == "aarch64" || machine == "arm64") system.architecture = UsageReport::Architecture::arm64;
    return system;
}

UsageSystem UsageSystem::current() {
    utsname names{};
    if (uname(&names) != 0) return {};
    // When the file cannot be had, the empty text holds no VERSION_ID line and the kernel release
    // decides the number.
    return of(wholeFile("/etc/os-release").value_or(""), names.release, names.machine);
}

}  // namespace kestrow
