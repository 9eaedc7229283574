#include "KestrowModel/SessionKey.h"

#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrow {
namespace {

using testing::box;
const ExecutionID execution = *ExecutionID::fromText("9d41c7a2-5b3e-4f60-8a1d-2c3b4e5f6a7b");

TEST(SessionKeyTest, KeysRoundTripThroughTheirText) {
    struct Case {
        SessionKey key;
        std::string raw;
        std::string prefix;
        std::string identifier;
        std::optional<MachineID> machine;
    };
    const Case cases[] = {
        {SessionKey::session(ProviderID::claude, "0b7c1d2e"), "claude:0b7c1d2e", "claude", "0b7c1d2e", std::nullopt},
        {SessionKey::session(ProviderID::codex, "5f2e").qualified(box), "codex:5f2e@box", "codex", "5f2e", box},
        {SessionKey::launch(execution, std::nullopt), "launch:9d41c7a2-5b3e-4f60-8a1d-2c3b4e5f6a7b", "launch",
         execution.text(), std::nullopt},
        {SessionKey::launch(execution, box), "launch:9d41c7a2-5b3e-4f60-8a1d-2c3b4e5f6a7b@box", "launch",
         execution.text(), box},
        // An identifier may hold the separators; they are escaped so the machine part stays the
        // only "@".
        {SessionKey::session(ProviderID::claude, "a@b%c:d"), "claude:a%40b%25c:d", "claude", "a@b%c:d", std::nullopt},
        {SessionKey::session(ProviderID::claude, "a@b").qualified(box), "claude:a%40b@box", "claude", "a@b", box},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.key.rawValue(), c.raw);
        EXPECT_EQ(c.key.prefix(), c.prefix);
        EXPECT_EQ(c.key.identifier(), c.identifier);
        EXPECT_EQ(c.key.machine(), c.machine);
        EXPECT_EQ(SessionKey::fromRawValue(c.raw), c.key);
    }
}

TEST(SessionKeyTest, TextsThatAreNoKeyAreRefused) {
    const char* const texts[] = {
        "",
        "claude",
        ":abc",                  // empty prefix
        "claude:",               // empty identifier
        "claude:@box",
        "claude:abc@",           // empty machine
        "claude:abc@Box",        // not a machine id
        "claude:abc@box:1",      // the machine part holds a separator
        "claude:a@b@box",        // an unescaped "@" in the identifier
        "claude:50%",            // a stray "%"
        "claude:%41",            // an escape we never write
        "Claude:abc",
        "shell:abc",             // unknown prefix
        "main",                  // a window identifier, not a key
        "launch:not-a-uuid",
        "launch:9D41C7A2-5B3E-4F60-8A1D-2C3B4E5F6A7B",  // launch keys are written in lower case
    };
    for (const char* text : texts) {
        EXPECT_FALSE(SessionKey::fromRawValue(text)) << text;
    }
}

TEST(SessionKeyTest, QualifyingAndUnqualifyingAreInverse) {
    SessionKey local = SessionKey::session(ProviderID::claude, "a@b");
    SessionKey remote = local.qualified(box);

    // The store finds a machine's rows by this ending.
    EXPECT_TRUE(remote.rawValue().ends_with("@box"));
    EXPECT_EQ(remote.unqualified(), local);
    EXPECT_EQ(local.unqualified(), local);
    EXPECT_EQ(remote.qualified(std::nullopt), local);
    EXPECT_EQ(remote.qualified(*MachineID::fromRawValue("mini")).rawValue(), "claude:a%40b@mini");
}

}  // namespace
}  // namespace kestrow
