/*
 * Turns a formula's token list into a tree grouped by the operator precedence of spreadsheet
 * applications, then writes that tree back as text with every operand and operator bracketed, so
 * libixion reading it again cannot group it any other way. GroupTokens runs one Grouping over the
 * tokens. Nodes live in the Expression's node vector and refer to each other by index, with `root`
 * as the top. Parenthesised walks the tree from the root and lists the number literals in the
 * order it writes them. NumbersIn lists the number literals of a token list in token order. A form
 * the code does not handle throws NotComputed with a reason to report.
 */
#include "formulas/expressiontree.h"

#include <charconv>
#include <cmath>

namespace melvantra::sheethost {
namespace {

using ixion::fopcode_t;

// These are the six comparison opcodes, which share the lowest precedence level.
bool isComparison(fopcode_t op) {
    return op == ixion::fop_equal || op == ixion::fop_not_equal || op == ixion::fop_less ||
           op == ixion::fop_greater || op == ixion::fop_less_equal ||
           op == ixion::fop_greater_equal;
}

// Recursive descent by the precedence of spreadsheet applications, lowest first: comparison,
// &, + and -, * and /, ^, then a leading minus; every level groups from the left.
class Grouping {
public:
    // Only references are kept, so the tokens, origin and words must outlive run(). run() moves
    // the result out, so it is called once.
    Grouping(const ixion::formula_tokens_t& tokens, const ixion::abs_address_t& origin,
             const TokenWords& words)
        : m_tokens(tokens), m_origin(origin), m_words(words) {}

    // For example, the tokens of 1+2*3 give Binary(+, 1, Binary(*, 2, 3)). A token left over after
    // the top level is an error.
    Expression run() {
        if (m_tokens.empty()) {
            fail();
        }
        m_out.root = comparison();
        if (m_at != m_tokens.size()) {
            fail();  // two operands side by side: an intersection, or a number misread
        }
        return std::move(m_out);
    }

private:
    [[noreturn]] static void fail() {
        throw NotComputed{"is written in a way that is not computed here"};
    }
    // Past the end, peek() gives fop_unknown, which no level accepts, so loops stop without their
    // own bounds check.
    fopcode_t peek() const {
        return m_at < m_tokens.size() ? m_tokens[m_at]->get_opcode() : ixion::fop_unknown;
    }
    const ixion::formula_token& take() { return *m_tokens[m_at++]; }
    void expect(fopcode_t op) {
        if (peek() != op) {
            fail();
        }
        ++m_at;
    }
    // The check comes before the push, so at most 100001 nodes are made. Children are always added
    // before their parent, so a parent's index is above its children's.
    std::uint32_t add(ExpressionNode node) {
        if (m_out.nodes.size() > 100000) {
            fail();
        }
        m_out.nodes.push_back(std::move(node));
        return static_cast<std::uint32_t>(m_out.nodes.size() - 1);
    }
    std::uint32_t binary(fopcode_t op, std::uint32_t left, std::uint32_t right) {
        ExpressionNode node;
        node.what = ExpressionNode::What::Binary;
        node.op = op;
        node.args = {left, right};
        return add(std::move(node));
    }
    // Operands are chained to the left. For 8-2-1 this builds Binary(-, Binary(-, 8, 2), 1), which
    // is 5, not 7. The same holds for ^: 2^3^2 groups as (2^3)^2 = 64.
    template <class Next, class Accepts>
    std::uint32_t level(Next next, Accepts accepts) {
        std::uint32_t left = (this->*next)();
        while (accepts(peek())) {
            const fopcode_t op = take().get_opcode();
            left = binary(op, left, (this->*next)());
        }
        return left;
    }
    std::uint32_t comparison() { return level(&Grouping::concatenation, isComparison); }
    std::uint32_t concatenation() {
        return level(&Grouping::sum, [](fopcode_t op) { return op == ixion::fop_concat; });
    }
    std::uint32_t sum() {
        return level(&Grouping::product,
                     [](fopcode_t op) { return op == ixion::fop_plus || op == ixion::fop_minus; });
    }
    std::uint32_t product() {
        return level(&Grouping::power, [](fopcode_t op) {
            return op == ixion::fop_multiply || op == ixion::fop_divide;
        });
    }
    // Because sign() sits below power(), a leading minus binds tighter than ^, so -2^2 is (-2)^2 =
    // 4.
    std::uint32_t power() {
        return level(&Grouping::sign, [](fopcode_t op) { return op == ixion::fop_exponent; });
    }
    std::uint32_t sign() {
        // Parentheses and function arguments re-enter through sign(), so this depth counter bounds
        // all nesting and the recursion to 200 levels.
        if (++m_depth > 200) {
            fail();
        }
        std::uint32_t made;
        if (peek() == ixion::fop_minus) {
            ++m_at;
            ExpressionNode node;
            node.what = ExpressionNode::What::Negate;
            node.args = {sign()};
            made = add(std::move(node));
        } else if (peek() == ixion::fop_plus) {
            // A leading plus changes nothing and makes no node.
            ++m_at;
            made = sign();
        } else {
            made = operand();
        }
        --m_depth;
        return made;
    }

