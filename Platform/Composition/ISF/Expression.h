#pragma once
// Size expressions of ISF passes ("$WIDTH/2", "max(floor($HEIGHT*$scale), 1.0)"). A text is
// parsed once against the names it may use and evaluated each frame without allocating.
//
// Grammar: numbers, variables written "$name", the constants pi and e, unary + and -, binary
// + - * / and ** (power, right-associative), parentheses, and the functions floor, ceil, round,
// trunc, abs, sqrt (one argument) and min, max, pow (two arguments).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform::Isf {

class Expression {
public:
    // Parses text; a "$name" must be one of variables (written without the "$"), and its index
    // there is the index of its value at evaluation. On failure returns nothing and sets error
    // ("column 7: ...", names and numbers in it cut short) and errorPosition (0-based).
    static std::optional<Expression> parse(std::string_view text, std::span<const std::string> variables,
                                           std::string* error, size_t* errorPosition = nullptr);

    // The text quoted for a message: whole when short, else the part around position (0-based)
    // with the length, so that a huge text does not flood the error output.
    static std::string excerpt(std::string_view text, size_t position);

    // values[i] is the value of variables[i] given to parse. A missing value counts as 0.
    double evaluate(std::span<const double> values) const noexcept;

    // Whether the expression reads the variable with this index.
    bool uses(size_t variable) const noexcept;
    // Whether it reads no variable at all (its value is known at load).
    bool isConstant() const noexcept;
    const std::string& text() const noexcept { return mText; }

    enum class Op : uint8_t {
        Constant,
        Variable,
        Negate,
        Add,
        Subtract,
        Multiply,
        Divide,
        Power,
        Floor,
        Ceil,
        Round,
        Trunc,
        Abs,
        Sqrt,
        Min,
        Max
    };
    struct Node {
        Op op = Op::Constant;
        double value = 0.0; // Constant
        uint32_t index = 0; // Variable
        int32_t left = -1;  // operand indices into the node list
        int32_t right = -1;
    };

private:
    Expression() = default;
    double evaluateNode(int32_t node, std::span<const double> values) const noexcept;

    std::string mText;
    std::vector<Node> mNodes;
    int32_t mRoot = -1;
};

} // namespace Zelt::Platform::Isf
