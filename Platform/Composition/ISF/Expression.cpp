/*
 * Turns the text of an arithmetic formula into a flat list of nodes and computes its value from
 * that list. A recursive-descent parser reads the text once and has one method per precedence
 * level: sums call products, products call unary terms, and these call primaries. Each method
 * hands back the index of the node that holds its result, and the last such index becomes the
 * root. Evaluation starts at the root and follows operand indices, taking variables by position
 * from the caller's values, which must be in the order of the names given at parsing.
 */
#include "Platform/Composition/ISF/Expression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace Zelt::Platform::Isf {
namespace {

// Deep enough for any size formula a person writes, shallow enough that a hostile text cannot
// exhaust the stack of the recursive parser or evaluator.
constexpr int kMaxDepth = 64;

// Ties a callable name to its node operation. The argument count drives the loop in parseName,
// whose operand array has room for two.
struct Function {
    std::string_view name;
    Expression::Op op;
    int arguments;
};

constexpr Function kFunctions[] = {
    {"floor", Expression::Op::Floor, 1}, {"ceil", Expression::Op::Ceil, 1},
    {"round", Expression::Op::Round, 1}, {"trunc", Expression::Op::Trunc, 1},
    {"abs", Expression::Op::Abs, 1},     {"sqrt", Expression::Op::Sqrt, 1},
    {"min", Expression::Op::Min, 2},     {"max", Expression::Op::Max, 2},
    {"pow", Expression::Op::Power, 2},
};

// Pieces of the text quoted in messages (a name, a number) are cut to this many characters.
constexpr size_t kMaxQuoted = 32;

// The length is added only when the piece is cut: a name of 40 characters shows its first 32, then
// "...' (40 characters)".
std::string quoted(std::string_view piece) {
    if (piece.size() <= kMaxQuoted) return "'" + std::string(piece) + "'";
    return "'" + std::string(piece.substr(0, kMaxQuoted)) + "...' (" + std::to_string(piece.size()) +
           " characters)";
}

// The cast matters because std::isalpha is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool isIdentifierStart(char c) noexcept {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentifierChar(char c) noexcept {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Serves a single parse: the position only starts at zero once, and the first error sticks. Nodes
// go straight into the caller's vector, which after a failure may hold pieces of an unfinished
// tree.
class Parser {
public:
    Parser(std::string_view text, std::span<const std::string> variables,
           std::vector<Expression::Node>& nodes)
        : mText(text), mVariables(variables), mNodes(nodes) {}

    // Sets root only when the whole text is used up. Text left after a complete sum is an error,
    // so "1 2" fails with "unexpected '2'" at column 3.
    bool parse(int32_t& root) {
        skipSpace();
        if (mPos >= mText.size()) return fail("the expression is empty");
        if (!parseSum(root, 0)) return false;
        skipSpace();
        if (mPos < mText.size()) return fail(std::string("unexpected '") + mText[mPos] + "'");
        return true;
    }

    const std::string& message() const noexcept { return mMessage; }
    size_t failedAt() const noexcept { return mFailedAt; }

private:
    // Keeps the first message only and returns false so that callers can write "return fail(...)".
    // The column comes from the current position, so a method that has read past the culprit must
    // move mPos back before calling.
    bool fail(std::string message) {
        if (mMessage.empty()) {
            mMessage = "column " + std::to_string(mPos + 1) + ": " + std::move(message);
            mFailedAt = mPos;
        }
        return false;
    }

    void skipSpace() noexcept {
        while (mPos < mText.size() && std::isspace(static_cast<unsigned char>(mText[mPos])))
            ++mPos;
    }

    // Skips spaces even when the answer is no. After a yes, mPos stands on the character itself,
    // which is why callers can consume it with mPos++.
    bool peek(char c) {
        skipSpace();
        return mPos < mText.size() && mText[mPos] == c;
    }

