#include "KestrowModel/MachineID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kestrow {
namespace {

TEST(MachineIDTest, IdentityGivesAStableIdThatReadsBack) {
    // The id is stored beside the identity and checked against it on every read of the machines
    // table, so the derivation must never change.
    MachineID id = MachineID::fromIdentity("linux:0123456789abcdef0123456789abcdef:uid:1000");
    EXPECT_EQ(id.rawValue(), "e8351f67e481036c");
    EXPECT_EQ(MachineID::fromRawValue(id.rawValue()), id);
    EXPECT_NE(MachineID::fromIdentity("linux:0123456789abcdef0123456789abcdef:uid:1001"), id);
}

TEST(MachineIDTest, RawValuesAcceptOnlySafeTexts) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"a", true},
        {"box-1", true},
        {"mini.local", true},
        {"e8351f67e481036c", true},
        {std::string(64, 'a'), true},
        {"", false},
        {std::string(65, 'a'), false},
        {"Box", false},      // letter case would make two ids one for LIKE
        {"-box", false},
        {".box", false},
        {"box:1", false},    // the project key separator
        {"box@1", false},    // the session key separator
        {"box/1", false},    // the source key separator
        {"box 1", false},
        {"box_1", false},    // LIKE wildcard
        {"box%1", false},    // LIKE wildcard
        {"b\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        auto id = MachineID::fromRawValue(c.text);
        EXPECT_EQ(id.has_value(), c.accepted) << c.text;
        if (id) {
            EXPECT_EQ(id->rawValue(), c.text);
        }
    }
}

TEST(MachineIDTest, JsonCodingRoundTripsAndRejectsOtherValues) {
    MachineID id = *MachineID::fromRawValue("box-1");
    nlohmann::json coded = id;
    EXPECT_EQ(coded, "box-1");
    EXPECT_EQ(coded.get<MachineID>(), id);
    EXPECT_THROW(nlohmann::json("Box").get<MachineID>(), nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json(7).get<MachineID>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace kestrow
