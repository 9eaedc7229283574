#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace kestrow {

// The private folder of the masters' control sockets, its checks, and the removal of a socket
// that no master listens on any more.
namespace ControlDirectory {

// Why the folder cannot be used. description() is a predicate shown after the folder's path:
// "could not be made: <reason>", "is a link", "is not a folder", "belongs to another account",
// "can be read by other accounts".
class Refusal : public std::exception {
public:
    enum class Kind { notCreated, isALink, notAFolder, notOwned, notPrivate };

    static Refusal notCreated(std::string reason) { return Refusal(Kind::notCreated, std::move(reason)); }
    explicit Refusal(Kind kind, std::string reason = {});

    Kind kind() const { return kind_; }
    // The system's text of notCreated; empty otherwise.
    const std::string& reason() const { return reason_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const Refusal& other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

private:
    Kind kind_;
    std::string reason_;
    std::string description_;
};

// The application's folder of private sockets (in the session's runtime folder where there is
// one and ssh's socket paths in it fit a socket address, else "/tmp/kestrow-" and this user's
// id); nothing is created.
std::filesystem::path standard();

// Makes sure the folder exists (its parent must), is a real folder of this user and private,
// tightening an own folder's mode to 0700; throws Refusal otherwise. Never deletes or replaces.
void prepare(const std::filesystem::path& folder);

// Removes the socket at `path` when it lies directly in `folder`, belongs to this user and
// refuses two connections 0.1 s apart; true only when it removed it. Anything unexpected leaves
// the path alone and answers false.
bool removeStaleSocket(const std::string& path, const std::filesystem::path& folder);

}  // namespace ControlDirectory

}  // namespace kestrow
