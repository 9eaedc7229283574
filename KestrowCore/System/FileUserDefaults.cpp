/*
 * Keeps the defaults in two maps, decoded values and entries that could not be decoded, and
 * mirrors both into one JSON file. The constructor loads the file and then starts the saver
 * thread; from there set() and remove() change the maps under the mutex, raise `generation_` and
 * wake the saver. The saver copies the state, writes it without the lock and records the
 * generation it tried, which is what flush() waits for. One condition variable serves both
 * directions, so wake-ups use notify_all.
 */
#include "KestrowCore/System/FileUserDefaults.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/System/AtomicFile.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Marks an object as encoded bytes. It begins with "$" so that key escaping keeps it apart from
// table keys.
constexpr std::string_view bytesMember = "$bytes";


// Table keys beginning with "$" get one more, so that no table reads back as bytes.
std::string escapedKey(const std::string& key) {
    // A table key "$bytes" is written as "$$bytes", and unescapedKey strips one "$" to restore it.
    return key.starts_with('$') ? "$" + key : key;
}

// None for a key with a single leading "$", such as "$x": escapedKey never produces one, so its
// meaning is unknown here.
std::optional<std::string> unescapedKey(const std::string& key) {
    if (!key.starts_with('$')) {
        return key;
    }
    if (key.starts_with("$$")) {
        return key.substr(1);
    }
    return std::nullopt;
}

// Tries one kind after another; what none of the earlier accessors claims is written as a table.
// Lists and tables recurse, so bytes nested in them get the same marked form.
Json encoded(const DefaultsValue& value) {
    if (auto flag = value.asBool()) {
        return *flag;
    }
    if (auto integer = value.asInteger()) {
        return *integer;
    }
    if (auto real = value.asReal()) {
        return *real;
    }
    if (auto text = value.asText()) {
        return *text;
    }
    if (auto bytes = value.asBytes()) {
        return Json::object({{std::string(bytesMember), base64::encode(*bytes)}});
    }
    if (auto list = value.asList()) {
        Json array = Json::array();
        for (const DefaultsValue& element : *list) {
            array.push_back(encoded(element));
        }
        return array;
    }
    Json object = Json::object();
    for (const auto& [key, element] : value.asTable().value_or(DefaultsValue::Table{})) {
        object[escapedKey(key)] = encoded(element);
    }
    return object;
}

std::optional<DefaultsValue> decoded(const Json& json);

std::optional<DefaultsValue> decodedObject(const Json& object) {
    // Bytes are recognised by exactly one member with the marker name. With a second member beside
    // it the object is taken as a table, and unescapedKey then refuses the marker.
    if (object.size() == 1 && object.contains(bytesMember)) {
        const Json& text = object.at(std::string(bytesMember));
        if (!text.is_string()) {
            return std::nullopt;
        }
        auto bytes = base64::decode(text.get_ref<const std::string&>());
        if (!bytes) {
            return std::nullopt;
        }
        return DefaultsValue(std::move(*bytes));
    }
    DefaultsValue::Table table;
    for (const auto& [key, element] : object.items()) {
        auto name = unescapedKey(key);
        auto value = decoded(element);
        // One unreadable key or element refuses the whole table, so the caller keeps the original
        // entry instead of a table with parts missing.
        if (!name || !value) {
            return std::nullopt;
        }
        table.insert_or_assign(std::move(*name), std::move(*value));
    }
    return DefaultsValue(table);
}

std::optional<DefaultsValue> decoded(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean:
        return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer:
        return DefaultsValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        auto value = json.get<std::uint64_t>();
        // Integers are held signed: 9223372036854775807 still fits, while 9223372036854775808
        // would turn negative in the cast and is refused.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return DefaultsValue(static_cast<std::int64_t>(value));
    }
    case Json::value_t::number_float:
        return DefaultsValue(json.get<double>());
    case Json::value_t::string:
        return DefaultsValue(json.get<std::string>());
    case Json::value_t::array: {
        DefaultsValue::List list;
        for (const Json& element : json) {
            auto value = decoded(element);
            if (!value) {
                return std::nullopt;
            }
            list.push_back(std::move(*value));
        }
        return DefaultsValue(std::move(list));
    }
    case Json::value_t::object:
        return decodedObject(json);
    // Covers null, which is also what the JSON library writes for a real that is not finite.
    default:
        return std::nullopt;
    }
}

// The whole file, none when there is no file; throws SystemError when it cannot be read.
std::optional<std::string> readFile(const fs::path& file) {
    UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor) {
        // ENOTDIR means that a part of the path is not a folder, so the file cannot exist there
        // either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw SystemError("open", file, errno);
    }
    std::string contents;
    char buffer[16384];
    while (true) {
        ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came; the same read is simply tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw SystemError("read", file, errno);
        }
        if (count == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // Loading comes before the saver starts, so load() may touch the members without the lock.
    load();
    saver_.emplace(Task::unparented([this] { saveWhileOpen(); }, "defaults"));
}

FileUserDefaults::~FileUserDefaults() {
    {
        // Set under the lock so that the saver cannot test its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // The saver writes what is still pending, then ends.
    saver_->wait();
}

void FileUserDefaults::flush() {
    std::unique_lock lock(mutex_);
    // The target is fixed at the call, so changes that other threads keep making cannot prolong
    // the wait. With nothing pending it returns at once.
    const std::uint64_t target = generation_;
    changed_.wait(lock, [&] { return attemptedGeneration_ >= target; });
}

void FileUserDefaults::saveWhileOpen() {
    while (true) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || generation_ != attemptedGeneration_; });
            // Reached with equal generations only when closing. A change still pending at closing
            // is saved first, and the next turn of the loop ends here.
            if (generation_ == attemptedGeneration_) {
                return;
            }
        }
        // Every change made while this save runs waits for the next one: changes coalesce.
        save();
    }
}

