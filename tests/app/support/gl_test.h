// Base of the tests that need the develop program on OpenGL (gl_test_main
// starts their X server). Without the program they skip with the reason,
// but in CI (CI=true) they fail: there the program must load.
#pragma once

#include "develop/develop_shader.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace kiravo::testing {

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DevelopShader::isAvailable()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "the develop program did not load on platform " << QGuiApplication::platformName().toStdString();
            GTEST_SKIP() << "no OpenGL here (platform " << QGuiApplication::platformName().toStdString()
                         << "); the develop program is not loaded";
        }
    }
};

template <class Param>
class GlTestWithParam : public GlTest, public ::testing::WithParamInterface<Param> {};

}  // namespace kiravo::testing
