#pragma once

// Drives the transcript readers' held prompts the way a fuzzer shapes them: many Claude Code
// transcripts of prompts of random sizes, read in turns from their cursors on a small allowance
// the readers share, as the first indexing reads them. Shared by the fuzz target and the tests
// that replay what it found, so a saved input means the same run in both.
//
// Input layout: byte 1 gives the allowance (16 KiB times 1 + b % 16), byte 2 the transcripts
// (1 + b % 8); then three bytes a prompt, dealt to the transcripts in turn: its size (high byte
// first; with the top bit set, 64 bytes for each of the other 15 bits, up to 2 MiB, else as many
// bytes as they say) and the character it is filled with (ASCII, two, three or four bytes of
// UTF-8, so that a cut may fall inside one). The prompts stop at 4 MiB in all.
//
// Each turn reads every transcript that is not finished once from its cursor, and the turn's
// chunks are let go when it ends (the store has written them). Every prompt must arrive once, in
// order, its text and searched form cut to what the store keeps of them at a character's edge;
// each read must make progress, and once the chunks are gone nothing may be left held.

#include "KestrowBase/Utf8Prefix.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "KestrowProviders/Kit/LongLineBudget.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <fmt/format.h>

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::fuzzing {

struct HeldPromptsFuzzCase {
    std::size_t allowance = 0;
    // Each transcript's prompts, in order.
    std::vector<std::vector<std::string>> transcripts;
};

inline HeldPromptsFuzzCase heldPromptsFuzzCase(std::span<const std::uint8_t> data) {
    HeldPromptsFuzzCase result;
    if (data.size() < 2) return result;
    result.allowance = 16 * 1024 * (1 + data[0] % 16);
    result.transcripts.resize(1 + data[1] % 8);
    static constexpr std::string_view fills[] = {"x", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
    std::size_t total = 0;
    for (std::size_t at = 2, index = 0; at + 3 <= data.size() && total < 4 * 1024 * 1024; at += 3, ++index) {
        const std::size_t bits = static_cast<std::size_t>(data[at] & 0x7f) << 8 | data[at + 1];
        const std::size_t size = (data[at] & 0x80) != 0 ? bits * 64 : bits;
        const std::string_view fill = fills[data[at + 2] % std::size(fills)];
        const std::size_t transcript = index % result.transcripts.size();
        std::string prompt = fmt::format("{} {} ", transcript, result.transcripts[transcript].size());
        while (prompt.size() + fill.size() <= size) prompt += fill;
        total += prompt.size();
        result.transcripts[transcript].push_back(std::move(prompt));
    }
    return result;
}

namespace detail {

class FixedWallClock final : public WallClock {
public:
    Date now() const override { return Date(std::chrono::milliseconds(1738400000000LL)); }
};

// A folder of the process's own for the transcripts, made once, used by every run and removed
// when the process ends.
inline const std::filesystem::path& heldPromptsFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-held-prompts-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the transcripts");
            path = pattern;
            std::filesystem::create_directories(path / "projects" / "-work-project");
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline std::string heldPromptsSessionID(std::size_t index) {
    return fmt::format("{:08x}-0000-4000-8000-{:012x}", index, index * 7919);
}

// One user prompt line of a transcript, its text as JSON escapes nothing in it.
inline std::string heldPromptLine(const std::string& id, const std::string& prompt) {
    return fmt::format(R"({{"type":"user","cwd":"/work/project","sessionId":"{}","timestamp":"2025-02-01T10:00:00.000Z",)"
                       R"("message":{{"role":"user","content":"{}"}}}})"
                       "\n",
                       id, prompt);
}

}  // namespace detail

// Runs one case; the empty text when every property held, else what broke first.
inline std::string runHeldPromptsFuzzCase(const HeldPromptsFuzzCase& input) {
    using namespace detail;
    if (input.transcripts.empty()) return {};
    const std::filesystem::path& root = heldPromptsFolder();
    const auto fileSystem = std::make_shared<SystemFileSystem>();
    const ProviderContext context({{"CLAUDE_CONFIG_DIR", root.string()}}, root.parent_path(), std::nullopt, fileSystem, nullptr,
                                  nullptr, nullptr, std::make_shared<FixedWallClock>(), ProcessDomain::thisComputer());
    std::vector<ClaudeTranscriptFile> files;
    std::size_t lines = 0;
    for (std::size_t index = 0; index < input.transcripts.size(); ++index) {
        const std::string id = heldPromptsSessionID(index);
        const auto path = root / "projects" / "-work-project" / (id + ".jsonl");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (const auto& prompt : input.transcripts[index]) out << heldPromptLine(id, prompt);
        }
        lines += input.transcripts[index].size();
        const auto metadata = fileSystem->metadata(path);
        if (!metadata) return fmt::format("transcript {} was not written", index);
        files.push_back({.url = path, .modifiedAt = metadata->modified, .size = metadata->size, .inode = metadata->inode});
    }

    LongLineBudget allowance(input.allowance);
    const ClaudeTranscriptReader reader(context, allowance);
    std::vector<std::optional<IngestCursor>> cursors(files.size());
    std::vector<bool> finished(files.size(), false);
    std::vector<std::vector<UserQuery>> read(files.size());
    // Every read but the last of a file reads at least one line, so this many turns read all.
    for (std::size_t turn = 0; turn <= lines + 1; ++turn) {
        std::vector<QueryChunk> written;
        bool anyRead = false;
        for (std::size_t index = 0; index < files.size(); ++index) {
            if (finished[index]) continue;
            anyRead = true;
            auto next = reader.readTranscript(files[index], cursors[index]);
            if (!next) return fmt::format("transcript {} could not be read in turn {}", index, turn);
            const std::uint64_t before = cursors[index] ? cursors[index]->offset : 0;
            if (next->isUnfinished && next->chunk.cursor.offset <= before) {
                return fmt::format("transcript {} read nothing in turn {} and is unfinished", index, turn);
            }
            for (auto& [key, queries] : next->chunk.queries) {
                for (auto& query : queries) read[index].push_back(std::move(query));
            }
            cursors[index] = next->chunk.cursor;
            finished[index] = !next->isUnfinished;
            written.push_back(std::move(next->chunk));
        }
        written.clear();
        if (!anyRead) break;
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (!finished[index]) return fmt::format("transcript {} was never read to its end", index);
        const auto& prompts = input.transcripts[index];
        if (read[index].size() != prompts.size()) {
            return fmt::format("transcript {}: {} prompts arrived of {}", index, read[index].size(), prompts.size());
        }
        for (std::size_t prompt = 0; prompt < prompts.size(); ++prompt) {
            const UserQuery& query = read[index][prompt];
            if (query.text != text::utf8Prefix(prompts[prompt], PromptStoreTunables::mostTextBytes)) {
                return fmt::format("transcript {} prompt {}: its text of {} bytes is not the prompt of {} as the store keeps it "
                                   "(it begins \"{}\")",
                                   index, prompt, query.text.size(), prompts[prompt].size(), query.text.substr(0, 16));
            }
            if (query.searchText != text::utf8Prefix(prompts[prompt], PromptStoreTunables::mostSearchedBytes)) {
                return fmt::format("transcript {} prompt {}: its searched text of {} bytes is not the prompt of {} as the store keeps it",
                                   index, prompt, query.searchText.size(), prompts[prompt].size());
            }
        }
        if (cursors[index]->offset != *files[index].size) {
            return fmt::format("transcript {} ended at byte {} of {}", index, cursors[index]->offset, *files[index].size);
        }
    }
    if (allowance.leased() != 0) {
        return fmt::format("{} bytes of the allowance are still held once every chunk has gone", allowance.leased());
    }
    return {};
}

inline std::string runHeldPromptsFuzzInput(std::span<const std::uint8_t> data) {
    return runHeldPromptsFuzzCase(heldPromptsFuzzCase(data));
}

}  // namespace kestrow::fuzzing