std::optional<std::filesystem::path> FileUserDefaults::standardFile() {
    if (auto configuration = UserAccount::absoluteVariable("XDG_CONFIG_HOME")) {
        return *configuration / "Kestrow" / "defaults.json";
    }
    if (auto home = UserAccount::absoluteVariable("HOME")) {
        return *home / ".config" / "Kestrow" / "defaults.json";
    }
    return std::nullopt;
}

void FileUserDefaults::load() {
    std::optional<std::string> text;
    try {
        text = readFile(file_);
    } catch (const SystemError& error) {
        Log::files.error("user defaults: the file cannot be read; starting empty and keeping it until the next change: {}",
                         Private{error.description()});
        // Makes the next save rename the file before writing, so its contents are not overwritten
        // by the nearly empty state in memory.
        mustSetAside_ = true;
        return;
    }
    if (!text) {
        return;
    }
    auto document = json::parse(*text);
    if (!document || !document->is_object()) {
        Log::files.error("user defaults: the file is not a readable JSON object; starting empty and keeping it until the next change");
        mustSetAside_ = true;
        return;
    }
    // Top-level names are used exactly as they stand; the "$" escaping applies to keys of nested
    // tables. One bad entry does not spoil the others.
    for (auto& [key, entry] : document->items()) {
        if (auto value = decoded(entry)) {
            contents_.values.insert_or_assign(key, std::move(*value));
        } else {
            contents_.undecodable.insert_or_assign(key, entry);
        }
    }
    if (!contents_.undecodable.empty()) {
        Log::files.notice("user defaults: {} entries cannot be read by this version; they are kept as they are",
                          contents_.undecodable.size());
    }
}

std::optional<DefaultsValue> FileUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = contents_.values.find(key);
    if (found == contents_.values.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FileUserDefaults::set(std::string_view key, DefaultsValue value) {
    {
        std::lock_guard lock(mutex_);
        auto found = contents_.values.find(key);
        // Setting an equal value causes neither a save nor a change notice.
        if (found != contents_.values.end() && found->second == value) {
            return;
        }
        // A name lives in one of the two maps at most, so a new value replaces an entry that could
        // not be decoded.
        contents_.undecodable.erase(std::string(key));
        contents_.values.insert_or_assign(std::string(key), std::move(value));
        ++generation_;
    }
    changed_.notify_all();
    // Called after the lock is released: value() takes the same mutex, which is not recursive.
    noteChanged(key);
}

void FileUserDefaults::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        // The sum evaluates both erasures; a short-circuiting "or" could skip the second.
        bool removed = contents_.values.erase(std::string(key)) + contents_.undecodable.erase(std::string(key)) > 0;
        if (!removed) {
            return;
        }
        ++generation_;
    }
    changed_.notify_all();
    noteChanged(key);
}

bool FileUserDefaults::setAsideUnreadableFile() {
    fs::path corrupt = file_.string() + ".corrupt";
    // ENOENT counts as success, since there is then no file left to protect. After another error
    // the flag stays set, and the save after the next change tries the rename again.
    if (::rename(file_.c_str(), corrupt.c_str()) != 0 && errno != ENOENT) {
        Log::files.error("user defaults: the unreadable file cannot be set aside; changes stay in memory: {}",
                         Private{SystemError("rename", file_, errno).description()});
        return false;
    }
    Log::files.notice("user defaults: the unreadable file was kept as defaults.json.corrupt");
    std::lock_guard lock(mutex_);
    mustSetAside_ = false;
    return true;
}

void FileUserDefaults::save() {
    Contents snapshot;
    std::uint64_t generation = 0;
    bool mustSetAside = false;
    {
        std::lock_guard lock(mutex_);
        // The copy lets readers and writers go on during the slow write, and its generation is
        // taken under the same lock so that the two match.
        snapshot = contents_;
        generation = generation_;
        mustSetAside = mustSetAside_;
    }
    if (!mustSetAside || setAsideUnreadableFile()) {
        write(snapshot);
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded even when the write failed, or flush() would block and the saver would retry
        // without pause. If generation 3 was copied and a set() made it 4 meanwhile, 3 is stored
        // here and the saver goes round again.
        attemptedGeneration_ = generation;
    }
    changed_.notify_all();
}

void FileUserDefaults::write(const Contents& snapshot) const {
    Json document = Json::object();
    for (const auto& [key, entry] : snapshot.undecodable) {
        document[key] = entry;
    }
    for (const auto& [key, value] : snapshot.values) {
        document[key] = encoded(value);
    }
    try {
        // The replace handler keeps one text with invalid UTF-8 from throwing and so blocking the
        // save of everything else.
        std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        PrivateFiles::makeMissingFolders(file_.parent_path());
        // The folders must exist before the file can be written. A failure of either step is
        // caught below, so the saver thread survives it.
        AtomicFile::write(file_, text, AtomicFile::privateMode);
    } catch (const std::exception& error) {
        Log::files.error("user defaults: the file cannot be saved; changes stay in memory: {}", Private{error.what()});
    }
}

}  // namespace kestrow
