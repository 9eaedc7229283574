#pragma once

#include "KestrowBase/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// What a save expects on disk: the file exists and holds exactly these bytes, or there is no
// file at the path.
class SaveExpectation {
public:
    static SaveExpectation contents(Bytes bytes) { return SaveExpectation(std::move(bytes)); }
    static SaveExpectation noFile() { return SaveExpectation(std::nullopt); }

    bool isNoFile() const { return !bytes_.has_value(); }
    // The expected bytes; none for noFile.
    const std::optional<Bytes>& bytes() const { return bytes_; }

    bool operator==(const SaveExpectation&) const = default;

private:
    explicit SaveExpectation(std::optional<Bytes> bytes) : bytes_(std::move(bytes)) {}
    std::optional<Bytes> bytes_;
};

// What a save could not keep of the old file. An option set over eight bits; empty: nothing lost.
struct SaveLoss {
    std::uint8_t rawValue = 0;

    // The saved file could not keep its former group.
    static const SaveLoss group;
    // It could not keep its former extended attributes (access lists among them).
    static const SaveLoss attributes;

    constexpr bool contains(SaveLoss other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr SaveLoss operator|(SaveLoss other) const { return SaveLoss{static_cast<std::uint8_t>(rawValue | other.rawValue)}; }
    constexpr SaveLoss& operator|=(SaveLoss other) { return *this = *this | other; }
    constexpr bool operator==(const SaveLoss&) const = default;
};

inline constexpr SaveLoss SaveLoss::group{1 << 0};
inline constexpr SaveLoss SaveLoss::attributes{1 << 1};

// The answer of a save that did not throw. Cases in order: saved (with what was lost), changed
// (the disk does not match the expectation and nothing was written; the file's current bytes,
// none when there is no file), hardLinked (the file has that many links and splitting them was
// not allowed), needsAccessListDrop and answerLost (machines only).
struct SaveOutcome {
    enum class Kind { saved, changed, hardLinked, needsAccessListDrop, answerLost };

    static SaveOutcome saved(SaveLoss loss = {}) { return {Kind::saved, loss, std::nullopt, 0}; }
    static SaveOutcome changed(std::optional<Bytes> current) { return {Kind::changed, {}, std::move(current), 0}; }
    static SaveOutcome hardLinked(std::int64_t linkCount) { return {Kind::hardLinked, {}, std::nullopt, linkCount}; }
    static SaveOutcome needsAccessListDrop() { return {Kind::needsAccessListDrop, {}, std::nullopt, 0}; }
    static SaveOutcome answerLost() { return {Kind::answerLost, {}, std::nullopt, 0}; }

    Kind kind = Kind::saved;
    // Of saved.
    SaveLoss loss = {};
    // Of changed.
    std::optional<Bytes> current = std::nullopt;
    // Of hardLinked.
    std::int64_t linkCount = 0;

    // How logs word it: "saved", "saved, losing " and the loss's raw value, "changed", "gone"
    // (changed without bytes), "hard link", "access list", "unknown".
    std::string description() const;

    bool operator==(const SaveOutcome&) const = default;
};

}  // namespace kestrow
