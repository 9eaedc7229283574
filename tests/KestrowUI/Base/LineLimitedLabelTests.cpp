#include "KestrowUI/Base/LineLimitedLabel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// A text that fits comes back as it is; a longer one comes back in exactly the lines allowed, the
// last cut with "…", and a word-wrapped label at that width lays it out in those lines.
TEST(LineLimitedLabel, KeepsWhatFitsAndCutsTheLastAllowedLine) {
    QLabel label;
    label.setWordWrap(true);
    const QFont font = label.font();
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Deleted Walk Project. Its"));
    const QString shortText = QStringLiteral("Deleted it.");
    EXPECT_EQ(LineLimitedLabel::limited(shortText, font, width, 3), shortText);
    EXPECT_EQ(LineLimitedLabel::limited(shortText, font, 0, 3), shortText) << "no width yet: nothing to cut to";

    const QString longText =
        QStringLiteral("Deleted Walk Project of the parsers. Its conversations are still under their folders, every one");
    for (int lines : {1, 2, 3}) {
        const QString shown = LineLimitedLabel::limited(longText, font, width, lines);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(shown.count(QLatin1Char('\n')), lines - 1) << shown.toStdString();
        label.setText(shown);
        EXPECT_LE(label.heightForWidth(width), QFontMetrics(font).lineSpacing() * lines + 1)
            << lines << " lines asked, shown as: " << shown.toStdString();
    }
}

// The label shortens its text again at each width it is given, and names the whole text.
TEST(LineLimitedLabel, ShortensAtEachWidthAndNamesTheWholeText) {
    LineLimitedLabel label(2);
    const QString text = QStringLiteral("Stopped \u201CA conversation about the parser of every transcript\u201D. Resume it to "
                                        "carry on where it left off, in the same folder.");
    label.setFullText(text);
    label.show();
    label.resize(QFontMetrics(label.font()).horizontalAdvance(QStringLiteral("Stopped A conversation")), 200);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    EXPECT_EQ(label.text().count(QLatin1Char('\n')), 1);
    EXPECT_EQ(label.accessibleName(), text);
    label.resize(4000, 200);
    EXPECT_EQ(label.text(), text) << "at a width that holds it the text is whole again";
}

}  // namespace
}  // namespace kestrow
