/*
 * Checks colour arithmetic, the colours a terminal theme derives from it, and the library that
 * picks a theme. Contrast and blending come first because selection and dimmed text are judged by
 * them. The library looks from the most specific assignment to the app's own choice and passes
 * over ids that name no theme. Its test adds assignments to one library step by step, so the order
 * of those steps matters.
 */
#include "KestrowModel/ThemeLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrow {
namespace {

// Starts from the dark preset so that the members not set here, such as the sixteen ANSI colours,
// hold usable values. The id doubles as the name.
TerminalTheme customTheme(const std::string& id, ThemeColor background, ThemeColor foreground) {
    TerminalTheme theme = TerminalTheme::kestrowDark();
    theme.id = ThemeID{id};
    theme.name = id;
    theme.background = background;
    theme.foreground = foreground;
    return theme;
}

TEST(ThemeColors, LuminanceContrastAndHexFollowWcag) {
    struct Case {
        ThemeColor a;
        ThemeColor b;
        double ratio;
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05) in luminance: black and white give 1.05 /
    // 0.05 = 21 in either order, and a colour on itself gives 1.
    const Case cases[] = {
        {ThemeColor::black, ThemeColor::white, 21.0},
        {ThemeColor::white, ThemeColor::black, 21.0},
        {ThemeColor{0x77, 0x77, 0x77}, ThemeColor::white, 4.48},
        {ThemeColor{10, 20, 30}, ThemeColor{10, 20, 30}, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ThemeColor::contrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.hex() << " on " << c.b.hex();
    }
    EXPECT_DOUBLE_EQ(ThemeColor::white.relativeLuminance(), 1.0);
    EXPECT_DOUBLE_EQ(ThemeColor::black.relativeLuminance(), 0.0);
    EXPECT_EQ((ThemeColor{0x0A, 0xBC, 0xFF}).hex(), "#0ABCFF");
}

TEST(ThemeColors, BlendingAndContrastRaising) {
    // The fraction is the share of the other colour: 255 × 0.25 = 63.75, rounded to 64. A fraction
    // above 1 is held at 1, so 2 gives plain black.
    EXPECT_EQ(ThemeColor::white.blended(0.75, ThemeColor::black), (ThemeColor{64, 64, 64}));
    EXPECT_EQ(ThemeColor::white.blended(0, ThemeColor::black), ThemeColor::white);
    EXPECT_EQ(ThemeColor::white.blended(2, ThemeColor::black), ThemeColor::black);

    const ThemeColor background{0x20, 0x20, 0x20};
    const ThemeColor faint{0x30, 0x30, 0x30};
    const ThemeColor raised = faint.withContrast(4.5, background);
    EXPECT_GE(ThemeColor::contrastRatio(raised, background), 4.5);
    // The upper bound catches overshooting: white on this background would reach about 16 and
    // still pass the check above.
    EXPECT_LT(ThemeColor::contrastRatio(raised, background), 4.8) << "no more than needed";
    EXPECT_EQ(ThemeColor::white.withContrast(4.5, background), ThemeColor::white);
    // Unreachable ratios end at the far end.
    EXPECT_EQ((ThemeColor{128, 128, 128}).withContrast(30, ThemeColor{128, 128, 128}), ThemeColor::white);
}

TEST(TerminalThemes, DerivedColoursAndLikeness) {
    const auto dark = customTheme("custom.a", ThemeColor::black, ThemeColor::white);
    // The selection is the foreground moved towards the background, by 75% on a dark theme and by
    // 80% on a light one.
    EXPECT_EQ(dark.selection(), ThemeColor::white.blended(0.75, ThemeColor::black));
    const auto light = customTheme("custom.b", ThemeColor::white, ThemeColor::black);
    EXPECT_EQ(light.selection(), ThemeColor::black.blended(0.8, ThemeColor::white));
    EXPECT_GE(dark.dimmedContrast(), 3.0);

    auto renamed = dark;
    renamed.id = ThemeID{"custom.c"};
    renamed.name = "Other";
    // Id and name do not count for likeness, just the colours that get painted.
    EXPECT_TRUE(dark.paintsTheSameAs(renamed));
    renamed.cursor = dark.foreground;  // the same as unset
    EXPECT_TRUE(dark.paintsTheSameAs(renamed));
    renamed.ansi[3] = ThemeColor{1, 2, 3};
    EXPECT_FALSE(dark.paintsTheSameAs(renamed));
    EXPECT_FALSE(dark.paintsTheSameAs(dark.shellShade()));

    for (const auto& preset : TerminalTheme::presets()) {
        EXPECT_TRUE(preset.id.isBuiltIn());
        EXPECT_EQ(preset.ansi.size(), 16u);
    }
    EXPECT_TRUE(TerminalTheme::kestrowDark().isDark());
    EXPECT_FALSE(TerminalTheme::kestrowLight().isDark());
    // Each call makes a fresh id, so two themes made by a user do not share one.
    EXPECT_NE(ThemeID::custom(), ThemeID::custom());
    EXPECT_FALSE(ThemeID::custom().isBuiltIn());
}

TEST(ThemeLibraries, ResolveTakesSessionThenUserProjectThenFolderThenParentThenChoice) {
    ThemeLibrary library;
    for (const char* id : {"custom.s", "custom.u", "custom.f", "custom.p"}) {
        library.themes.push_back(customTheme(id, ThemeColor{1, 1, 1}, ThemeColor::white));
    }
    const SessionKey session = *SessionKey::fromRawValue("claude:one");
    const ProjectKey folder(std::nullopt, "/tmp/");
    const ProjectKey parent(std::nullopt, "/");
    const std::vector<UserProjectID> projects{UserProjectID{"none"}, UserProjectID{"u"}};
    // Reads the library by reference, so each call sees the assignments made so far. They are
    // added from the weakest to the strongest, and each new one has to win over those before it.
    auto resolved = [&] { return library.resolve(session, projects, folder, parent, true).id.rawValue; };

    EXPECT_EQ(resolved(), TerminalTheme::kestrowDark().id.rawValue);
    // With nothing assigned, the last argument decides between the dark and the light default.
    EXPECT_EQ(library.resolve(session, projects, folder, parent, false).id, TerminalTheme::kestrowLight().id);
    library.setTheme(ThemeID{"custom.p"}, parent);
    EXPECT_EQ(resolved(), "custom.p");
    library.setTheme(ThemeID{"custom.f"}, folder);
    EXPECT_EQ(resolved(), "custom.f");
    library.userProjectThemes[UserProjectID{"none"}] = ThemeID{"custom.gone"};  // names nothing: skipped
    library.userProjectThemes[UserProjectID{"u"}] = ThemeID{"custom.u"};
    EXPECT_EQ(resolved(), "custom.u");
    // The pair also tells which project supplied the theme: the second one, since the first names
    // a theme the library does not have.
    EXPECT_EQ(library.userProjectTheme(projects)->first, UserProjectID{"u"});
    library.sessionThemes[session] = ThemeID{"custom.s"};
    EXPECT_EQ(resolved(), "custom.s");

    // Forgetting the session's and the project's theme lets the folder's show through again. Two
    // of the four custom themes remain, hence the presets plus 2 below.
    library.forget(ThemeID{"custom.s"});
    library.forget(ThemeID{"custom.u"});
    EXPECT_EQ(resolved(), "custom.f");
    EXPECT_FALSE(library.explicitTheme(session));
    EXPECT_EQ(library.all().size(), TerminalTheme::presets().size() + 2);
    // Passing no theme clears the folder's assignment.
    library.setTheme(std::nullopt, folder);
    EXPECT_FALSE(library.explicitTheme(folder));

    library.appChoice = ThemeChoice::fixed(ThemeID{"custom.missing"});
    // A fixed choice that names no theme falls back to the default for the given appearance, here
    // the light one.
    EXPECT_EQ(library.resolve(library.appChoice, false).id, TerminalTheme::kestrowLight().id);
    library.appChoice = ThemeChoice::fixed(ThemeID{"builtin.paper"});
    EXPECT_EQ(library.resolve(std::nullopt, {}, std::nullopt, std::nullopt, true).id, ThemeID{"builtin.paper"});
}

}  // namespace
}  // namespace kestrow
