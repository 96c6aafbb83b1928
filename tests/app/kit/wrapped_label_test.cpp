// A wrapped label keeps the heights it gave for a width; after each change
// that moves its lines it answers what a QLabel given the same change does.
#include "kit/labels.h"

#include <QApplication>
#include <QLabel>

#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {

TEST(WrappedLabelHeight, AnswersAsAQLabelAfterEachChange) {
    const QString text = QStringLiteral("Name the shoot to connect a camera, then choose where its photos are kept");
    const QFontMetrics fm(QApplication::font());
    // A third of the one-line advance cannot hold the text on two lines, so the height really
    // depends on where the lines break.
    const int width = fm.horizontalAdvance(text) / 3;
    QFont large = QApplication::font();
    large.setPixelSize(40);
    struct Case {
        const char* name;
        std::function<void(QLabel&)> change;
        int width;  // asked after the change
    };
    // Each change runs on both labels, so a case only has to say what moves the lines. "another
    // width" touches neither label: it asks for twice the width, which catches a height kept
    // without regard to the width it was worked out for.
    const Case cases[] = {
        {"a longer text", [&](QLabel& l) { l.setText(text + text); }, width},
        {"a larger font", [&](QLabel& l) { l.setFont(large); }, width},
        {"another width", [](QLabel&) {}, width * 2},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(30, 9, 30, 9); }, width},
        {"a margin", [](QLabel& l) { l.setMargin(30); }, width},
        {"an indent", [](QLabel& l) { l.setIndent(40); }, width},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }, width},
        {"a minimum width", [&](QLabel& l) { l.setMinimumWidth(width * 2); }, width},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QLabel> label(plainTextLabel(text, nullptr));
        const int before = label->heightForWidth(width);
        // By this second question the label has a height to keep, so the change below meets a
        // label that could still give the old one.
        EXPECT_EQ(label->heightForWidth(width), before);
        QLabel reference(text);
        reference.setTextFormat(Qt::PlainText);
        reference.setWordWrap(true);
        // Both labels must agree before the change, or a difference afterwards would say nothing
        // about the change.
        ASSERT_EQ(reference.heightForWidth(width), before);
        c.change(*label);
        c.change(reference);
        const int after = reference.heightForWidth(c.width);
        ASSERT_NE(after, before) << "the change must move the height for the case to tell";
        EXPECT_EQ(label->heightForWidth(c.width), after);
        // Asked again, from what it kept.
        EXPECT_EQ(label->heightForWidth(c.width), after);
    }
}

}  // namespace
