#include <gtest/gtest.h>

#include "readers/textopen.h"
#include "sheethost/cellnavigation.h"
#include "sheethost/selectionfigures.h"

namespace melvantra::sheethost {
namespace {

// Cells from CSV text placed with their top-left at (row, column).
void put(SheetCells& sheet, const std::string& csv, long row, long column) {
    const auto store = SplitText(csv, "t.csv", {}).front().cells;
    const Rect at{row, column, store->rows(), store->columns()};
    sheet.place(at, {Block{store, 0, 0, {0, 0, at.rows, at.columns}}});
}

//   row 0:  1  2
//   row 1:  3  .
//   row 2:  5  6
//   rows 10, 11 (another block): 7, 8
TEST(CellNavigation, CtrlArrowGoesToTheEdgeOfTheData) {
    SheetCells sheet;
    put(sheet, "1,2\n3,\n5,6\n", 0, 0);
    put(sheet, "7\n8\n", 10, 0);
    const GridSize grid{100, 20};
    struct Case {
        long row, column;
        Direction direction;
        long toRow, toColumn;
    };
    const Case cases[] = {
        {0, 0, Direction::Down, 2, 0},    // through a filled run to its end
        {2, 0, Direction::Down, 10, 0},   // over a gap to the next filled cell
        {10, 0, Direction::Down, 11, 0},  // another block
        {11, 0, Direction::Down, 99, 0},  // nothing below: the grid's edge
        {99, 0, Direction::Down, 99, 0},  // already there
        {0, 1, Direction::Down, 2, 1},    // an empty cell inside a block is a gap
        {50, 0, Direction::Up, 11, 0},   {1, 0, Direction::Up, 0, 0},
        {0, 0, Direction::Right, 0, 1},  {0, 1, Direction::Right, 0, 19},
        {0, 5, Direction::Left, 0, 1},   {1, 1, Direction::Left, 1, 0},
        {0, 0, Direction::Left, 0, 0},
    };
    for (const Case& c : cases) {
        long row = c.row, column = c.column;
        DataEdge(sheet, grid, c.direction, row, column);
        EXPECT_EQ(row, c.toRow) << c.row << "," << c.column;
        EXPECT_EQ(column, c.toColumn) << c.row << "," << c.column;
    }
}

// The look-up by row must find what a scan of every block finds: blocks stacked, side by
// side, a tall one beside short ones, and blocks cut by a paste over them.
TEST(SheetCells, FindsTheBlockOfEveryCellAsAFullScanDoes) {
    SheetCells sheet;
    put(sheet, "1\n2\n3\n4\n5\n6\n7\n8\n", 0, 0);  // tall, column A
    for (long r = 0; r < 8; r += 2) {
        put(sheet, "a,b\nc,d\n", r, 1);  // stacked beside it
    }
    put(sheet, "x,y,z\n", 3, 2);  // over the middle: cuts what is beneath
    put(sheet, "w\n", 20, 5);
    for (long r = 0; r < 24; ++r) {
        for (long c = 0; c < 7; ++c) {
            const Block* scanned = nullptr;
            for (const Block& b : sheet.blocks()) {
                if (b.at.contains(r, c)) {
                    scanned = &b;
                }
            }
            EXPECT_EQ(sheet.blockAt(r, c), scanned) << r << "," << c;
        }
    }
}

TEST(SelectionFigures, CountSumOnlyWhatIsFilled) {
    SheetCells sheet;
    put(sheet, "1,x\n,2.5\n", 0, 0);
    put(sheet, "4\n", 5, 3);
    const SelectionFigures all = Summarize(sheet, {0, 0, 1048576, 16384});
    EXPECT_EQ(all.count, 4);
    EXPECT_EQ(all.numbers, 3);
    EXPECT_DOUBLE_EQ(all.sum, 7.5);
    const SelectionFigures part = Summarize(sheet, {1, 1, 10, 1});
    EXPECT_EQ(part.count, 1);
    EXPECT_DOUBLE_EQ(part.sum, 2.5);
}

// Half a million amounts in cents: added one by one in doubles they drift by 2e-5, which
// 15 significant digits still show; the figures show whole cents.
TEST(SelectionFigures, SumsOfAmountsInCentsShowWholeCents) {
    std::string csv;
    long long cents = 0;
    for (long long i = 0; i < 500000; ++i) {
        const long long amount = (i * 2654435761LL + 12345) % 999983;
        cents += amount;
        csv += std::to_string(amount / 100) + "." + std::to_string(amount % 100 / 10) +
               std::to_string(amount % 10) + "\n";
    }
    SheetCells sheet;
    put(sheet, csv, 0, 0);
    put(sheet, "0.1\n0.2\n", 0, 2);
    const SelectionFigures figures = Summarize(sheet, {0, 0, 1048576, 1});
    ASSERT_EQ(cents, 249996808195);  // added one by one: 2499968081.94998
    EXPECT_EQ(FigureText(figures.total()), "2499968081.95");
    EXPECT_EQ(FigureText(Summarize(sheet, {0, 2, 2, 1}).total()), "0.3");
    const struct {
        double value;
        const char* shown;
    } cases[] = {
        {2394330735.8099995, "2394330735.81"},  // 15 significant digits
        {1.0 / 3, "0.333333333333333"},
        {1e6, "1000000"},
        {-0.0, "0"},
        {1234567890123456789.0, "1.23456789012346E+18"},
        {0.1 + 0.2, "0.3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FigureText(c.value), c.shown);
    }
}

}  // namespace
}  // namespace melvantra::sheethost
