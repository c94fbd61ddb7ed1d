#include "formulas/formulakinds.h"

#include <algorithm>
#include <cmath>

namespace melvantra::sheethost {
namespace {

using Function = ixion::formula_function_t;
using What = ExpressionNode::What;

[[noreturn]] void differs() {
    throw NotComputed{"works on values that are not computed here as a spreadsheet does"};
}

[[noreturn]] void roundsDifferently() {
    throw NotComputed{"works on numbers that agree to 15 digits, which spreadsheets round"};
}

// Different, but close enough that a spreadsheet may take them as equal (it compares to about
// 2^-48 of their size; a wider margin here only leaves a few more formulas uncomputed).
bool nearlyEqual(double a, double b) {
    return a != b && std::fabs(a - b) <= std::ldexp(std::max(std::fabs(a), std::fabs(b)), -44);
}

double arithmetic(ixion::fopcode_t op, double a, double b) {
    switch (op) {
        case ixion::fop_plus:
            return a + b;
        case ixion::fop_minus:
            return a - b;
        case ixion::fop_multiply:
            return a * b;
        case ixion::fop_divide:
            return a / b;
        default:
            return std::pow(a, b);
    }
}

bool within(const Kinds& k, unsigned allowed) {
    return k.kinds != 0 && (k.kinds & ~allowed) == 0;
}

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string folded(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return text;
}

// Two texts compare alike with and without letter case: libixion compares them by case,
// spreadsheet applications without.
bool comparesAlike(const std::string& a, const std::string& b) {
    const std::string fa = folded(a), fb = folded(b);
    return (a == b) == (fa == fb) && (a < b) == (fa < fb) && (b < a) == (fb < fa);
}

class Check {
public:
    Check(const Expression& e, CellKinds& cells) : m_e(e), m_cells(cells) {}

    Kinds of(std::uint32_t at) {
        const ExpressionNode& node = m_e[at];
        Kinds k;
        switch (node.what) {
            case What::Number:
                k.kinds = kNumber;
                k.literal = k.valued = true;
                k.number = node.number;
                return k;
            case What::Text:
                k.kinds = kText;
                k.known = true;
                k.text = node.text;
                k.ascii = isAscii(node.text);
                return k;
            case What::Logical:
                k.kinds = kLogical;
                k.valued = true;
                k.number = node.number;
                return k;
            case What::Cell:
                k = m_cells.cell(node.at.first);
                k.reference = true;
                return k;
            case What::Range:
                k.range = true;
                return k;
            case What::Negate: {
                const Kinds a = scalar(node.args[0]);
                if (!within(a, kNumber | kEmpty | kLogical)) {
                    differs();
                }
                k.kinds = kNumber;
                k.valued = a.valued;
                k.number = -a.number;
                return k;
            }
            case What::Binary:
                return binary(node);
            case What::Function:
                return function(node);
        }
        differs();
    }

private:
    Kinds scalar(std::uint32_t at) {
        Kinds k = of(at);
        if (k.range) {
            differs();  // a range where one value is meant: intersected, not computed here
        }
        return k;
    }

    Kinds binary(const ExpressionNode& node) {
        const Kinds a = scalar(node.args[0]);
        const Kinds b = scalar(node.args[1]);
        Kinds k;
        switch (node.op) {
            case ixion::fop_plus:
            case ixion::fop_minus:
            case ixion::fop_multiply:
            case ixion::fop_divide:
            case ixion::fop_exponent:
                // Text is turned into a number by a spreadsheet application, never by the
                // engine.
                if (!within(a, kNumber | kEmpty | kLogical) ||
                    !within(b, kNumber | kEmpty | kLogical)) {
                    differs();
                }
                k.kinds = kNumber;
                if (node.op == ixion::fop_exponent && a.valued && b.valued && a.number == 0 &&
                    b.number == 0) {
                    differs();  // an error in a spreadsheet, 1 in the engine
                }
                if (a.valued && b.valued) {
                    k.valued = true;
                    k.number = arithmetic(node.op, a.number, b.number);
                    // Two numbers that nearly cancel give 0 in a spreadsheet.
                    if ((node.op == ixion::fop_plus || node.op == ixion::fop_minus) &&
                        nearlyEqual(a.number, node.op == ixion::fop_plus ? -b.number : b.number)) {
                        roundsDifferently();
                    }
                }
                return k;
            case ixion::fop_concat:
                // A number in text is written with all its digits by a spreadsheet
                // application, with six by the engine.
                if (!within(a, kText | kEmpty) || !within(b, kText | kEmpty)) {
                    differs();
                }
                k.kinds = kText;
                k.ascii = a.ascii && b.ascii;
                return k;
            default:
                break;
        }
        // A comparison: numbers with numbers (an empty cell is 0), or two texts known here
        // that compare alike with and without letter case.
        const bool numbers = within(a, kNumber | kEmpty) && within(b, kNumber | kEmpty);
        // Numbers that agree to some 15 digits are equal in a spreadsheet; when they are not
        // known here, the engine's answer stands.
        if (numbers && a.valued && b.valued && nearlyEqual(a.number, b.number)) {
            roundsDifferently();
        }
        const bool texts = within(a, kText) && within(b, kText) && a.known && b.known && a.ascii &&
                           b.ascii && comparesAlike(a.text, b.text);
        if (!numbers && !texts) {
            differs();
        }
        k.kinds = kLogical;
        return k;
    }

