/*
 * Writes synthetic session files for two agents as JSON lines, and builds the paths where such
 * files belong. Both writers derive a turn's time and answer text from seed + turn, through
 * isoTime and filler, so equal arguments give equal bytes without a clock or random source. The
 * path functions only compute names; the caller creates the folders, picks the session id and
 * passes it to the writer. For an id that matches the file's name, use the same uuidOf value in
 * both places.
 */
#pragma once

#include "KestrowBase/Json.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// Generated agents' files of a known shape: Claude Code transcripts and Codex rollouts of a given
// number of turns (a prompt and an answer each), every byte a function of the arguments. The
// indexer's benchmark makes its large home of them, and the store's equivalence test a small one.
namespace kestrow::testing::corpus {

// A never-ending filler text, deterministic, that JSON leaves as it is.
inline std::string filler(std::size_t length, int seed) {
    static const std::string words =
        "the parser reads each line and keeps its cursor so that the next pass starts where this one ended ";
    std::string text;
    text.reserve(length);
    // The seed picks where in the 98-byte sentence the text begins, and later passes start at 0.
    // filler(5, 4) skips "the " and gives "parse"; seed 100 starts at 2. The last append is cut so
    // that the result has exactly length bytes.
    for (std::size_t at = static_cast<std::size_t>(seed) % words.size(); text.size() < length; at = 0) {
        text.append(words, at, std::min(words.size() - at, length - text.size()));
    }
    return text;
}

// 36 characters and the closing null fill the buffer exactly. The agent number in front keeps two
// agents' ids apart for the same session number: uuidOf(2, 31) is
// "00000002-0000-4000-8000-00000000001f".
inline std::string uuidOf(int agent, int number) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", agent, number);
    return text;
}

// Counts minutes from the start of January 1st: 1500 is a day and an hour, so 2025-01-02T01:00.
// The day wraps after 28, so minute 40320 gives the same time as minute 0 and order holds only
// within that span. Expects a minute of zero or more.
inline std::string isoTime(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "2025-01-%02dT%02d:%02d:00.000Z", 1 + (minute / 1440) % 28, (minute / 60) % 24,
                  minute % 60);
    return text;
}

struct Shape {
    int turns = 40;
    std::size_t answerLength = 4700;  // bytes of an answer's text
};

// Each turn adds two lines, the prompt and its answer, with the same timestamp; the default shape
// makes 80 lines and zero turns an empty file. An existing file is replaced, and its folder must
// already be there. The id in the prompt text makes prompts differ between sessions.
inline void writeClaudeTranscript(const std::filesystem::path& file, const std::string& id,
                                  const std::filesystem::path& project, int seed, Shape shape = {}) {
    std::ofstream out(file, std::ios::binary);
    for (int turn = 0; turn < shape.turns; ++turn) {
        const std::string time = isoTime(seed + turn);
        out << json::compactText(Json{{"type", "user"},
                                      {"cwd", project.string()},
                                      {"sessionId", id},
                                      {"gitBranch", "main"},
                                      {"message", {{"role", "user"}, {"content", "Prompt " + std::to_string(turn) + " of " + id}}},
                                      {"timestamp", time}})
            << '\n'
            << json::compactText(Json{{"type", "assistant"},
                                      {"sessionId", id},
                                      {"message",
                                       {{"role", "assistant"},
                                        {"content", Json::array({{{"type", "text"}, {"text", filler(shape.answerLength, seed + turn)}}})}}},
                                      {"timestamp", time}})
            << '\n';
    }
}

// Unlike the Claude transcript, the id and working folder stand once, in a first line that is
// written even for zero turns. It shares its time with turn 0, so the default shape gives 81
// lines.
inline void writeCodexRollout(const std::filesystem::path& file, const std::string& id,
                              const std::filesystem::path& project, int seed, Shape shape = {}) {
    std::ofstream out(file, std::ios::binary);
    out << json::compactText(Json{{"timestamp", isoTime(seed)},
                                  {"type", "session_meta"},
                                  {"payload",
                                   {{"id", id}, {"timestamp", isoTime(seed)}, {"cwd", project.string()},
                                    {"cli_version", "0.40.0"}, {"source", "cli"}}}})
        << '\n';
    for (int turn = 0; turn < shape.turns; ++turn) {
        const std::string time = isoTime(seed + turn);
        const std::string prompt = "Prompt " + std::to_string(turn) + " of " + id;
        out << json::compactText(Json{{"timestamp", time},
                                      {"type", "event_msg"},
                                      {"payload", {{"type", "user_message"}, {"message", prompt}}}})
            << '\n'
            << json::compactText(Json{{"timestamp", time},
                                      {"type", "response_item"},
                                      {"payload",
                                       {{"type", "message"},
                                        {"role", "assistant"},
                                        {"content", Json::array({{{"type", "output_text"},
                                                                  {"text", filler(shape.answerLength, seed + turn)}}})}}}})
            << '\n';
    }
}

// Where each agent keeps a numbered session's file under `home`, as the benchmark lays them out.
inline std::filesystem::path claudeTranscriptPath(const std::filesystem::path& home, int number, int projectCount) {
    // Sessions are dealt to the projects in turn: number 7 of 3 projects lands in
    // "-work-project-1". projectCount must not be zero.
    return home / ".claude" / "projects" / ("-work-project-" + std::to_string(number % projectCount)) /
           (uuidOf(1, number) + ".jsonl");
}

// The folder and the file name use the same day, which runs from 1 to 28 and then repeats: number
// 30 goes to day 03. This day comes from the number alone, independent of the seed that sets the
// times inside the file.
inline std::filesystem::path codexRolloutPath(const std::filesystem::path& home, int number) {
    const int day = 1 + number % 28;
    char dayFolder[8];
    std::snprintf(dayFolder, sizeof dayFolder, "%02d", day);
    char name[96];
    std::snprintf(name, sizeof name, "rollout-2025-01-%02dT10-00-00-%s.jsonl", day, uuidOf(2, number).c_str());
    return home / ".codex" / "sessions" / "2025" / "01" / dayFolder / name;
}

}  // namespace kestrow::testing::corpus
