#pragma once

#include <exception>

namespace kestrow {

// Why a machine's transcript could not be read from its local copy: the copy has not arrived
// yet (pending), or the file is not one the mirror copies (notMirrored).
class MirrorError : public std::exception {
public:
    enum class Kind { pending, notMirrored };

    explicit MirrorError(Kind kind) : kind_(kind) {}
    static MirrorError pending() { return MirrorError(Kind::pending); }
    static MirrorError notMirrored() { return MirrorError(Kind::notMirrored); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override {
        return kind_ == Kind::pending ? "the transcript has not been copied yet" : "the transcript is not copied";
    }
    bool operator==(const MirrorError&) const = default;

private:
    Kind kind_;
};

}  // namespace kestrow
