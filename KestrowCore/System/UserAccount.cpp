#include "KestrowCore/System/UserAccount.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestrow::UserAccount {

namespace {

// The account entry's field, read with the thread-safe call.
template <class Field>
std::optional<std::string> accountField(Field field) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    const char* value = found != nullptr ? field(*found) : nullptr;
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeFolder() {
    if (auto home = absoluteVariable("HOME")) {
        return home;
    }
    if (auto folder = accountField([](const passwd& account) { return account.pw_dir; }); folder && folder->front() == '/') {
        return std::filesystem::path(*folder);
    }
    return std::nullopt;
}

std::optional<std::string> loginShell() {
    return accountField([](const passwd& account) { return account.pw_shell; });
}

}  // namespace kestrow::UserAccount
