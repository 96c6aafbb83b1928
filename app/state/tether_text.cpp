#include "state/tether_text.h"

namespace tether_text {

QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == QLatin1Char('{')) {
            for (const auto& [key, value] : values) {
                const QString placeholder = QLatin1Char('{') + QString::fromLatin1(key) + QLatin1Char('}');
                if (text.mid(i, placeholder.size()) == placeholder) {
                    out += value;
                    i += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace tether_text
