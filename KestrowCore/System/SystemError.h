#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// The error of the system adapters and of other direct calls into the operating system: which
// call or step failed, on which path, with which error number. Shown to people by its
// description, which what() also gives.
class SystemError : public std::exception {
public:
    // `code` is the C library's error number at the failure, or 0 when there is none; `message`
    // replaces the text derived from the code.
    SystemError(std::string operation, std::optional<std::filesystem::path> path, std::int32_t code,
                std::optional<std::string> message = std::nullopt);

    const std::string& operation() const { return operation_; }
    const std::optional<std::filesystem::path>& path() const { return path_; }
    std::int32_t code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }

    // Nothing exists at the path, or a component of it is not a folder (ENOENT, ENOTDIR).
    bool isNotFound() const;
    // A program could not be started: the operation "spawn" that the command runners and the
    // ssh channel throw.
    bool isSpawnFailure() const { return operation_ == "spawn"; }

    // The operation; a blank and the path when there is one; ": " and the message, else the C
    // library's text for the code, else "failed". For example "stat /tmp/x: Permission denied".
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const SystemError& other) const;

private:
    std::string operation_;
    std::optional<std::filesystem::path> path_;
    std::int32_t code_;
    std::optional<std::string> message_;
    std::string description_;
};

// Whether the error is a SystemError of a program that could not be started.
bool isSpawnFailure(const std::exception_ptr& error);

// The C library's text for an error number ("Permission denied"), safe from any thread.
std::string errorText(int code);

}  // namespace kestrow

template <>
struct std::hash<kestrow::SystemError> {
    std::size_t operator()(const kestrow::SystemError& error) const noexcept;
};