    std::uint32_t operand() {
        ExpressionNode node;
        switch (peek()) {
            case ixion::fop_value: {
                node.what = ExpressionNode::What::Number;
                node.number = take().get_value();
                return add(std::move(node));
            }
            case ixion::fop_string: {
                node.what = ExpressionNode::What::Text;
                node.text = m_words.text(take());
                // write() puts the text between quotes without doubling any quote inside it, so a
                // text holding a quote cannot go through.
                if (node.text.find('"') != std::string::npos) {
                    fail();  // libixion reads a doubled quote in a text otherwise
                }
                return add(std::move(node));
            }
            case ixion::fop_single_ref: {
                const ixion::formula_token& token = take();
                node.what = ExpressionNode::What::Cell;
                // A relative reference is made absolute against the formula's cell. The written
                // form is kept so write() can put it back unchanged.
                node.at = ixion::abs_range_t(token.get_single_ref().to_abs(m_origin));
                node.text = m_words.written(token);
                return add(std::move(node));
            }
            case ixion::fop_range_ref: {
                const ixion::formula_token& token = take();
                node.what = ExpressionNode::What::Range;
                node.at = token.get_range_ref().to_abs(m_origin);
                // Whole columns or rows, and ranges over several sheets, are computed wrong.
                if (!node.at.valid() || node.at.all_rows() || node.at.all_columns() ||
                    node.at.first.sheet != node.at.last.sheet) {
                    throw NotComputed{"refers to whole columns or rows, not computed here"};
                }
                node.text = m_words.written(token);
                return add(std::move(node));
            }
            case ixion::fop_function:
                return function();
            // Parentheses make no node of their own, because the tree already holds the grouping.
            case ixion::fop_open: {
                ++m_at;
                const std::uint32_t inner = comparison();
                expect(ixion::fop_close);
                return inner;
            }
            case ixion::fop_named_expression:
                throw NotComputed{"refers to a name (" + m_words.written(take()) +
                                  ") or a function that is not computed here"};
            case ixion::fop_table_ref:
                throw NotComputed{"refers to a table, which is not computed here"};
            // This covers an operator or closing bracket where an operand should be, and the end
            // of the tokens.
            default:
                fail();
        }
    }

    std::uint32_t function() {
        const ixion::formula_token& token = take();
        ExpressionNode node;
        node.what = ExpressionNode::What::Function;
        // The function token's uint32 holds the function's identity.
        node.function = static_cast<ixion::formula_function_t>(token.get_uint32());
        node.text = m_words.written(token);
        const bool logical = node.function == ixion::formula_function_t::func_true ||
                             node.function == ixion::formula_function_t::func_false;
        if (peek() == ixion::fop_open) {
            ++m_at;
            if (peek() == ixion::fop_close) {
                ++m_at;
            } else {
                while (true) {
                    // This fails on an empty argument, as in F(,1) and F(1,,2), and on a trailing
                    // separator, as in F(1,).
                    if (peek() == ixion::fop_sep || peek() == ixion::fop_close) {
                        fail();  // an argument left out
                    }
                    node.args.push_back(comparison());
                    if (peek() == ixion::fop_close) {
                        ++m_at;
                        break;
                    }
                    expect(ixion::fop_sep);
                }
            }
        } else if (!logical) {
            fail();
        }
        // TRUE, TRUE(), FALSE and FALSE() all become a Logical node, and any argument fails.
        if (logical) {
            // TRUE and FALSE are written as comparisons, which libixion computes.
            if (!node.args.empty()) {
                fail();
            }
            ExpressionNode value;
            value.what = ExpressionNode::What::Logical;
            value.number = node.function == ixion::formula_function_t::func_true ? 1 : 0;
            return add(std::move(value));
        }
        return add(std::move(node));
    }

