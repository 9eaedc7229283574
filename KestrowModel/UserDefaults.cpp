/*
 * Gives settings typed reading on top of a single virtual value(), and implements a store that
 * keeps them in a map. A typed reader fetches the value once and asks it for one type, so a
 * missing key and a value of another type both come out as none. Writers of the in-memory store
 * change the map under its mutex, release it, and then post the key to the hub that changes()
 * subscribes to. The event carries the key alone, so a listener reads the value itself and may
 * find a later one.
 */
#include "KestrowModel/UserDefaults.h"

namespace kestrow {

namespace {

// Looks at the type held and converts nothing: a stored integer 1 read as a double gives none. The
// caller gets a copy of the value.
template <class T, class Storage>
std::optional<T> alternative(const Storage& storage) {
    if (const T* value = std::get_if<T>(&storage)) {
        return *value;
    }
    return std::nullopt;
}

}  // namespace

// The entries come out of the map in key order, without duplicates. Equal tables therefore give
// equal vectors, which the defaulted comparison and the equal-value test in set() depend on.
DefaultsValue::DefaultsValue(const Table& value) : storage_(Entries(value.begin(), value.end())) {}

std::optional<bool> DefaultsValue::asBool() const {
    return alternative<bool>(storage_);
}

std::optional<std::int64_t> DefaultsValue::asInteger() const {
    return alternative<std::int64_t>(storage_);
}

std::optional<double> DefaultsValue::asReal() const {
    return alternative<double>(storage_);
}

std::optional<std::string> DefaultsValue::asText() const {
    return alternative<std::string>(storage_);
}

std::optional<Bytes> DefaultsValue::asBytes() const {
    return alternative<Bytes>(storage_);
}

std::optional<DefaultsValue::List> DefaultsValue::asList() const {
    return alternative<List>(storage_);
}

std::optional<DefaultsValue::Table> DefaultsValue::asTable() const {
    if (const Entries* entries = std::get_if<Entries>(&storage_)) {
        return Table(entries->begin(), entries->end());
    }
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asBool() : std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asInteger() : std::nullopt;
}

std::optional<double> UserDefaults::real(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asReal() : std::nullopt;
}

std::optional<std::string> UserDefaults::text(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asText() : std::nullopt;
}

std::optional<Bytes> UserDefaults::bytes(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asBytes() : std::nullopt;
}

std::optional<DefaultsValue::List> UserDefaults::list(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asList() : std::nullopt;
}

// An empty list gives an empty vector, not none, so a caller can tell it from a missing key.
std::optional<std::vector<std::string>> UserDefaults::textList(std::string_view key) const {
    auto elements = list(key);
    if (!elements) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(elements->size());
    for (const DefaultsValue& element : *elements) {
        auto text = element.asText();
        if (!text) {
            return std::nullopt;
        }
        texts.push_back(std::move(*text));
    }
    return texts;
}

std::optional<DefaultsValue::Table> UserDefaults::table(std::string_view key) const {
    auto stored = value(key);
    return stored ? stored->asTable() : std::nullopt;
}

UserDefaults::UserDefaults() : changes_(std::make_unique<EventHub<std::string>>()) {}

UserDefaults::~UserDefaults() = default;

Stream<std::string> UserDefaults::changes() {
    return changes_->subscribe();
}

// The event gets its own copy of the key, because the view may end with the caller's text.
void UserDefaults::noteChanged(std::string_view key) {
    changes_->post(std::string(key));
}

// These values are put in without any event, as nobody can have subscribed before the object
// exists.
InMemoryUserDefaults::InMemoryUserDefaults(DefaultsValue::Table initial) : values_(initial.begin(), initial.end()) {}

std::optional<DefaultsValue> InMemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // The copy is made before the lock is released, so a set() on another thread cannot change it
    // halfway.
    return found->second;
}

void InMemoryUserDefaults::set(std::string_view key, DefaultsValue value) {
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        // Equality includes the type: setting the real 1.0 over the integer 1 is a change and is
        // announced. An equal value leaves the whole function, so no event follows.
        if (found != values_.end() && found->second == value) {
            return;
        }
        values_.insert_or_assign(std::string(key), std::move(value));
    }
    // Posted after the inner block has released the mutex. The mutex is not recursive, so code run
    // by the post that read a value would otherwise lock it a second time on the same thread.
    noteChanged(key);
}

void InMemoryUserDefaults::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) {
            return;
        }
        values_.erase(found);
    }
    noteChanged(key);
}

}  // namespace kestrow
