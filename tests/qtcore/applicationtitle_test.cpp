#include <gtest/gtest.h>

#include "shell/applicationtitle.h"

namespace melvantra {
namespace {

TEST(ApplicationTitle, DropsTheLastWordAndKeepsOneWordWhole) {
    EXPECT_EQ(ApplicationTitle("Melvantra"), "Melvantra");
    EXPECT_EQ(ApplicationTitle("Quick Text Gatherer"), "Quick Text");
    EXPECT_EQ(ApplicationTitle("Alpha Bravo"), "Alpha");
    // First words alone longer than 40: words go until it fits.
    EXPECT_EQ(ApplicationTitle("Extraordinarily Comprehensive Multiformat Text Collector Tool"),
              "Extraordinarily Comprehensive");
}

}  // namespace
}  // namespace melvantra