    const ixion::formula_tokens_t& m_tokens;
    const ixion::abs_address_t& m_origin;
    const TokenWords& m_words;
    std::size_t m_at = 0;
    int m_depth = 0;
    Expression m_out;
};

const char* operatorText(fopcode_t op) {
    // Only opcodes accepted by a level() reach this switch, so the default stands for >=.
    switch (op) {
        case ixion::fop_plus:
            return "+";
        case ixion::fop_minus:
            return "-";
        case ixion::fop_multiply:
            return "*";
        case ixion::fop_divide:
            return "/";
        case ixion::fop_exponent:
            return "^";
        case ixion::fop_concat:
            return "&";
        case ixion::fop_equal:
            return "=";
        case ixion::fop_not_equal:
            return "<>";
        case ixion::fop_less:
            return "<";
        case ixion::fop_greater:
            return ">";
        case ixion::fop_less_equal:
            return "<=";
        default:
            return ">=";
    }
}

// A number as libixion reads it: plain decimals, as few digits as give the same double back
// (it misreads exponents).
void writeNumber(std::string& out, double value) {
    // Fixed format without a precision gives the shortest digits that read back to the same
    // double. For example, 0.1 gives "0.1", and 1e20 gives 21 digits. Something like 1e-50 gives
    // over 40 characters and fails, as do infinity and NaN. The 400-byte buffer fits the largest
    // finite double.
    char digits[400];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (ec != std::errc() || !std::isfinite(value) || end - digits > 40) {
        throw NotComputed{"is written in a way that is not computed here"};
    }
    out.append(digits, end);
}

// Every node is bracketed. For example, Binary(-, Binary(-, 8, 2), 1) writes ((((8)-(2)))-(1)) and
// appends 8, 2, 1 to `numbers`. `separator` goes between function arguments.
void write(const Expression& e, std::uint32_t at, char separator, std::string& out,
           std::vector<double>& numbers) {
    const ExpressionNode& node = e[at];
    switch (node.what) {
        case ExpressionNode::What::Number:
            writeNumber(out, node.number);
            numbers.push_back(node.number);
            break;
        case ExpressionNode::What::Text:
            out += '"' + node.text + '"';
            break;
        case ExpressionNode::What::Logical:
            // A logical value is written as a comparison of two literals, so both literals are
            // appended to keep `numbers` matching the digits in the text: 1 and 1 for TRUE, 1 and
            // 0 for FALSE.
            out += node.number != 0 ? "(1=1)" : "(1=0)";
            numbers.insert(numbers.end(), {1, node.number});
            break;
        case ExpressionNode::What::Cell:
        case ExpressionNode::What::Range:
            // References are written as they were read.
            out += node.text;
            break;
        case ExpressionNode::What::Function:
            out += node.text + "(";
            for (std::size_t i = 0; i < node.args.size(); ++i) {
                if (i > 0) {
                    out += separator;
                }
                out += '(';
                write(e, node.args[i], separator, out, numbers);
                out += ')';
            }
            out += ')';
            break;
        case ExpressionNode::What::Negate:
            out += "(-(";
            write(e, node.args[0], separator, out, numbers);
            out += "))";
            break;
        case ExpressionNode::What::Binary:
            out += "((";
            write(e, node.args[0], separator, out, numbers);
            out += ")";
            out += operatorText(node.op);
            out += "(";
            write(e, node.args[1], separator, out, numbers);
            out += "))";
            break;
    }
}

}  // namespace

// This throws NotComputed for any token sequence that Grouping does not handle.
Expression GroupTokens(const ixion::formula_tokens_t& tokens, const ixion::abs_address_t& origin,
                       const TokenWords& words) {
    return Grouping(tokens, origin, words).run();
}

// The numbers are appended to what `numbers` already holds, in the order they appear in the
// returned text.
std::string Parenthesised(const Expression& expression, char separator,
                          std::vector<double>& numbers) {
    std::string out;
    write(expression, expression.root, separator, out, numbers);
    return out;
}

// Only fop_value tokens are counted, in token order. A text or a reference that holds digits adds
// nothing.
std::vector<double> NumbersIn(const ixion::formula_tokens_t& tokens) {
    std::vector<double> numbers;
    for (const auto& token : tokens) {
        if (token->get_opcode() == ixion::fop_value) {
            numbers.push_back(token->get_value());
        }
    }
    return numbers;
}

}  // namespace melvantra::sheethost
