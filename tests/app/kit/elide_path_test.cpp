// Cutting a text that names a folder: the folder gives way in its middle.
#include "kit/labels.h"

#include <QApplication>
#include <QMargins>

#include <functional>
#include <gtest/gtest.h>

namespace {

TEST(ElideAroundPath, CutsTheFolderInItsMiddleAndKeepsTheWordsAroundIt) {
    const QFontMetrics fm(QApplication::font());
    const QString path = QStringLiteral("~/Pictures/Kiravo/Wedding Morvel 2026/Not uploaded");
    const QString before = QStringLiteral("Kept 2 photos that were not uploaded in ");
    const QString text = before + path;
    const QString ellipsis(QChar(0x2026));
    const int wordsWidth = fm.horizontalAdvance(before);
    const int lastWidth = fm.horizontalAdvance(QStringLiteral("/Not uploaded"));
    enum Cut { none, inThePath, inTheMiddle, atTheEnd };
    struct Case {
        const char* name;
        QString path;
        int width;
        Cut cut;
        const char* end;  // how the shown text ends
    };
    const Case cases[] = {
        {"room for all", path, fm.horizontalAdvance(text) + 2, none, "/Not uploaded"},
        {"the folder cut in its middle, its own name whole", path, wordsWidth + lastWidth + fm.horizontalAdvance("~/Pict…"),
         inThePath, "/Not uploaded"},
        {"little room beside the words: the whole text cut in its middle", path, wordsWidth, inTheMiddle, "uploaded"},
        {"no folder named: cut at the end", QString(), wordsWidth + lastWidth, atTheEnd, "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = elideAroundPath(fm, text, c.path, c.width);
        EXPECT_LE(fm.horizontalAdvance(shown), c.width);
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.end))) << shown.toStdString();
        EXPECT_EQ(shown.contains(ellipsis), c.cut != none) << shown.toStdString();
        if (c.cut == inThePath) EXPECT_TRUE(shown.startsWith(before + "~/")) << "the words stay whole";
        if (c.cut == inTheMiddle) EXPECT_TRUE(shown.startsWith("Kept 2 ")) << shown.toStdString();
    }
}

// A message of several lines that names a folder: too long for its lines,
// the folder gives way in its middle and the words after it stay; without a
// folder named the last line is cut at its end.
TEST(ElideAroundPath, AMessageOfSeveralLinesCutsItsFolderFirst) {
    const QString path = QStringLiteral("~/.local/state/Kiravo/Kept/Wedding Morvel 2026 at the old mill/Full");
    const QString text = QStringLiteral("The disk is full: 20261217-Full-0002.jpg could not be saved in Full. It is "
                                        "kept in ") +
                         path + QStringLiteral(" and moved there when there is room.");
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString cut;
        bool endsWhole;
    };
    const Case cases[] = {{"its folder named", path, true}, {"no folder named", QString(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElidedLabel label(text, nullptr, 2);
        label.setCutPath(c.cut);
        const QFontMetrics fm(label.font());
        // Two lines of two fifths of the text: room for most of it.
        const int width = fm.horizontalAdvance(text) * 2 / 5;
        label.resize(width, label.heightForWidth(width));
        const QString shown = label.shownText();
        EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral("when there is room.")), c.endsWhole) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("The disk is full: 20261217-Full-0002.jpg"))) << shown.toStdString();
        if (c.endsWhole) {
            EXPECT_TRUE(shown.contains(QStringLiteral("/Full and moved"))) << "its last folder stays";
        }
    }
}

// A label of several lines keeps the heights it last gave (a layout asks
// again and again while it settles); each change that moves its lines
// gives the height a new label gives, not the kept one.
TEST(ElidedLabelHeight, FollowsEachChangeAfterAHeightWasKept) {
    const QString words = QStringLiteral("Kept 2 photos that were not uploaded in ");
    const QString path = QStringLiteral("~/Pictures/Kiravo/Wedding Morvel 2026/Not uploaded");
    const int width = QFontMetrics(QApplication::font()).horizontalAdvance(words);
    auto fresh = [&](const QString& text, const QFont& font, const QMargins& margins) {
        ElidedLabel label(text, nullptr, 4);
        label.setFont(font);
        label.setContentsMargins(margins);
        return label.heightForWidth(width);
    };
    QFont large = QApplication::font();
    large.setPixelSize(40);
    struct Case {
        const char* name;
        std::function<void(ElidedLabel&)> change;
        QString text;
        QFont font;
        QMargins margins;
    };
    const Case cases[] = {
        {"a longer text", [&](ElidedLabel& l) { l.setText(words + path + path); }, words + path + path,
         QApplication::font(), {}},
        {"a larger font", [&](ElidedLabel& l) { l.setFont(large); }, words + path, large, {}},
        {"margins", [&](ElidedLabel& l) { l.setContentsMargins(0, 9, 0, 9); }, words + path, QApplication::font(),
         {0, 9, 0, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElidedLabel label(words + path, nullptr, 4);
        const int before = label.heightForWidth(width);
        EXPECT_EQ(label.heightForWidth(width), before);
        c.change(label);
        const int after = fresh(c.text, c.font, c.margins);
        ASSERT_NE(after, before) << "the change must move the height for the case to tell";
        EXPECT_EQ(label.heightForWidth(width), after);
    }
}

}  // namespace
