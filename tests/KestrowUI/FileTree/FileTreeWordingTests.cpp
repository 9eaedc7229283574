#include "KestrowUI/FileTree/FileTreeWording.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// A folder that could not be read while its computer is away names the computer's state; one
// that told no state yet is not connected, and only one that said it was connected while the
// read went unanswered is still connecting.
TEST(FileTreeWording, AFolderUnreadWhileAwayNamesItsComputersState) {
    const struct {
        std::optional<MachineState> state;
        std::string text;
    } cases[] = {
        {std::nullopt, "Can't be read while build box is not connected."},
        {MachineState::off(), "Can't be read while build box is not connected."},
        {MachineState::connected(), "Can't be read while build box is still connecting."},
        {MachineState::connecting(), "Can't be read while build box is still connecting."},
    };
    for (const auto& each : cases) {
        MachineBadge badge{*MachineID::fromRawValue("box"), "build box", "desktopcomputer", MachineBadge::Look::plain, "", each.state};
        EXPECT_EQ(FileTreeWording::noticeText(FileNotice::UnreadWhileAway{}, badge), each.text);
    }
    EXPECT_EQ(FileTreeWording::noticeText(FileNotice::UnreadWhileAway{}, std::nullopt),
              "Can't be read while another computer is not connected.");
}

}  // namespace
}  // namespace kestrow
