#include <gtest/gtest.h>

#include "filelist/samplefiles.h"
#include "filelist/scrambler.h"
#include "support/fakes.h"

namespace melvantra {
namespace {

using namespace testing;

TEST(Scrambler, RoundTripsEveryCodeAndWrapsBy255) {
    NoEventLoop events;
    std::string all;
    for (int c = 1; c <= 255; ++c) {
        all += static_cast<char>(c);
    }
    const std::string scrambled = ScrambleText(all, kScrambleKey, events);
    EXPECT_EQ(scrambled.size(), all.size());
    EXPECT_EQ(UnscrambleText(scrambled, kScrambleKey, events), all);
    EXPECT_EQ(ScrambleText("", kScrambleKey, events), "");

    // c + k below 256 stays; at 256 or more, 255 (not 256) comes off.
    const auto code = [](const std::string& s, std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    EXPECT_EQ(code(ScrambleText("A", "b", events), 0), 'A' + 'b');          // 65 + 98 = 163
    EXPECT_EQ(code(ScrambleText("\x9E", "b", events), 0), 158 + 98 - 255);  // 256 wraps to 1
    EXPECT_EQ(code(ScrambleText("\xFF", "b", events), 0), 255 + 98 - 255);
    // The key repeats: "brimlace" is eight letters.
    EXPECT_EQ(code(ScrambleText("AAAAAAAAA", kScrambleKey, events), 8), 'A' + 'b');

    // Any length, well past 32,767 characters, and a yield per character.
    CountingEventLoop counting;
    const std::string longText(40000, 'x');
    EXPECT_EQ(
        UnscrambleText(ScrambleText(longText, kScrambleKey, counting), kScrambleKey, counting),
        longText);
    EXPECT_EQ(counting.yields, 80000);
}

}  // namespace
}  // namespace melvantra