    bool peekPower() {
        skipSpace();
        return mPos + 1 < mText.size() && mText[mPos] == '*' && mText[mPos + 1] == '*';
    }

    // Nodes refer to each other by index because push_back may move the vector's storage. Operands
    // are added before their operator, so a node's operands have smaller indices than the node.
    int32_t add(Expression::Node node) {
        mNodes.push_back(node);
        return static_cast<int32_t>(mNodes.size() - 1);
    }

    // Also builds one-operand nodes, with right left at -1.
    int32_t binary(Expression::Op op, int32_t left, int32_t right) {
        Expression::Node node;
        node.op = op;
        node.left = left;
        node.right = right;
        return add(node);
    }

    // The loop folds to the left: "8-2-1" becomes (8-2)-1 = 5. The depth grows with each
    // parenthesis, function argument, sign and exponent, so 64 nested parentheses pass and the
    // 65th fails.
    bool parseSum(int32_t& out, int depth) {
        if (depth > kMaxDepth) return fail("the expression is nested too deeply");
        int32_t left;
        if (!parseProduct(left, depth)) return false;
        while (peek('+') || peek('-')) {
            const auto op = mText[mPos++] == '+' ? Expression::Op::Add : Expression::Op::Subtract;
            int32_t right;
            if (!parseProduct(right, depth)) return false;
            left = binary(op, left, right);
        }
        out = left;
        return true;
    }

    bool parseProduct(int32_t& out, int depth) {
        int32_t left;
        if (!parseUnary(left, depth)) return false;
        while ((peek('*') && !peekPower()) || peek('/')) {
            const auto op = mText[mPos++] == '*' ? Expression::Op::Multiply : Expression::Op::Divide;
            int32_t right;
            if (!parseUnary(right, depth)) return false;
            left = binary(op, left, right);
        }
        out = left;
        return true;
    }

    // A sign takes the whole power after it as its operand, so "-2**2" is -(2**2) = -4. The
    // exponent is read by this same method, which makes powers group to the right, "2**3**2" being
    // 2**9 = 512, and allows a signed exponent as in "2**-1".
    bool parseUnary(int32_t& out, int depth) {
        if (depth > kMaxDepth) return fail("the expression is nested too deeply");
        if (peek('-') || peek('+')) {
            const bool negate = mText[mPos++] == '-';
            int32_t operand;
            if (!parseUnary(operand, depth + 1)) return false;
            // Unary plus adds no node and passes its operand's index on.
            out = negate ? binary(Expression::Op::Negate, operand, -1) : operand;
            return true;
        }
        int32_t base;
        if (!parsePrimary(base, depth)) return false;
        if (peekPower()) {
            mPos += 2;
            int32_t exponent;
            if (!parseUnary(exponent, depth + 1)) return false;
            base = binary(Expression::Op::Power, base, exponent);
        }
        out = base;
        return true;
    }

