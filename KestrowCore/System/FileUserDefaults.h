#pragma once

#include "KestrowBase/Task.h"
#include "KestrowModel/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The user defaults of this computer: one JSON object in a file, "defaults.json" in
// $XDG_CONFIG_HOME/Kestrow (else ~/.config/Kestrow), read once when made and written whole after
// changes.
//
// Changes take effect in memory at once; the file is written by a saver thread of its own, so a
// caller never waits for the disk. Changes made while a save runs are written together by the
// next one. flush() waits for what was changed before it; destruction writes what is pending.
// Writes are atomic (AtomicFile, mode 0600); missing folders are made with mode 0700. A write
// that fails is logged and the change stays in memory; the next change tries again with
// everything.
//
// A file that cannot be read or is not a JSON object loads as empty and is left alone until the
// first change, which first renames it to "defaults.json.corrupt" (replacing an older one). When
// it cannot be set aside, nothing is written and changes stay in memory. Entries of a readable
// file that this version cannot decode read as missing and are written back unchanged.
//
// File form: bools, integers, reals, texts and lists as JSON values (a real is always written
// with a fraction or exponent), tables as objects, bytes as {"$bytes": "<base64>"}; a table key
// beginning with "$" is written with one more "$" in front. Texts that are not valid UTF-8 are
// written with U+FFFD in place of the bad bytes; a real that is not finite reads back as missing.
class FileUserDefaults : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);
    // Blocks until what is pending is written.
    ~FileUserDefaults() override;

    // "defaults.json" in $XDG_CONFIG_HOME/Kestrow when that variable holds an absolute path, else
    // in ~/.config/Kestrow; none when no home folder is known.
    static std::optional<std::filesystem::path> standardFile();

    const std::filesystem::path& file() const { return file_; }

    std::optional<DefaultsValue> value(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    // Blocks until every change made before the call was written (or its write failed and was logged).
    void flush() override;

private:
    struct Contents {
        std::map<std::string, DefaultsValue, std::less<>> values;
        std::map<std::string, nlohmann::json, std::less<>> undecodable;
    };

    void load();
    // The saver's loop: a save whenever something changed since the last one, until closing.
    void saveWhileOpen();
    void save();
    void write(const Contents& snapshot) const;
    bool setAsideUnreadableFile();

    const std::filesystem::path file_;

    mutable std::mutex mutex_;  // guards the members below; never held while the file is written
    std::condition_variable_any changed_;
    Contents contents_;
    std::uint64_t generation_ = 0;
    // The newest generation a save has been tried for.
    std::uint64_t attemptedGeneration_ = 0;
    bool mustSetAside_ = false;
    bool closing_ = false;

    // Declared last: it runs on the members above.
    std::optional<Task> saver_;
};

}  // namespace kestrow