    Kinds function(const ExpressionNode& node) {
        const std::size_t n = node.args.size();
        Kinds k;
        switch (node.function) {
            case Function::func_sum:
                for (const std::uint32_t arg : node.args) {
                    const Kinds a = of(arg);
                    if (a.range) {
                        m_cells.range(m_e[arg].at);
                    } else if (a.reference ? (a.kinds & kLogical) != 0 : !within(a, kNumber)) {
                        differs();  // a logical value in a reference is left out, not counted
                    }
                }
                k.kinds = kNumber;
                return n > 0 ? k : (differs(), k);
            case Function::func_max:
            case Function::func_min:
                // Only numbers: the engine fails on ranges, and counts empty cells as 0.
                for (const std::uint32_t arg : node.args) {
                    if (!within(scalar(arg), kNumber)) {
                        differs();
                    }
                }
                k.kinds = kNumber;
                return n > 0 ? k : (differs(), k);
            case Function::func_int:
                if (n != 1 || !within(scalar(node.args[0]), kNumber | kEmpty)) {
                    differs();
                }
                k.kinds = kNumber;
                return k;
            case Function::func_pi:
                if (n != 0) {
                    differs();
                }
                k.kinds = kNumber;
                return k;
            case Function::func_len: {
                // The engine counts bytes: only ASCII text counts the same.
                const Kinds a = n == 1 ? scalar(node.args[0]) : Kinds{};
                if (!within(a, kText | kEmpty) || !a.ascii) {
                    differs();
                }
                k.kinds = kNumber;
                return k;
            }
            case Function::func_left: {
                const Kinds a = n == 1 || n == 2 ? scalar(node.args[0]) : Kinds{};
                if (!within(a, kText | kEmpty) || !a.ascii) {
                    differs();
                }
                if (n == 2) {
                    // A count written out, never negative: the engine ignores the sign.
                    const Kinds count = scalar(node.args[1]);
                    if (!count.literal || count.number < 0 || count.number > 1e9) {
                        differs();
                    }
                }
                k.kinds = kText;
                k.ascii = true;
                return k;
            }
            case Function::func_concatenate:
                if (n == 0) {
                    differs();
                }
                for (const std::uint32_t arg : node.args) {
                    const Kinds a = scalar(arg);
                    if (!within(a, kText | kEmpty)) {
                        differs();
                    }
                    k.ascii = k.ascii && a.ascii;
                }
                k.kinds = kText;
                return k;
            case Function::func_if: {
                if (n != 3) {
                    differs();
                }
                if (!within(scalar(node.args[0]), kNumber | kLogical | kEmpty)) {
                    differs();  // text as a condition is an error in a spreadsheet
                }
                const Kinds yes = scalar(node.args[1]);
                const Kinds no = scalar(node.args[2]);
                // An empty cell chosen gives 0.
                const auto value = [](unsigned kinds) {
                    return (kinds & kEmpty) != 0 ? (kinds & ~kEmpty) | kNumber : kinds;
                };
                k.kinds = value(yes.kinds) | value(no.kinds);
                k.ascii = yes.ascii && no.ascii;
                return k;
            }
            default:
                throw NotComputed{"uses " + node.text + ", which is not computed here"};
        }
    }

    const Expression& m_e;
    CellKinds& m_cells;
};

}  // namespace

unsigned ResultKinds(const Expression& expression, CellKinds& cells) {
    Check check(expression, cells);
    const Kinds k = check.of(expression.root);
    if (k.range) {
        differs();
    }
    // A formula that is only a reference to an empty cell shows 0.
    return (k.kinds & kEmpty) != 0 ? (k.kinds & ~kEmpty) | kNumber : k.kinds;
}

}  // namespace melvantra::sheethost
