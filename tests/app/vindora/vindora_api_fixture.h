// The Vindora client against a fresh fake service, with a folder for photos.
#pragma once

#include "vindora/vindora_api.h"

#include "../support/bounded_wait.h"
#include "../support/fake_vindora_service.h"

#include "l10n/app_localizations.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace kiravo::testing {

inline const QString kToken = QStringLiteral("tok-7f3a");
inline const QString kSignIn = QStringLiteral("/v1/auth/token");
inline const QString kGalleries = QStringLiteral("/v1/galleries");

inline std::string str(const QString& s) { return s.toStdString(); }

class VindoraApiTest : public ::testing::Test {
public:
    void TearDown() override { setCurrentStrings(lookupAppLocalizations(QLocale("en"))); }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    FakeVindoraService service;
    VindoraApi api{service.baseUrl(), VindoraApi::Options{std::chrono::seconds(2)}};
};

}  // namespace kiravo::testing
