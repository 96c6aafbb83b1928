// Runs a stretch of a test under a Dutch desktop's locale, where the C library,
// the C++ global locale and Qt's default locale all write 0.5 as "0,5".
// The locale is compiled once per test run from the system's locale sources
// into a temporary folder, so no system-wide locale set-up is needed.
#pragma once

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <memory>
#include <string>

namespace kiravo::testing {

// Empty when the locale could not be made (the test then fails with why).
inline std::string dutchLocaleError() {
    static std::string error = [] {
        static QTemporaryDir dir;
        if (!dir.isValid()) return std::string("no temporary folder");
        int rc = QProcess::execute("localedef", {"-i", "nl_NL", "-f", "UTF-8", dir.filePath("nl_NL.UTF-8")});
        if (rc != 0) return "localedef failed (" + std::to_string(rc) + "); is the locales package installed?";
        setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1);
        return std::string();
    }();
    return error;
}

// Switches every locale of the process to Dutch until it goes out of scope.
class DutchLocale {
public:
    DutchLocale() {
        std::string error = dutchLocaleError();
        EXPECT_EQ(error, "");
        if (!error.empty()) return;
        previousC_ = std::setlocale(LC_ALL, nullptr);
        ok_ = std::setlocale(LC_ALL, "nl_NL.UTF-8") != nullptr;
        EXPECT_TRUE(ok_) << "setlocale nl_NL.UTF-8";
        if (ok_) previousCpp_ = std::locale::global(std::locale("nl_NL.UTF-8"));
        previousQt_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    }
    ~DutchLocale() {
        QLocale::setDefault(previousQt_);
        if (ok_) std::locale::global(previousCpp_);
        if (!previousC_.empty()) std::setlocale(LC_ALL, previousC_.c_str());
    }
    DutchLocale(const DutchLocale&) = delete;
    DutchLocale& operator=(const DutchLocale&) = delete;

    // The C library really writes a decimal comma now.
    bool active() const { return ok_ && std::localeconv()->decimal_point == std::string(","); }

private:
    bool ok_ = false;
    std::string previousC_;
    std::locale previousCpp_;
    QLocale previousQt_;
};

}  // namespace kiravo::testing
