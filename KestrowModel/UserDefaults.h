#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrow {

// One stored value: a bool, an integer, a real number, a text, bytes, a list of values or a
// table of values by name.
class DefaultsValue {
public:
    using List = std::vector<DefaultsValue>;
    using Table = std::map<std::string, DefaultsValue>;

    DefaultsValue(bool value) : storage_(value) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    DefaultsValue(Integer value) : storage_(static_cast<std::int64_t>(value)) {}
    DefaultsValue(double value) : storage_(value) {}
    DefaultsValue(std::string value) : storage_(std::move(value)) {}
    DefaultsValue(std::string_view value) : storage_(std::string(value)) {}
    DefaultsValue(const char* value) : storage_(std::string(value)) {}
    DefaultsValue(Bytes value) : storage_(std::move(value)) {}
    DefaultsValue(List value) : storage_(std::move(value)) {}
    DefaultsValue(const Table& value);

    // Each answers none when the value is of another type: an integer is no real, a bool no
    // integer.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asReal() const;
    std::optional<std::string> asText() const;
    std::optional<Bytes> asBytes() const;
    std::optional<List> asList() const;
    std::optional<Table> asTable() const;

    bool operator==(const DefaultsValue&) const = default;

private:
    using Entries = std::vector<std::pair<std::string, DefaultsValue>>;
    std::variant<bool, std::int64_t, double, std::string, Bytes, List, Entries> storage_;
};

// The user's settings and small remembered state, by key. A value read as another type than it
// was stored as reads as missing. Implementations are safe to use from any thread, and set and
// remove never block on the disk: the interface calls them from its main thread.
class UserDefaults {
public:
    UserDefaults();
    virtual ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // The keys whose values change from now on, one element per change (a set to an equal value
    // or a remove of a missing key is none), for one consumer; nothing is replayed. An element
    // comes after the new value can be read.
    Stream<std::string> changes();
    // Blocks until every change made before the call is kept where the implementation keeps
    // its values (at quit); at once for those that keep them in memory.
    virtual void flush() {}


    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<Bytes> bytes(std::string_view key) const;
    std::optional<DefaultsValue::List> list(std::string_view key) const;
    // A list whose every element is a text; any other element makes the whole value missing.
    std::optional<std::vector<std::string>> textList(std::string_view key) const;
    std::optional<DefaultsValue::Table> table(std::string_view key) const;

protected:
    // Called by implementations once a change can be read, never under their own lock.
    void noteChanged(std::string_view key);

private:
    std::unique_ptr<EventHub<std::string>> changes_;
};

// Defaults held in memory only: for tests, and where no file can be kept.
class InMemoryUserDefaults : public UserDefaults {
public:
    InMemoryUserDefaults() = default;
    explicit InMemoryUserDefaults(DefaultsValue::Table initial);

    std::optional<DefaultsValue> value(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace kestrow
