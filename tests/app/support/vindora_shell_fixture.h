// The Vindora fixture with the rest of the shell's controllers beside it
// (language, look, develop, preview displays), for screens that host the
// service's options or the whole window.
#pragma once

#include "vindora_fixture.h"

#include "state/appearance.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/preview_displays.h"

namespace kiravo::testing {

class VindoraShellFixture : public VindoraFixture {
public:
    void SetUp() override {
        VindoraFixture::SetUp();
        makeVindora();
        language = std::make_unique<LanguageController>(prefs);
        appearance = std::make_unique<AppearanceController>(prefs);
        ASSERT_TRUE(runWithin(language->init()).succeeded());
        ASSERT_TRUE(runWithin(appearance->init()).succeeded());
        develop = std::make_unique<DevelopController>(&prefs);
        displays = std::make_unique<PreviewDisplays>(*controller, *develop, &prefs);
    }

    std::unique_ptr<LanguageController> language;
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<PreviewDisplays> displays;
};

}  // namespace kiravo::testing
