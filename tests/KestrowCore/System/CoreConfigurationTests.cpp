/*
 * Checks the paths CoreConfiguration builds from an application data folder, its equality and
 * hash, and how that folder is found from the environment. Paths are mostly compared as strings,
 * so a trailing slash matters: folders end in one, while files and sockets do not. The environment
 * case changes variables of the whole process through ScopedVariable, which puts them back at the
 * end of each round.
 */
#include "KestrowCore/System/CoreConfiguration.h"

#include "KestrowCore/System/SystemError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// Sets (or, with none, unsets) an environment variable for one test and restores it afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before assign() runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        assign(value);
    }
    // A variable that was unset left old_ empty, so it is unset again rather than set to an empty
    // string.
    ~ScopedVariable() { assign(old_); }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void assign(const std::optional<std::string>& value) {
        if (value) {
            // The 1 lets setenv replace an existing value. An empty string is stored as such,
            // which differs from unsetting the variable.
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

    // Only the pointer is kept and it is used again in the destructor, so the name has to live as
    // long as this object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CoreConfigurationTests, StandardLayoutLiesInTheKestrowFolder) {
    // The same folder with and without its trailing slash must give identical paths, with no
    // doubled slash.
    for (const char* applicationSupport : {"/home/ada/.local/share", "/home/ada/.local/share/"}) {
        SCOPED_TRACE(applicationSupport);
        CoreConfiguration configuration = CoreConfiguration::standard(applicationSupport, std::nullopt);
        EXPECT_EQ(configuration.supportDirectory().string(), "/home/ada/.local/share/Kestrow/");
        EXPECT_EQ(configuration.databaseURL().string(), "/home/ada/.local/share/Kestrow/kestrow.sqlite");
        EXPECT_EQ(configuration.hookSocketURL().string(), "/home/ada/.local/share/Kestrow/hook.sock");
        EXPECT_EQ(configuration.launchSupportDirectory().string(), "/home/ada/.local/share/Kestrow/launches/");
        EXPECT_EQ(configuration.tmuxSocketURL().string(), "/home/ada/.local/share/Kestrow/tmux.sock");
        EXPECT_EQ(configuration.tmuxConfigurationURL().string(), "/home/ada/.local/share/Kestrow/tmux.conf");
        EXPECT_EQ(configuration.consoleDirectory().string(), "/home/ada/.local/share/Kestrow/console/");
        // The socket sits beside the console folder, not inside it.
        EXPECT_EQ(configuration.consoleSocketURL().string(), "/home/ada/.local/share/Kestrow/console.sock");
        EXPECT_EQ(configuration.planUsageCheckDirectory().string(), "/home/ada/.local/share/Kestrow/usage-check/");
        // Compared as a vector, so the order counts as well: the console folder, then the usage
        // check folder.
        EXPECT_EQ(configuration.ownFolders(),
                  (std::vector<fs::path>{configuration.consoleDirectory(), configuration.planUsageCheckDirectory()}));
        EXPECT_EQ(configuration.hookHelperURL(), std::nullopt);
        EXPECT_EQ(configuration.statusLineHelperURL(), std::nullopt);
        EXPECT_EQ(configuration.bundledTmuxURL(), std::nullopt);
    }
}

TEST(CoreConfigurationTests, EqualityCoversEveryStoredField) {
    // The defaults describe the reference configuration. Each entry in changes alters one member,
    // so an inequality can be traced to a single field.
    struct Fields {
        fs::path support = "/data/Kestrow/";
        fs::path database = "/data/Kestrow/kestrow.sqlite";
        fs::path hookSocket = "/data/Kestrow/hook.sock";
        fs::path launches = "/data/Kestrow/launches/";
        std::optional<fs::path> hookHelper;
        std::optional<fs::path> statusLineHelper;
        std::optional<fs::path> bundledTmux;

        CoreConfiguration make() const {
            // The helper and tmux paths set below are not constructor arguments, so they reach the
            // configuration through setters.
            CoreConfiguration configuration(support, database, hookSocket, launches, hookHelper);
            configuration.setStatusLineHelperURL(statusLineHelper);
            configuration.setBundledTmuxURL(bundledTmux);
            return configuration;
        }
    };
    const CoreConfiguration reference = Fields{}.make();
    EXPECT_EQ(reference, Fields{}.make());
    // Equal configurations must hash alike. Unequal ones may collide, so the loop below compares
    // only with EXPECT_NE.
    EXPECT_EQ(std::hash<CoreConfiguration>{}(reference), std::hash<CoreConfiguration>{}(Fields{}.make()));
    // "/data" and "/data/" lead to the same stored paths, so the spelling of the argument does not
    // affect equality.
    EXPECT_EQ(CoreConfiguration::standard("/data", "/opt/hook"), CoreConfiguration::standard("/data/", "/opt/hook"));

    // One entry for each member of Fields. Nothing ties the two lists together, so a new member
    // needs its own entry here to be covered.
    const std::function<void(Fields&)> changes[] = {
        [](Fields& f) { f.support = "/other/Kestrow/"; },
        [](Fields& f) { f.database = "/data/Kestrow/other.sqlite"; },
        [](Fields& f) { f.hookSocket = "/data/Kestrow/other.sock"; },
        [](Fields& f) { f.launches = "/data/Kestrow/other/"; },
        [](Fields& f) { f.hookHelper = "/opt/Moorwick/kestrow-hook"; },
        [](Fields& f) { f.statusLineHelper = "/opt/Moorwick/kestrow-hook"; },
        [](Fields& f) { f.bundledTmux = "/opt/Moorwick/tmux"; },
    };
    for (std::size_t index = 0; index < std::size(changes); ++index) {
        SCOPED_TRACE(index);
        // Built afresh in each round, so that changes do not add up and hide a field left out of
        // the comparison.
        Fields fields;
        changes[index](fields);
        EXPECT_NE(fields.make(), reference);
    }
}

TEST(CoreConfigurationTests, BuildingTouchesNoFile) {
    testing::TempDir temp;
    // The parent exists and is empty, so anything created on the way would show up in it.
    CoreConfiguration configuration = CoreConfiguration::standard(temp / "missing", std::nullopt);
    (void)configuration.ownFolders();
    (void)configuration.consoleSocketURL();
    EXPECT_FALSE(fs::exists(temp / "missing"));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(CoreConfigurationTests, ApplicationDataFolderFollowsTheXdgRules) {
    // An expected value of none means that the lookup must throw. In dataHome and home, none means
    // unset, which is distinct from an empty string.
    struct Case {
        const char* name;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // XDG_DATA_HOME counts only when absolute: "relative/data" with HOME at "/home/ada" gives
    // "/home/ada/.local/share/". With no usable HOME either, there is no folder to return.
    const Case cases[] = {
        {"an absolute XDG_DATA_HOME wins", "/xdg/data", "/home/ada", "/xdg/data/"},
        {"without it, under HOME", std::nullopt, "/home/ada", "/home/ada/.local/share/"},
        {"an empty XDG_DATA_HOME is unset", "", "/home/ada", "/home/ada/.local/share/"},
        {"a relative XDG_DATA_HOME is ignored", "relative/data", "/home/ada", "/home/ada/.local/share/"},
        {"neither is known", "relative/data", std::nullopt, std::nullopt},
        {"a relative HOME is no home", std::nullopt, "ada", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both guards end with the loop body, so each case starts from the original environment.
        // Both are set even when none is given, which keeps the machine's own values out of the
        // result.
        ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedVariable home("HOME", c.home);
        if (c.expected) {
            EXPECT_EQ(CoreConfiguration::applicationSupportDirectory().string(), *c.expected);
        } else {
            EXPECT_THROW(CoreConfiguration::applicationSupportDirectory(), SystemError);
        }
    }
}

}  // namespace
}  // namespace kestrow
