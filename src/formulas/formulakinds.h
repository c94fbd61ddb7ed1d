#pragma once

#include <string>

#include <ixion/address.hpp>

#include "formulas/expressiontree.h"

// Which expressions libixion 0.17 computes as a spreadsheet application does. It knows few
// functions, and some it knows differ: it compares texts by case, takes an empty cell for "",
// counts booleans, text and empty cells in ranges (AVERAGE), counts bytes not characters (LEN),
// writes numbers into text with six digits; it computes in plain binary floating point, where
// spreadsheets take two numbers that agree to some 15 digits as equal (0.1+0.2=0.3 is true,
// 0.3-0.1-0.2 is 0). So an expression is computed only when each of its
// operations gets kinds of values on which both agree; the kinds come from the cells it refers
// to, known as the formulas are computed in order.
namespace melvantra::sheethost {

// Kinds of value, as a set.
enum Kind : unsigned { kNumber = 1, kText = 2, kLogical = 4, kEmpty = 8 };

struct Kinds {
    unsigned kinds = 0;
    bool ascii = true;   // any text it may be is ASCII
    bool known = false;  // a text whose value is `text`
    std::string text;
    bool reference = false;  // a reference to one cell
    bool range = false;
    bool literal = false;  // a number written in the formula: `number`
    bool valued = false;   // a number known here (written, or in the cells): `number`
    double number = 0;
};

// What the cells an expression refers to hold.
class CellKinds {
public:
    virtual ~CellKinds() = default;
    // One cell; throws NotComputed for an error value or a formula not computed.
    virtual Kinds cell(const ixion::abs_address_t& at) = 0;
    // A range that a function sums; throws NotComputed when it holds what the engine sums
    // otherwise (logical values), an error value or a formula not computed.
    virtual void range(const ixion::abs_range_t& at) = 0;
};

// The kinds of value the expression gives; throws NotComputed when the engine would not
// compute it as a spreadsheet application does.
unsigned ResultKinds(const Expression& expression, CellKinds& cells);

}  // namespace melvantra::sheethost
