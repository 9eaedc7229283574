/*
 * Composes the text of a failed operation and gives such errors equality and a hash. The
 * constructor builds the text once from the stored fields, and errorText supplies the system's
 * wording when there is a code but no message. Equality and the hash use the same four fields and
 * leave out the text, which follows from them.
 */
#include "KestrowCore/System/SystemError.h"

#include "KestrowBase/Hash.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace kestrow {

namespace {

// strerror_r comes in two shapes (XSI returns an int, GNU a pointer); overloads take either.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char* strerrorResult(const char* result, const char*) {
    return result;
}


// A message wins over the code: "run" without a path gives "run: cancelled" with that message, and
// "run: failed" with neither message nor code.
std::string describe(const std::string& operation, const std::optional<std::filesystem::path>& path,
                     std::int32_t code, const std::optional<std::string>& message) {
    std::string text = operation;
    if (path) {
        text += ' ';
        text += FilePathText::trimmed(path->native());
    }
    text += ": ";
    if (message) {
        text += *message;
    } else if (code != 0) {
        text += errorText(code);
    } else {
        text += "failed";
    }
    return text;
}

void combine(std::size_t& seed, std::size_t value) {
    seed = detail::combineHash(seed, value);
}

}  // namespace

std::string errorText(int code) {
    char buffer[256] = {};
    // The GNU form may return a string of its own and leave the buffer untouched, so the returned
    // pointer is what counts.
    const char* text = strerrorResult(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(code);
    }
    return text;
}

// The parameters are moved from, so describe reads the members, which must be declared before
// description_.
SystemError::SystemError(std::string operation, std::optional<std::filesystem::path> path, std::int32_t code,
                         std::optional<std::string> message)
    : operation_(std::move(operation)),
      path_(std::move(path)),
      code_(code),
      message_(std::move(message)),
      description_(describe(operation_, path_, code_, message_)) {}

bool SystemError::isNotFound() const {
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist there.
    return code_ == ENOENT || code_ == ENOTDIR;
}

bool isSpawnFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing gives access to the exception's type; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const SystemError& system) {
        return system.isSpawnFailure();
    } catch (...) {
        return false;
    }
}

bool SystemError::operator==(const SystemError& other) const {
    return operation_ == other.operation_ && path_ == other.path_ && code_ == other.code_ &&
           message_ == other.message_;
}

}  // namespace kestrow

std::size_t std::hash<kestrow::SystemError>::operator()(const kestrow::SystemError& error) const noexcept {
    std::size_t seed = std::hash<std::string>{}(error.operation());
    // Presence is mixed in separately, to tell an absent path from an empty one.
    kestrow::combine(seed, error.path().has_value());
    if (error.path()) {
        kestrow::combine(seed, std::filesystem::hash_value(*error.path()));
    }
    kestrow::combine(seed, std::hash<std::int32_t>{}(error.code()));
    kestrow::combine(seed, error.message().has_value());
    if (error.message()) {
        kestrow::combine(seed, std::hash<std::string>{}(*error.message()));
    }
    return seed;
}
