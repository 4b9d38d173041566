/*
 * Parses short arithmetic expressions against a fixed list of variable names and checks their
 * values, their error messages and their limits. Names go in when parsing and values when
 * evaluating, so one parsed expression can run with different values; the two lists are matched by
 * position. The tests share those two constant lists and otherwise build their own inputs. Refused
 * texts are checked through the error string that parse() fills in.
 */
#include "Platform/Composition/ISF/Expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Zelt::Platform::Isf::Expression;

namespace {

// The position of a name here is the index that evaluate() reads from the values and that uses()
// takes, so both lists must keep the same order: $count is index 3 and has the value 3.0.
const std::vector<std::string> kVariables = {"WIDTH", "HEIGHT", "scale", "count"};
const std::vector<double> kValues = {640.0, 360.0, 0.25, 3.0};

struct ValueCase {
    const char* text;
    double expected;
};

struct ErrorCase {
    const char* text;
    const char* message;
};

} // namespace

TEST(IsfExpression, EvaluatesAgainstTheVariables) {
    // Several rows pin down grouping: 2 ** 3 ** 2 is 2 ** 9 = 512, where grouping from the left
    // would give 64, and -2 ** 2 is -(2 ** 2) = -4. Subtraction does group from the left, so 10 -
    // 4 - 3 is 3 and not 9.
    const ValueCase cases[] = {
        {"$WIDTH", 640.0},
        {"$WIDTH/2", 320.0},
        {"$WIDTH / 3", 640.0 / 3.0},
        {"floor($WIDTH/3)", 213.0},
        {"ceil($HEIGHT/7)", 52.0},
        {"1 + 2 * 3", 7.0},
        {"(1 + 2) * 3", 9.0},
        {"10 - 4 - 3", 3.0},
        {"100 / 10 / 5", 2.0},
        {"-$HEIGHT + 400", 40.0},
        {"--2", 2.0},
        {"+5", 5.0},
        {"max($WIDTH*$scale, 200)", 200.0},
        {"min($WIDTH, $HEIGHT)", 360.0},
        {"abs(-3.5)", 3.5},
        {"pow(2, 10)", 1024.0},
        {"2 ** 3 ** 2", 512.0},
        {"-2 ** 2", -4.0},
        {"sqrt($WIDTH * $HEIGHT / 10)", std::sqrt(23040.0)},
        {"round(2.5) + trunc(-1.7)", 2.0},
        {"max(floor($WIDTH*$scale), 1.0)", 160.0},
        {"$WIDTH * $count / (1 + 1)", 960.0},
        {"1.5e2 + .5", 150.5},
        {"  $HEIGHT\t* 2 ", 720.0},
        {"pi", 3.14159265358979323846},
    };
    for (const ValueCase& c : cases) {
        std::string error;
        const auto expression = Expression::parse(c.text, kVariables, &error);
        ASSERT_TRUE(expression) << c.text << ": " << error;
        EXPECT_DOUBLE_EQ(expression->evaluate(kValues), c.expected) << c.text;
        EXPECT_EQ(expression->text(), c.text);
    }
}

TEST(IsfExpression, RefusesBadTextsWithTheirColumn) {
    // Columns count from 1, and a text that ends early is reported one past its last character:
    // $WIDTH/ has 7 characters, so column 8.
    const ErrorCase cases[] = {
        {"", "the expression is empty"},
        {"$WIDTH/", "column 8: the expression ends early"},
        {"($WIDTH", "column 8: expected ')'"},
        {"$WIDTH)", "column 7: unexpected ')'"},
        {"$DEPTH * 2", "column 1: unknown variable '$DEPTH'"},
        {"WIDTH", "column 1: unknown name 'WIDTH' (variables start with '$')"},
        {"cos(1)", "column 1: unknown name 'cos'"},
        {"max(1)", "max takes 2 arguments"},
        {"floor(1, 2)", "floor takes 1 argument"},
        {"floor 2", "expected '(' after floor"},
        {"$ + 1", "expected a variable name after '$'"},
        {"1 # 2", "unexpected '#'"},
        {"1..2", "bad number '1..2'"},
    };
    for (const ErrorCase& c : cases) {
        std::string error;
        EXPECT_FALSE(Expression::parse(c.text, kVariables, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(IsfExpression, RefusesNestingDeeperThanTheLimitInsteadOfOverflowing) {
    const std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
    std::string error;
    EXPECT_FALSE(Expression::parse(deep, kVariables, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    // A chain of signs nests without any brackets, so the depth limit has to cover it as well.
    const std::string negations(10000, '-');
    EXPECT_FALSE(Expression::parse(negations + "1", kVariables, &error));

    const std::string reasonable = std::string(20, '(') + "$WIDTH" + std::string(20, ')');
    const auto expression = Expression::parse(reasonable, kVariables, &error);
    ASSERT_TRUE(expression) << error;
    EXPECT_EQ(expression->evaluate(kValues), 640.0);
}

TEST(IsfExpression, ReportsTheVariablesItUsesAndReadsMissingValuesAsZero) {
    const auto expression = Expression::parse("$HEIGHT * $count + 1", kVariables, nullptr);
    ASSERT_TRUE(expression);
    EXPECT_FALSE(expression->uses(0));
    EXPECT_TRUE(expression->uses(1));
    EXPECT_FALSE(expression->uses(2));
    EXPECT_TRUE(expression->uses(3));
    // Index 3 is absent here, so $count reads as 0 and the result is 360 * 0 + 1 = 1.
    const std::vector<double> fewer = {640.0, 360.0};
    EXPECT_EQ(expression->evaluate(fewer), 1.0);
}

TEST(IsfExpression, DivisionByZeroGivesANonFiniteValueNotACrash) {
    // The divisor is 360 - 360 = 0; isfinite() is false for infinity and NaN alike.
    const auto expression = Expression::parse("$WIDTH / ($HEIGHT - 360)", kVariables, nullptr);
    ASSERT_TRUE(expression);
    EXPECT_FALSE(std::isfinite(expression->evaluate(kValues)));
}
