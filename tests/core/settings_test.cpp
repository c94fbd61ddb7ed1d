/*
 * Checks how ToTruthValue turns text into a bool. The words true and false are accepted in any
 * letter case, and numeric text, which may carry surrounding blanks or a leading sign, is false
 * only when its value is zero. Any other text, including blank, hex, infinity, NaN, two numbers
 * and near-miss words, raises a Failure numbered as a type mismatch.
 */
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/settings.h"

namespace melvantra {
namespace {

TEST(TruthValue, AcceptsWordsInAnyCaseAndNumbers) {
    const std::pair<const char*, bool> cases[] = {
        {"True", true}, {"False", false}, {"true", true}, {"FALSE", false},
        {"tRuE", true}, {"1", true},      {"0", false},   {"-1", true},
        {"2.5", true},  {"0.0", false},   {" 1 ", true},  {"+3", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ToTruthValue(text), expected);
    }
}

TEST(TruthValue, AnythingElseIsATypeMismatch) {
    for (const char* text : {"yes", "", "on", "inf", "nan", "0x1", "1 0", "Truee"}) {
        SCOPED_TRACE(text);
        try {
            ToTruthValue(text);
            // Reached only if no Failure was thrown, so a text that converts counts as a failed
            // case.
            ADD_FAILURE() << "converted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number, error::kTypeMismatch);
        }
    }
}

}  // namespace
}  // namespace melvantra
