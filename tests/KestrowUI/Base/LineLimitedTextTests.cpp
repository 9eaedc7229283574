#include "KestrowUI/Base/LineLimitedText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// A text that fits comes back as it is; a longer one comes back in exactly the lines allowed, the
// last cut with "…", and a word-wrapped label at that width lays it out in those lines.
TEST(LineLimitedText, KeepsWhatFitsAndCutsTheLastAllowedLine) {
    QLabel label;
    label.setWordWrap(true);
    const QFont font = label.font();
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Deleted Walk Project. Its"));
    const QString shortText = QStringLiteral("Deleted it.");
    EXPECT_EQ(lineLimited(shortText, font, width, 3), shortText);
    EXPECT_EQ(lineLimited(shortText, font, 0, 3), shortText) << "no width yet: nothing to cut to";

    const QString longText =
        QStringLiteral("Deleted Walk Project of the parsers. Its conversations are still under their folders, every one");
    for (int lines : {1, 2, 3}) {
        const QString shown = lineLimited(longText, font, width, lines);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(shown.count(QLatin1Char('\n')), lines - 1) << shown.toStdString();
        label.setText(shown);
        EXPECT_LE(label.heightForWidth(width), QFontMetrics(font).lineSpacing() * lines + 1)
            << lines << " lines asked, shown as: " << shown.toStdString();
    }
}

}  // namespace
}  // namespace kestrow
