/*
 * Copies the variable's value on construction; the destructor writes the copy back, or removes the
 * variable if it was unset before, whatever the test did in between.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrow::testing {

// Keeps an environment variable as it was before the test.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = ::getenv(name)) {
            saved_ = value;
        }
    }
    ~SavedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    // Kept as a pointer, so the name must outlive this object; a string literal does.
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace kestrow::testing
