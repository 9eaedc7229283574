/*
 * Checks that provider names survive the trip to text and back, that an instance is described by
 * that text plus an optional "@machine" ending, and that the list of local instances holds one
 * entry per provider without duplicates.
 */
#include "KestrowModel/ProviderInstance.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace kestrow {
namespace {

TEST(ProviderInstanceTest, ProviderRawTextsRoundTripExactly) {
    for (ProviderID provider : allProviderIDs) {
        EXPECT_EQ(fromString<ProviderID>(toString(provider)), provider);
    }
    EXPECT_EQ(toString(ProviderID::claude), "claude");
    EXPECT_EQ(toString(ProviderID::codex), "codex");
    // Parsing is exact: a capital letter or an empty text gives no value. "launch" is refused too,
    // although session keys use it as a prefix beside the provider names.
    EXPECT_FALSE(fromString<ProviderID>("Claude"));
    EXPECT_FALSE(fromString<ProviderID>("launch"));
    EXPECT_FALSE(fromString<ProviderID>(""));
}

TEST(ProviderInstanceTest, DescriptionIsThePersistedName) {
    MachineID box = *MachineID::fromRawValue("box");
    EXPECT_EQ((ProviderInstance{std::nullopt, ProviderID::claude}.description()), "claude");
    EXPECT_EQ((ProviderInstance{box, ProviderID::codex}.description()), "codex@box");
}

TEST(ProviderInstanceTest, AllLocalHasOneInstancePerProvider) {
    auto local = ProviderInstance::allLocal();
    ASSERT_EQ(local.size(), allProviderIDs.size());
    std::unordered_set<ProviderInstance> distinct(local.begin(), local.end());
    EXPECT_EQ(distinct.size(), local.size());
    for (const ProviderInstance& instance : local) {
        EXPECT_FALSE(instance.machine);
    }
    // The same provider on a machine has to hash and compare as another instance, so the set grows
    // by one.
    distinct.insert(ProviderInstance{*MachineID::fromRawValue("box"), ProviderID::claude});
    EXPECT_EQ(distinct.size(), local.size() + 1);
}

}  // namespace
}  // namespace kestrow
