/*
 * Checks the wire form of console requests and replies. A request frame is a header line such as
 * {"bytes":2}, a newline and a JSON body of that many bytes; encoded writes it, cutting an
 * overlong prompt, and decoded reads it back or throws a ConsoleWireError whose kind names the
 * fault. Replies are checked for the same round trip and for refusing damaged input.
 */
#include "KestrowModel/ConsoleReply.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowModel/ConsoleWireError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

TEST(ConsoleRequest, AFrameReadsBackAsItsRequestAndAnOverlongPromptIsCutToFit) {
    ConsoleRequest request{ExecutionID::random(), std::string(64, 'a'), "new demo: “hi”\nand \"more\""};
    EXPECT_EQ(ConsoleRequest::decoded(request.encoded()), request);

    // Each "é" is two bytes; a cut must not split one.
    request.prompt = std::string(20000, 'x') + std::string(20000 / 2, ' ');
    // The prompt now comes to 20000 + 10000 + 18000 = 48000 bytes.
    for (int index = 0; index < 9000; ++index) request.prompt += "é";
    Bytes frame = request.encoded();
    ConsoleRequest decoded = ConsoleRequest::decoded(frame);
    EXPECT_LE(frame.size(), 1024u + 1 + ConsoleRequest::bodyLimit);
    // What arrives must be a leading part of what was sent, so nothing may be added or replaced at
    // the cut. The lower bound below keeps an encoder that drops nearly everything from passing.
    EXPECT_EQ(request.prompt.substr(0, decoded.prompt.size()), decoded.prompt);
    EXPECT_GT(decoded.prompt.size(), 15000u);
}

TEST(ConsoleRequest, BrokenFramesSayWhy) {
    std::string execution = ExecutionID::random().text();
    // The header tells the body's true length unless another is given: frame("{}", 3) announces
    // three bytes for a body of two.
    auto frame = [](const std::string& body, std::optional<std::size_t> length = std::nullopt) {
        return "{\"bytes\":" + std::to_string(length.value_or(body.size())) + "}\n" + body;
    };
    struct Case {
        std::string frame;
        ConsoleWireError::Kind kind;
        // Left empty, only the kind is compared and the wording is free.
        std::string says = "";
    };
    using Kind = ConsoleWireError::Kind;
    std::vector<Case> cases = {
        {"{\"bytes\":0}", Kind::noHeader},
        {"{\"bytes\":\"2\"}\n{}", Kind::badHeader},
        {"[2]\n{}", Kind::badHeader},
        {frame("{}", 3), Kind::wrongLength},
        {frame("[]"), Kind::badBody},
        {frame(R"({"execution":")" + execution + R"(","prompt":"hi"})"), Kind::missingField, "the request has no \"token\""},
        {frame(R"({"execution":"ks-1","token":"t","prompt":"hi"})"), Kind::badExecution},
        {frame(R"({"execution":")" + execution + R"(","token":7,"prompt":"hi"})"), Kind::badField,
         "the request's \"token\" is malformed: it is not a text"},
    };
    for (const Case& testCase : cases) {
        try {
            ConsoleRequest::decoded(bytesOf(testCase.frame));
            // Reached only when decoding did not throw, which for these frames is the failure.
            ADD_FAILURE() << testCase.frame << " was read";
        } catch (const ConsoleWireError& error) {
            EXPECT_EQ(error.kind(), testCase.kind) << testCase.frame << ": " << error.description();
            if (!testCase.says.empty()) {
                EXPECT_EQ(error.description(), testCase.says);
            }
        }
    }
}

TEST(ConsoleReply, AWholeReplyReadsBackAndACutOneDoesNot) {
    ConsoleReply reply{"Resumed Login redirect (sitesweep).\n1. “yes”"};
    Bytes bytes = reply.encoded();
    EXPECT_EQ(ConsoleReply::decoded(bytes), reply);
    bytes.pop_back();
    EXPECT_THROW(ConsoleReply::decoded(bytes), ConsoleWireError);
    // Complete JSON is not enough: the text has to be a JSON string, and a number is refused.
    EXPECT_THROW(ConsoleReply::decoded(bytesOf("{\"text\":1}")), ConsoleWireError);
}

}  // namespace
}  // namespace kestrow
