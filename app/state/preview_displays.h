// The displays of this computer and the preview windows open on them.
#pragma once

#include "state/develop.h"
#include "state/preferences.h"
#include "state/tether_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <vector>

struct PreviewDisplay {
    QString key;
    QString label;
    bool isPrimary = false;
};

class PreviewDisplays : public QObject {
    Q_OBJECT
public:
    PreviewDisplays(TetherController& tether, DevelopController& develop, PreferenceStore* preferences = nullptr,
                    QObject* parent = nullptr);

    QCoro::Task<> init();
    QCoro::Task<> refresh();
    QCoro::Task<> setEnabled(PreviewDisplay display, bool on);
    bool isOpen(const QString& key) const { return open_.contains(key); }
    const std::vector<PreviewDisplay>& displays() const { return displays_; }
    const QString& token() const { return token_; }

    // Replaces the display list; tests use it in place of the platform's.
    void setDisplaysForTest(std::vector<PreviewDisplay> displays);

signals:
    void changed();

private:
    void listScreens();
    void save();

    TetherController& tether_;
    DevelopController& develop_;
    PreferenceStore* preferences_;
    std::vector<PreviewDisplay> displays_;
    QSet<QString> open_;
    QString token_;
};
