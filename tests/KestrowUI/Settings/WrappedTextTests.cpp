#include "KestrowUI/Settings/WrappedText.h"

#include <QImage>
#include <QLabel>
#include <QPalette>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kestrow {
namespace {

// A QLabel set up as the wrapped text is: what the wrapped text must match in size and pixels.
std::unique_ptr<QLabel> labelLike(const WrappedText& text) {
    auto label = std::make_unique<QLabel>(text.text());
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(text.font());
    label->setPalette(text.palette());
    label->setAlignment(text.alignment());
    label->setMinimumWidth(text.minimumWidth());
    label->setEnabled(text.isEnabled());
    return label;
}

QImage drawn(QWidget& widget, QSize size) {
    widget.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Sizes at the widths a layout asks for, and the pixels at the height it then gives, are
// QLabel's, widths narrowed one by one included, for texts that wrap to many lines, to a few, to one, that hold a word wider than
// their room, in a smaller font, with a minimum width, aligned to the top, and disabled.
TEST(WrappedTextTest, MeasuresAndDrawsAsALabelWould) {
    const QString longText =
        "A session goes to the top of Open Sessions when its agent finishes a turn or stops to ask for a permission "
        "or an answer, so the latest is first. Pinned sessions keep the order you gave them, and nothing moves "
        "while the pointer is over the list. Alt+1…Alt+9 follow the new order.";
    struct Case {
        const char* name;
        QString text;
        std::function<void(WrappedText&)> setUp;
    };
    const std::vector<Case> cases = {
        {"many lines", longText, [](WrappedText&) {}},
        {"two lines", "Each CLI’s plan limits, in the card at the foot of the sidebar. With both off, the card is not shown.",
         [](WrappedText&) {}},
        {"one line", "Checking…", [](WrappedText&) {}},
        {"a word wider than its room", "Supercalifragilisticexpialidocious_and_then_some_more_of_it", [](WrappedText&) {}},
        {"a smaller font", longText,
         [](WrappedText& text) {
             QFont font = text.font();
             font.setPointSizeF(font.pointSizeF() * 0.9);
             text.setFont(font);
         }},
        {"a minimum width", longText, [](WrappedText& text) { text.setMinimumWidth(300); }},
        {"aligned to the top", longText, [](WrappedText& text) { text.setAlignment(Qt::AlignLeft | Qt::AlignTop); }},
        {"disabled", longText, [](WrappedText& text) { text.setEnabled(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrappedText text(c.text);
        c.setUp(text);
        const auto label = labelLike(text);
        EXPECT_EQ(text.sizeHint(), label->sizeHint());
        EXPECT_EQ(text.minimumSizeHint(), label->minimumSizeHint());
        for (int width : {0, 40, 200, 331, 480, 520, 2000}) {
            EXPECT_EQ(text.heightForWidth(width), label->heightForWidth(width)) << "at " << width;
        }
        for (int width : {200, 480}) {
            const QSize size(width, label->heightForWidth(width));
            EXPECT_TRUE(drawn(text, size) == drawn(*label, size)) << "at " << width;
        }
        // Narrowing a pixel at a time from a laid-out width: the lines break as a label breaks
        // them, also where a line stops fitting.
        for (int width = 500; width >= 380; --width) {
            ASSERT_EQ(text.heightForWidth(width), label->heightForWidth(width)) << "at " << width;
            if (width % 10 == 0) {
                const QSize size(width, label->heightForWidth(width));
                ASSERT_TRUE(drawn(text, size) == drawn(*label, size)) << "at " << width;
            }
        }
        // More room than the text needs: centred as a label centres it.
        const QSize roomy(480, label->heightForWidth(480) + 7);
        EXPECT_TRUE(drawn(text, roomy) == drawn(*label, roomy));
    }
}

// A changed text or font is measured and drawn afresh, not from what the old one took.
TEST(WrappedTextTest, FollowsAChangedTextAndFont) {
    WrappedText text("Short.");
    const int oneLine = text.heightForWidth(200);
    (void)text.sizeHint();
    text.setText("A much longer text that has to wrap over several lines at two hundred pixels, and then some more words.");
    auto label = labelLike(text);
    EXPECT_GT(text.heightForWidth(200), oneLine);
    EXPECT_EQ(text.heightForWidth(200), label->heightForWidth(200));
    EXPECT_EQ(text.sizeHint(), label->sizeHint());
    QFont font = text.font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    text.setFont(font);
    label = labelLike(text);
    EXPECT_EQ(text.heightForWidth(200), label->heightForWidth(200));
    EXPECT_EQ(text.minimumSizeHint(), label->minimumSizeHint());
    const QSize size(200, label->heightForWidth(200));
    EXPECT_TRUE(drawn(text, size) == drawn(*label, size));
}

// Told its width, a text's hint is its lines at that width, short texts QLabel would try narrower
// too; its heights and pixels stay QLabel's, at that width and any other.
TEST(WrappedTextTest, ToldItsWidthHintsItsLinesThere) {
    for (const QString& words : {QString("Each CLI’s plan limits, in the card at the foot of the sidebar. With both off, the card is "
                                         "not shown."),
                                 QString("A session nothing has happened in for an hour is drawn fainter, its agent’s mark in grey, "
                                         "and fainter again after four hours and after a day, so the ones you’re using now "
                                         "stand out. A prompt, a tool call or an answer counts.")}) {
        SCOPED_TRACE(words.toStdString());
        WrappedText text(words);
        text.setLaidWidth(480);
        const auto label = labelLike(text);
        const int height = label->heightForWidth(480);
        EXPECT_EQ(text.sizeHint().height(), height);
        EXPECT_LE(text.sizeHint().width(), 480);
        EXPECT_GT(text.sizeHint().width(), 480 - text.fontMetrics().averageCharWidth() * 12);
        EXPECT_EQ(text.minimumSizeHint(), label->minimumSizeHint());
        for (int width : {200, 479, 480, 600}) EXPECT_EQ(text.heightForWidth(width), label->heightForWidth(width)) << "at " << width;
        EXPECT_TRUE(drawn(text, {480, height}) == drawn(*label, {480, height}));
        text.setLaidWidth(0);
        EXPECT_EQ(text.sizeHint(), label->sizeHint());
    }
}

}  // namespace
}  // namespace kestrow
