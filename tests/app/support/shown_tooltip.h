// The text a tooltip shows, decided the way Qt's tooltip label decides it:
// a tooltip that looks like markup is rendered as rich text.
#pragma once

#include <QString>
#include <QTextDocument>

namespace kiravo::testing {

inline QString shownToolTip(const QString& tooltip) {
    QTextDocument doc;
    if (Qt::mightBeRichText(tooltip))
        doc.setHtml(tooltip);
    else
        doc.setPlainText(tooltip);
    return doc.toPlainText();
}

}  // namespace kiravo::testing
