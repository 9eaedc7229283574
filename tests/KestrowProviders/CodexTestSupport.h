/*
 * Builds the input that Codex tests read: JSONL lines as strings, and a temporary home folder to
 * hold them. The line builders all end in a line feed, so their results can be joined into a
 * file's contents or appended to a rollout one after another. CodexHome writes those contents into
 * day folders under its root and makes providers that share its instrumented file system, manual
 * clock and mock runner. The clock and the default timestamps sit at or near 10:00 UTC on
 * 2025-01-15, so they do not depend on when the tests run.
 */
#pragma once

#include "tests/support/ManualWallClock.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Codex/CodexRecords.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow::testing::codex {

namespace fs = std::filesystem;


inline Date at(double secondsSince1970) { return dateFromSecondsSince1970(secondsSince1970); }
// The text must be a date that CodexDates can parse, because the result is dereferenced without a
// check.
inline Date iso(const char* text) { return *CodexDates::date(text); }

// Sets a file's modification time.
inline void touch(const fs::path& path, Date modified) {
    // The date is cast to nanoseconds before it is split, whatever the clock's own tick is: 1.5 s
    // after 1970 gives tv_sec 1 and tv_nsec 500000000.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = sinceEpoch / 1'000'000'000;
    times[0].tv_nsec = sinceEpoch % 1'000'000'000;
    // utimensat takes the access time first and the modification time second; both get the same
    // value here.
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed for " + path.string());
}

// Adds the text exactly as given, with no line feed of its own, so a test can leave a line
// unfinished and complete it with a later call. A file that does not exist is created.
inline void append(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A short write counts as a failure too, since a test would otherwise go on with half a line
    // it did not ask for.
    if (written != static_cast<ssize_t>(text.size())) throw std::runtime_error("cannot append to " + path.string());
}

// Rollout lines as Codex writes them: {"timestamp":…,"type":…,"payload":…}.
inline std::string line(const std::string& type, const Json& payload, std::optional<std::string> timestamp = std::nullopt) {
    Json record = {{"type", type}, {"payload", payload}};
    // Without a timestamp the key is absent from the record, not null, which lets tests cover
    // undated lines.
    if (timestamp) record["timestamp"] = *timestamp;
    return record.dump() + "\n";
}

inline std::string sessionMeta(const std::string& id, const Json& extra = Json::object(),
                               const std::string& timestamp = "2025-01-15T10:00:00.000Z") {
    Json payload = {{"id", id}, {"cwd", "/home/person/project"}, {"cli_version", "0.40.0"}, {"source", "cli"},
                    {"timestamp", timestamp}};
    // Extra fields go in after the defaults and replace those of the same name: passing a source
    // object takes the place of "cli".
    for (const auto& [key, value] : extra.items()) payload[key] = value;
    return line("session_meta", payload, timestamp);
}

// The kind is written into the fields last, so it wins over a "type" passed among them.
inline std::string event(const std::string& kind, const std::string& timestamp, Json fields = Json::object()) {
    fields["type"] = kind;
    return line("event_msg", fields, timestamp);
}

inline std::string userMessage(const std::string& text, const std::string& timestamp) {
    return event("user_message", timestamp, {{"message", text}});
}

inline std::string responseItem(Json payload, const std::string& timestamp = "2025-01-15T10:00:05Z") {
    return line("response_item", payload, timestamp);
}

inline std::string message(const std::string& role, const std::string& text, const std::string& timestamp = "2025-01-15T10:00:05Z") {
    // The type of the content part depends on the role: "user" gives input_text, and any other
    // role gives output_text.
    const std::string kind = role == "user" ? "input_text" : "output_text";
    return responseItem({{"type", "message"}, {"role", role}, {"content", Json::array({{{"type", kind}, {"text", text}}})}},
                        timestamp);
}

// Null rate limits or info leave their key out of the payload, so a test can build a token count
// that carries just one of the two, or neither.
inline std::string tokenCount(const Json& rateLimits, const std::string& timestamp, const Json& info = nullptr) {
    Json payload = {{"type", "token_count"}};
    if (!rateLimits.is_null()) payload["rate_limits"] = rateLimits;
    if (!info.is_null()) payload["info"] = info;
    return line("event_msg", payload, timestamp);
}

