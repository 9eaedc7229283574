/*
 * Checks that the home folder follows HOME when it holds an absolute path and otherwise comes from
 * the account's passwd entry. Each case changes the process's own environment through a scoped
 * guard, which restores the earlier value before the next case.
 */
#include "KestrowCore/System/UserAccount.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrow {
namespace {

// Sets or unsets HOME for one scope.
class ScopedHome {
public:
    explicit ScopedHome(const std::optional<std::string>& value) {
        // The value is copied because a later setenv may invalidate the pointer getenv returned.
        if (const char* saved = std::getenv("HOME")) saved_ = saved;
        value ? ::setenv("HOME", value->c_str(), 1) : ::unsetenv("HOME");
    }
    ~ScopedHome() { saved_ ? ::setenv("HOME", saved_->c_str(), 1) : ::unsetenv("HOME"); }

private:
    std::optional<std::string> saved_;
};

TEST(UserAccount, TheHomeFolderIsAnAbsoluteHomeVariableElseTheAccountsFolder) {
    // The passwd entry does not depend on HOME, so changing the variable leaves this expectation
    // valid.
    const std::string accountHome = ::getpwuid(::getuid())->pw_dir;
    struct Case {
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ana", "/home/ana"},
        {"relative/home", accountHome},
        {"", accountHome},
        {std::nullopt, accountHome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)"));
        ScopedHome scoped(c.home);
        EXPECT_EQ(UserAccount::homeFolder(), std::filesystem::path(c.expected));
        EXPECT_EQ(UserAccount::absoluteVariable("HOME").has_value(), c.home && c.home->starts_with('/'));
    }
}

}  // namespace
}  // namespace kestrow
