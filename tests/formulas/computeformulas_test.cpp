#include <gtest/gtest.h>

#include "formulas/computeformulas.h"
#include "support/dump.h"

// The bounds on one workbook's computing: past them the remaining formulas keep their text,
// and one note says how many, so a workbook of millions of formulas opens in bounded time.
namespace melvantra::sheethost {
namespace {

struct Made {
    std::shared_ptr<CellStore> store;
    UncachedFormulas formulas;
};

// Column A holds 1 to `rows`; column B the formula `formula(r)` of each row, placed as a
// reader places it (its text).
Made sheet(long rows, std::string (*formula)(long)) {
    Made m{std::make_shared<CellStore>(), {}};
    m.formulas.sheetNames = {"S"};
    m.formulas.firstStore = {0};
    for (long r = 1; r <= rows; ++r) {
        m.store->addNumber(static_cast<double>(r));
        m.store->addText("=" + formula(r));
        m.store->endRow();
        m.formulas.cells.push_back({0, r - 1, 1, formula(r), -1, false, 0});
    }
    m.store->finish();
    return m;
}

TEST(ComputeFormulas, PastItsBoundsAWorkbookKeepsTheRestAsText) {
    const auto twice = [](long r) { return "A" + std::to_string(r) + "*2"; };
    const auto total = [](long r) { return "SUM(A1:A" + std::to_string(r) + ")"; };
    const std::string skipped =
        " formulas have no computed value and were not computed, as the workbook asks for more "
        "computing than one file is given: their text was imported";
    struct Case {
        const char* name;
        std::string (*formula)(long);
        FormulaLimits limits;
        std::string dump;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"within", twice, {}, "1/1:n:1\n1/2:n:2\n2/1:n:2\n2/2:n:4\n3/1:n:3\n3/2:n:6\n", {}},
        {"two formulas at most",
         twice,
         {2, 1000},
         "1/1:n:1\n1/2:n:2\n2/1:n:2\n2/2:n:4\n3/1:n:3\n3/2:s:=A3*2\n",
         {"1" + skipped}},
        // The ranges cover 1, 2 and 3 cells: the third passes a bound of 5.
        {"cells the ranges cover",
         total,
         {100, 5},
         "1/1:n:1\n1/2:n:1\n2/1:n:2\n2/2:n:3\n3/1:n:3\n3/2:s:=SUM(A1:A3)\n",
         {"1" + skipped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made m = sheet(3, c.formula);
        std::vector<std::string> notes;
        ComputeUncachedFormulas(m.formulas, {m.store}, 1048576, notes, c.limits);
        EXPECT_EQ(testing::Dump(*m.store), c.dump);
        EXPECT_EQ(notes, c.notes);
    }
}

}  // namespace
}  // namespace melvantra::sheethost
