#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(ClaudeProjectFolderTest, NamesMapEveryUtf16UnitThatIsNoLetterOrDigit) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/me/my app", "-Users-me-my-app"},
        {"/tmp/é.x", "-tmp---x"},
        {"/a/\xF0\x9F\x98\x80", "-a---"},  // one character outside the Basic Multilingual Plane: two units
        {"/", "-"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(ClaudeProjectFolder::name(path), name) << path;
}

// The hash as Claude Code computes it, over ASCII paths: h = h * 31 + unit in signed 32 bits.
std::int32_t signedHash(const std::string& asciiPath) {
    std::uint32_t h = 0;
    for (unsigned char c : asciiPath) h = h * 31u + c;
    return static_cast<std::int32_t>(h);
}

std::string base36(std::uint64_t value) {
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
    } while (value != 0);
    return text;
}

TEST(ClaudeProjectFolderTest, LongNamesAreCutAndFollowedByTheHashInBase36) {
    EXPECT_EQ(base36(static_cast<std::uint64_t>(signedHash("ab"))), "2e9");  // 97 * 31 + 98 = 3105

    const std::string exactly200 = "/" + std::string(199, 'a');
    EXPECT_EQ(ClaudeProjectFolder::name(exactly200), "-" + std::string(199, 'a'));

    // Paths of 201 units and more, with a positive and with a negative hash.
    std::optional<std::string> positive, negative;
    for (std::size_t length = 200; !(positive && negative); ++length) {
        const std::string path = "/" + std::string(length, 'b');
        auto& slot = signedHash(path) < 0 ? negative : positive;
        if (!slot) slot = path;
    }
    for (const std::string& path : {*positive, *negative}) {
        const std::int64_t h = signedHash(path);
        const std::string expected = "-" + std::string(199, 'b') + "-" + base36(static_cast<std::uint64_t>(h < 0 ? -h : h));
        EXPECT_EQ(ClaudeProjectFolder::name(path), expected) << path.size();
    }
}

TEST(ClaudeProjectFolderTest, HomeIsTheNearestFolderOrAncestorWithTheStoredName) {
    struct Case {
        const char* folder;
        const char* stored;
        std::optional<std::filesystem::path> home;
    };
    const Case cases[] = {
        {"/a/b/c/", "-a-b", "/a/b/"},
        {"/a/b", "-a-b", "/a/b/"},
        {"/a/b/c/", "-", "/"},
        {"/a/b/c/", "-x", std::nullopt},
        {"relative/x", "-x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeProjectFolder::home(c.folder, c.stored), c.home) << c.folder << " " << c.stored;
}

}  // namespace
}  // namespace kestrow