    // The first character decides the kind of term. Parentheses leave no node of their own; they
    // only shape the tree.
    bool parsePrimary(int32_t& out, int depth) {
        skipSpace();
        if (mPos >= mText.size()) return fail("the expression ends early");
        const char c = mText[mPos];
        if (c == '(') {
            ++mPos;
            if (!parseSum(out, depth + 1)) return false;
            if (!peek(')')) return fail("expected ')'");
            ++mPos;
            return true;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return parseNumber(out);
        if (c == '$') return parseVariable(out);
        if (isIdentifierStart(c)) return parseName(out, depth);
        return fail(std::string("unexpected '") + c + "'");
    }

    bool parseNumber(int32_t& out) {
        // strtod needs a terminated string; copy the run of number characters.
        size_t end = mPos;
        // Takes dots without counting them, so "1.2.3" is one token that strtod reads only in
        // part, and the check below rejects it whole.
        while (end < mText.size() &&
               (std::isdigit(static_cast<unsigned char>(mText[end])) || mText[end] == '.'))
            ++end;
        // An exponent belongs to the number only if a digit follows: "1e-3" is taken whole, while
        // "2e" gives the number 2 and leaves the "e" to be reported as unexpected.
        if (end < mText.size() && (mText[end] == 'e' || mText[end] == 'E')) {
            size_t exponent = end + 1;
            if (exponent < mText.size() && (mText[exponent] == '+' || mText[exponent] == '-')) ++exponent;
            if (exponent < mText.size() && std::isdigit(static_cast<unsigned char>(mText[exponent]))) {
                end = exponent;
                while (end < mText.size() && std::isdigit(static_cast<unsigned char>(mText[end])))
                    ++end;
            }
        }
        const std::string number(mText.substr(mPos, end - mPos));
        char* stop = nullptr;
        const double value = std::strtod(number.c_str(), &stop);
        // mPos has not moved yet, so the error column is the start of the number.
        if (stop != number.c_str() + number.size()) return fail("bad number " + quoted(number));
        mPos = end;
        Expression::Node node;
        node.op = Expression::Op::Constant;
        node.value = value;
        out = add(node);
        return true;
    }

    bool parseVariable(int32_t& out) {
        ++mPos; // '$'
        const size_t start = mPos;
        while (mPos < mText.size() && isIdentifierChar(mText[mPos]))
            ++mPos;
        const std::string_view name = mText.substr(start, mPos - start);
        if (name.empty()) return fail("expected a variable name after '$'");
        // The search happens here once, and the node keeps only the position found. If a name is
        // listed twice, the first one counts.
        for (size_t i = 0; i < mVariables.size(); ++i) {
            if (mVariables[i] == name) {
                Expression::Node node;
                node.op = Expression::Op::Variable;
                node.index = static_cast<uint32_t>(i);
                out = add(node);
                return true;
            }
        }
        // Back to the '$', so that for "2*$foo" the message names column 3 and not the end of the
        // name.
        mPos = start - 1;
        return fail("unknown variable " + quoted("$" + std::string(name)));
    }

    bool parseName(int32_t& out, int depth) {
        const size_t start = mPos;
        while (mPos < mText.size() && isIdentifierChar(mText[mPos]))
            ++mPos;
        const std::string_view name = mText.substr(start, mPos - start);
        // The node keeps its default operation, Constant. A variable called "e" does not clash,
        // since "$e" goes through parseVariable.
        if (name == "pi" || name == "e") {
            Expression::Node node;
            node.value = name == "pi" ? std::numbers::pi : std::numbers::e;
            out = add(node);
            return true;
        }
        const Function* function = nullptr;
        for (const auto& candidate : kFunctions)
            if (candidate.name == name) function = &candidate;
        if (!function) {
            mPos = start;
            return fail("unknown name " + quoted(name) + " (variables start with '$')");
        }
        if (!peek('(')) return fail("expected '(' after " + std::string(name));
        ++mPos;
        // The second entry stays -1 for one-argument functions and ends up as the node's unused
        // right operand.
        int32_t arguments[2] = {-1, -1};
        for (int i = 0; i < function->arguments; ++i) {
            if (i > 0) {
                if (!peek(','))
                    return fail(std::string(name) + " takes " + std::to_string(function->arguments) +
                                " arguments");
                ++mPos;
            }
            if (!parseSum(arguments[i], depth + 1)) return false;
        }
        // Catches surplus arguments, as in "floor(1, 2)"; too few, as in "min(1)", already fail at
        // the missing comma above.
        if (!peek(')'))
            return fail(std::string(name) + " takes " + std::to_string(function->arguments) +
                        (function->arguments == 1 ? " argument" : " arguments"));
        ++mPos;
        out = binary(function->op, arguments[0], arguments[1]);
        return true;
    }

    // The text and the names are borrowed, so both must outlive the parser.
    std::string_view mText;
    std::span<const std::string> mVariables;
    std::vector<Expression::Node>& mNodes;
    size_t mPos = 0;
    std::string mMessage;
    size_t mFailedAt = 0;
};

} // namespace

// Both error outputs may be null, and neither is touched on success. The position is 0-based, one
// less than the column in the message.
std::optional<Expression> Expression::parse(std::string_view text, std::span<const std::string> variables,
                                            std::string* error, size_t* errorPosition) {
    Expression expression;
    Parser parser(text, variables, expression.mNodes);
    if (!parser.parse(expression.mRoot)) {
        if (error) *error = parser.message();
        if (errorPosition) *errorPosition = parser.failedAt();
        return std::nullopt;
    }
    expression.mText = std::string(text);
    return expression;
}

// Texts of up to 64 characters (2 * 24 + 16) are quoted whole. For 100 characters and position 50,
// characters 26 to 73 are shown between dots, with "column 51".
std::string Expression::excerpt(std::string_view text, size_t position) {
    constexpr size_t kAround = 24;
    if (text.size() <= 2 * kAround + 16) return "'" + std::string(text) + "'";
    // A position past the end would make substr throw when the start lies beyond the text.
    position = std::min(position, text.size());
    const size_t start = position > kAround ? position - kAround : 0;
    const size_t end = std::min(text.size(), position + kAround);
    std::string cut = "'";
    if (start > 0) cut += "...";
    cut += text.substr(start, end - start);
    if (end < text.size()) cut += "...";
    return cut + "' (" + std::to_string(text.size()) + " characters, cut around column " +
           std::to_string(position + 1) + ")";
}

// The result is handed on as computed: a division by zero can yield infinity or NaN, which the
// caller has to expect.
double Expression::evaluate(std::span<const double> values) const noexcept {
    if (mRoot < 0) return 0.0;
    return evaluateNode(mRoot, values);
}

// For "$WIDTH/2" with WIDTH as the first variable and the value 640, the root Divide fetches 640
// and 2 and returns 320.
double Expression::evaluateNode(int32_t index, std::span<const double> values) const noexcept {
    const Node& node = mNodes[static_cast<size_t>(index)];
    // Operands are computed on demand, not up front: one-operand nodes have -1 on the right, which
    // must never be used as an index.
    const auto left = [&] { return evaluateNode(node.left, values); };
    const auto right = [&] { return evaluateNode(node.right, values); };
    switch (node.op) {
    case Op::Constant:
        return node.value;
    case Op::Variable:
        return node.index < values.size() ? values[node.index] : 0.0;
    case Op::Negate:
        return -left();
    case Op::Add:
        return left() + right();
    case Op::Subtract:
        return left() - right();
    case Op::Multiply:
        return left() * right();
    case Op::Divide:
        return left() / right();
    case Op::Power:
        return std::pow(left(), right());
    case Op::Floor:
        return std::floor(left());
    case Op::Ceil:
        return std::ceil(left());
    case Op::Round:
        return std::round(left());
    case Op::Trunc:
        return std::trunc(left());
    case Op::Abs:
        return std::fabs(left());
    case Op::Sqrt:
        return std::sqrt(left());
    case Op::Min:
        // fmin and fmax ignore a NaN operand when the other one is a number.
        return std::fmin(left(), right());
    case Op::Max:
        return std::fmax(left(), right());
    }
    return 0.0;
}

// Scanning the flat list is enough, because after a successful parse it holds just the nodes of
// the tree.
bool Expression::isConstant() const noexcept {
    return std::none_of(mNodes.begin(), mNodes.end(),
                        [](const Node& node) { return node.op == Op::Variable; });
}

// Tells whether the variable occurs, not whether it affects the result: "$WIDTH*0" still uses
// WIDTH.
bool Expression::uses(size_t variable) const noexcept {
    for (const Node& node : mNodes)
        if (node.op == Op::Variable && node.index == variable) return true;
    return false;
}

} // namespace Zelt::Platform::Isf
