/*
 * Pins the number and display text of four Brand values and, at compile time, the one-byte size of
 * the enum, so renumbering or rewording one of them fails here.
 */
#include "transport/transport.h"

#include <gtest/gtest.h>

namespace kiravo::transport {
namespace {

TEST(Brand, ValuesAndDisplayTexts) {
    struct Case {
        Brand brand;
        uint8_t value;
        const char* text;
    };
    for (Case c : {Case{Brand::Canon, 0, "Canon"}, Case{Brand::Nikon, 1, "Nikon"}, Case{Brand::Sony, 2, "Sony"},
                   Case{Brand::Generic, 3, "Generic PTP"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<uint8_t>(c.brand), c.value);
        EXPECT_EQ(brand_text(c.brand), c.text);
    }
    static_assert(sizeof(Brand) == 1);
}

}  // namespace
}  // namespace kiravo::transport