// The windows are 300 minutes (5 hours) and 10080 minutes (7 days). Against the clock of CodexHome
// at 10:00 UTC, the primary one resets two hours later, at 12:00, and the secondary one at
// midnight on 2025-01-20.
inline Json limits(double primaryUsed, double secondaryUsed, const std::string& plan = "plus") {
    return {{"limit_id", "codex"},
            {"primary", {{"used_percent", primaryUsed}, {"window_minutes", 300}, {"resets_at", 1736942400}}},
            {"secondary", {{"used_percent", secondaryUsed}, {"window_minutes", 10080}, {"resets_at", 1737331200}}},
            {"plan_type", plan}};
}

// Thread ids that sort in the order of their number.
inline std::string threadID(int number) {
    // The id takes 36 characters and a terminator, which fits in 40. Padding the number to twelve
    // digits makes text order match number order: 2 sorts before 10. This holds for numbers that
    // are not negative.
    char text[40];
    std::snprintf(text, sizeof text, "0194a1b2-c3d4-7e5f-8a9b-%012d", number);
    return text;
}

inline std::string rolloutName(const std::string& id, const std::string& stamp = "2025-01-15T10-00-00") {
    return "rollout-" + stamp + "-" + id + ".jsonl";
}

// A Codex home in a temp folder ("CODEX_HOME"), and a provider that reads it through a file
// system whose failures the test switches.
struct CodexHome {
    TempDir temp{"codex-home"};
    // Members are initialised in the order they are declared: root needs temp, and environment
    // further down needs root, so these must not be reordered.
    fs::path root = temp.makeFolder("codex");
    std::shared_ptr<InstrumentedFileSystem> fileSystem = std::make_shared<InstrumentedFileSystem>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>(at(1'736'935'200));  // 2025-01-15 10:00 UTC
    std::shared_ptr<::testing::NiceMock<FakeCommandRunner>> runner =
        std::make_shared<::testing::NiceMock<FakeCommandRunner>>();
    std::shared_ptr<const ProcessInspecting> inspector = std::make_shared<SystemProcessInspector>();
    // The PATH names a folder that should not exist, so a lookup through it finds no installed
    // program.
    Command::Environment environment{{"CODEX_HOME", root.string()}, {"PATH", "/nonexistent"}};

    ProviderContext context(ProcessDomain domain = ProcessDomain::thisComputer()) const {
        return ProviderContext(environment, temp.path() / "person", std::nullopt, fileSystem, nullptr, runner,
                               inspector, clock, std::move(domain));
    }
    // Each call builds a new provider, but on the same file system, clock and runner, so a test
    // can start afresh with a provider while keeping the files and switched failures.
    CodexProvider provider() const { return CodexProvider(context()); }

    fs::path dayFolder(const std::string& day = "2025/01/15") const { return root / "sessions" / day; }

    // Writes a rollout of that thread and gives it the modification time.
    fs::path rollout(const std::string& id, const std::string& contents, Date modified,
                     const std::string& day = "2025/01/15") const {
        fs::create_directories(dayFolder(day));
        const fs::path path = dayFolder(day) / rolloutName(id);
        // The temp folder takes paths relative to itself, so the absolute path is turned back into
        // one.
        temp.write(fs::relative(path, temp.path()), contents);
        // This has to follow the write, which would set the modification time to the present.
        touch(path, modified);
        return path;
    }

    fs::path index(const std::string& contents) const { return temp.write("codex/session_index.jsonl", contents); }

    // The committed Codex home of the fixtures, copied in.
    void copyFixtures() const {
        // Files with the same name are overwritten, while others already in the root stay.
        fs::copy(fixturesDirectory() / "codex/root", root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
};

// The fixture rollout holding every kind of line, and the sub-agent's one.
inline constexpr const char* fixtureThread = "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* fixtureSubagentThread = "0194a1b2-c3d4-7e5f-8a9b-5e6f7a8b9c0d";

inline std::string indexLine(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"thread_name", name}, {"updated_at", "2025-01-15T10:00:00Z"}}.dump() + "\n";
}

}  // namespace kestrow::testing::codex
