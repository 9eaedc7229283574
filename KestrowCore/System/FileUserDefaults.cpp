#include "KestrowCore/System/FileUserDefaults.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/System/SystemError.h"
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

constexpr std::string_view bytesMember = "$bytes";

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

// Table keys beginning with "$" get one more, so that no table reads back as bytes.
std::string escapedKey(const std::string& key) {
    return key.starts_with('$') ? "$" + key : key;
}

std::optional<std::string> unescapedKey(const std::string& key) {
    if (!key.starts_with('$')) {
        return key;
    }
    if (key.starts_with("$$")) {
        return key.substr(1);
    }
    return std::nullopt;
}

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
    default:
        return std::nullopt;
    }
}

// The whole file, none when there is no file; throws SystemError when it cannot be read.
std::optional<std::string> readFile(const fs::path& file) {
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw SystemError("open", file, errno);
    }
    std::string contents;
    char buffer[16384];
    while (true) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            int code = errno;
            ::close(descriptor);
            throw SystemError("read", file, code);
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return contents;
}

// Makes the folder and every missing folder above it, each with mode 0700.
void makeFolders(const fs::path& folder) {
    std::error_code ignored;
    if (folder.empty() || fs::is_directory(folder, ignored)) {
        return;
    }
    makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw SystemError("mkdir", folder, errno);
    }
}

void writeWhole(int descriptor, std::string_view text, const fs::path& file) {
    while (!text.empty()) {
        ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw SystemError("write", file, errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void syncFolder(const fs::path& folder) {
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// Replaces the file with the text, so that a reader sees the old file or the new one, whole.
void writeAtomically(const fs::path& file, std::string_view text) {
    fs::path folder = file.parent_path();
    makeFolders(folder);
    std::string pattern = file.string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (descriptor < 0) {
        throw SystemError("mkstemp", folder, errno);
    }
    fs::path temporary(name.data());
    try {
        writeWhole(descriptor, text, temporary);
        if (::fsync(descriptor) != 0) {
            throw SystemError("fsync", temporary, errno);
        }
        if (::close(descriptor) != 0) {
            descriptor = -1;
            throw SystemError("close", temporary, errno);
        }
        descriptor = -1;
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throw SystemError("rename", file, errno);
        }
    } catch (...) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

std::optional<std::filesystem::path> FileUserDefaults::standardFile() {
    if (auto configuration = absoluteVariable("XDG_CONFIG_HOME")) {
        return *configuration / "Kestrow" / "defaults.json";
    }
    if (auto home = absoluteVariable("HOME")) {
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
        mustSetAside_ = true;
        return;
    }
    if (!text) {
        return;
    }
    auto document = json::parse(*text);
    if (!document || !document->is_object()) {
        Log::files.error("user defaults: the file is not a JSON object; starting empty and keeping it until the next change");
        mustSetAside_ = true;
        return;
    }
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
        contents_.undecodable.erase(std::string(key));
        contents_.values.insert_or_assign(std::string(key), std::move(value));
        ++generation_;
    }
    save();
}

void FileUserDefaults::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        bool removed = contents_.values.erase(std::string(key)) + contents_.undecodable.erase(std::string(key)) > 0;
        if (!removed) {
            return;
        }
        ++generation_;
    }
    save();
}

bool FileUserDefaults::setAsideUnreadableFile() {
    fs::path corrupt = file_.string() + ".corrupt";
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
    std::lock_guard saving(saveMutex_);
    Contents snapshot;
    std::uint64_t generation = 0;
    bool mustSetAside = false;
    {
        std::lock_guard lock(mutex_);
        if (generation_ == savedGeneration_) {
            return;
        }
        snapshot = contents_;
        generation = generation_;
        mustSetAside = mustSetAside_;
    }
    if (mustSetAside && !setAsideUnreadableFile()) {
        return;
    }
    Json document = Json::object();
    for (const auto& [key, entry] : snapshot.undecodable) {
        document[key] = entry;
    }
    for (const auto& [key, value] : snapshot.values) {
        document[key] = encoded(value);
    }
    try {
        std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        writeAtomically(file_, text);
        savedGeneration_ = generation;
    } catch (const std::exception& error) {
        Log::files.error("user defaults: the file cannot be saved; changes stay in memory: {}", Private{error.what()});
    }
}

}  // namespace kestrow
