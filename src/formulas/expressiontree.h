#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <ixion/address.hpp>
#include <ixion/formula_function_opcode.hpp>
#include <ixion/formula_opcode.hpp>
#include <ixion/formula_tokens.hpp>

// A formula's expression grouped as spreadsheet applications group it. libixion 0.17 parses
// the tokens but groups some operators otherwise (8/2/2 as 8/(2/2), 2^3*2 as 2^(3*2), 3=1+1 as
// (3=1)+1), so its tokens are grouped here and written back with every operation in
// parentheses, which libixion then reads as meant.
namespace melvantra::sheethost {

// Why a formula is not computed, in words that follow "the formula … has no computed value
// and": "uses VLOOKUP, which is not computed here".
struct NotComputed {
    std::string why;
};

struct ExpressionNode {
    enum class What : std::uint8_t { Number, Text, Logical, Cell, Range, Function, Negate, Binary };
    What what = What::Number;
    ixion::fopcode_t op = ixion::fop_unknown;  // of a Binary node
    ixion::formula_function_t function = ixion::formula_function_t::func_unknown;
    double number = 0;  // a Number; a Logical as 1 or 0
    std::string text;   // a Text's value; a Cell, Range or Function as written
    ixion::abs_range_t at{ixion::abs_range_t::invalid};  // a Cell's or a Range's place
    std::vector<std::uint32_t> args;                     // operands or arguments
};

struct Expression {
    std::vector<ExpressionNode> nodes;
    std::uint32_t root = 0;
    const ExpressionNode& operator[](std::uint32_t at) const { return nodes[at]; }
};

// What the grouping needs of the engine: how a token is written (a reference, a function's
// name) and a text token's value.
struct TokenWords {
    std::function<std::string(const ixion::formula_token&)> written;
    std::function<std::string(const ixion::formula_token&)> text;
};

// The tokens of the formula in the cell at `origin`, grouped. Throws NotComputed for what is
// not an expression of numbers, texts, references and functions (names, tables, intersections,
// errors written out, numbers the engine misreads).
Expression GroupTokens(const ixion::formula_tokens_t& tokens, const ixion::abs_address_t& origin,
                       const TokenWords& words);

// The expression written with each operation and argument in parentheses; `separator` comes
// between a function's arguments. `numbers` receives the numbers written, in order.
std::string Parenthesised(const Expression& expression, char separator,
                          std::vector<double>& numbers);

// The numbers in the tokens, in order: to check that the engine read them as written.
std::vector<double> NumbersIn(const ixion::formula_tokens_t& tokens);

}  // namespace melvantra::sheethost
