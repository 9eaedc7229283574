#pragma once

#include <exception>
#include <string>

namespace kestrow {

// Why a machine's transcript could not be read from its local copy: the mirror cannot answer for
// the path yet (pending, for example while its listing of the machine is incomplete), or the
// path is not one the mirror copies (notMirrored).
class MirrorError : public std::exception {
public:
    enum class Kind { pending, notMirrored };

    explicit MirrorError(Kind kind, std::string path = {}) : kind_(kind), path_(std::move(path)) {}
    static MirrorError pending(std::string path = {}) { return MirrorError(Kind::pending, std::move(path)); }
    static MirrorError notMirrored(std::string path = {}) { return MirrorError(Kind::notMirrored, std::move(path)); }

    Kind kind() const { return kind_; }
    // The path on the machine.
    const std::string& path() const { return path_; }
    const char* what() const noexcept override {
        return kind_ == Kind::pending ? "the transcript has not been copied yet" : "the transcript is not copied";
    }
    bool operator==(const MirrorError& other) const { return kind_ == other.kind_ && path_ == other.path_; }

private:
    Kind kind_;
    std::string path_;
};

}  // namespace kestrow
