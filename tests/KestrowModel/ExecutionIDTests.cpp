/*
 * Checks the text and JSON forms of ExecutionID and how ProcessRef keeps processes apart, both as
 * a hash key and in words. The ids are random on each run, so the expectations are derived from
 * the id itself and not from a fixed text.
 */
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ProcessRef.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace kestrow {
namespace {

TEST(ExecutionIDTest, TextIsLowerCaseAndReadsBackInEitherCase) {
    ExecutionID id = ExecutionID::random();
    std::string text = id.text();
    EXPECT_EQ(text.size(), 36u);
    // The character goes in as unsigned because isupper is undefined for negative values.
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isupper(c); }));

    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(ExecutionID::fromText(text), id);
    EXPECT_EQ(ExecutionID::fromText(upper), id);
    // A prefix is not stripped: text around an id makes the whole unreadable, and fromText then
    // returns an empty optional.
    EXPECT_FALSE(ExecutionID::fromText("ks-" + text));
    EXPECT_FALSE(ExecutionID::fromText(""));
}

TEST(ExecutionIDTest, JsonCodingRoundTrips) {
    ExecutionID id = ExecutionID::random();
    nlohmann::json coded = id;
    // The id is coded as a bare JSON string, not as an object.
    EXPECT_EQ(coded, id.text());
    EXPECT_EQ(coded.get<ExecutionID>(), id);
    EXPECT_THROW(nlohmann::json("not an id").get<ExecutionID>(), nlohmann::json::type_error);
}

TEST(ProcessRefTest, FormAndMachineTellProcessesApart) {
    MachineID box = *MachineID::fromRawValue("box");
    MachineID mini = *MachineID::fromRawValue("mini");
    const ProcessRef local = ProcessRef::local(4242);
    const ProcessRef onBox = ProcessRef::remote(box, 4242);
    const ProcessRef onMini = ProcessRef::remote(mini, 4242);

    // Four entries but three processes: the second local 4242 equals the first and must hash
    // alike, while the same number on another machine is a different key.
    std::unordered_set<ProcessRef> keys{local, onBox, onMini, ProcessRef::local(4242)};
    EXPECT_EQ(keys.size(), 3u);
    std::unordered_set<std::string> descriptions{local.description(), onBox.description(), onMini.description()};
    EXPECT_EQ(descriptions.size(), 3u);
    EXPECT_EQ(local.description(), "pid 4242");
    EXPECT_EQ(onBox.description(), "pid 4242 on box");
}

}  // namespace
}  // namespace kestrow
