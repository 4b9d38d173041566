/*
 * Works out how large GLSL source grows when its macros are expanded, and gives up once a limit on
 * output, work or nesting is passed. Preprocessor::run strips comments, splits the text at
 * directive lines and sends code to expandAll, which reads tokens from a stack of contexts and
 * pushes each macro's replacement back for rescanning. Emitted code tokens are counted, not kept.
 * Conditions of #if lines go through the same expansion and then ConditionEvaluator. Passing a
 * limit throws Exceeded, which the two public functions at the end turn into a result.
 */
#include "Platform/Composition/Document/GlslMacroExpansion.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Zelt::Platform {
namespace {

// Bounds recursion, and with it the C++ stack, in two places: nested expandAll calls for macro
// arguments, and the parser of #if expressions.
constexpr size_t kMaxArgumentDepth = 256;
constexpr size_t kWorkFactor = 4;

enum class Kind : uint8_t { Identifier, Number, Punctuator };

// Holds no text of its own: the view points into Preprocessor::mText, a string in mArena or a
// literal, and is valid only as long as that is.
struct Token {
    std::string_view text;
    Kind kind = Kind::Punctuator;
    // Met while its own macro was being expanded: it never expands again.
    bool painted = false;
};

struct Exceeded {
    std::string reason;
};

bool isIdentifierStart(char c) noexcept {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentifierChar(char c) noexcept {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) noexcept {
    return std::isdigit(static_cast<unsigned char>(c));
}

constexpr std::string_view kTwoCharacterPunctuators[] = {
    "##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "^^",
    "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};

// Removes comments and joined lines: what is left is one logical line per line.
std::string withoutCommentsAndContinuations(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    for (size_t pos = 0; pos < source.size();) {
        const char c = source[pos];
        // Dropping the pair joins a #define written over several lines into the one line that run
        // treats as a directive.
        if (c == '\\' && pos + 1 < source.size() && source[pos + 1] == '\n') {
            pos += 2;
        } else if (c == '/' && pos + 1 < source.size() && source[pos + 1] == '/') {
            while (pos < source.size() && source[pos] != '\n')
                ++pos;
        } else if (c == '/' && pos + 1 < source.size() && source[pos + 1] == '*') {
            const size_t end = source.find("*/", pos + 2);
            pos = end == std::string_view::npos ? source.size() : end + 2;
            out += ' ';
        } else {
            out += c;
            ++pos;
        }
    }
    return out;
}

// The tokens point into `text`, so the caller has to keep it alive. Whitespace is not recorded,
// yet defineFrom can still tell whether two tokens touch by comparing their addresses.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++pos;
            continue;
        }
        const size_t start = pos;
        Kind kind = Kind::Punctuator;
        if (isIdentifierStart(c)) {
            kind = Kind::Identifier;
            while (pos < text.size() && isIdentifierChar(text[pos]))
                ++pos;
        } else if (isDigit(c) || (c == '.' && pos + 1 < text.size() && isDigit(text[pos + 1]))) {
            kind = Kind::Number;
            ++pos;
            // A sign belongs to the number only right after e or E: 1.5e-3 is one token, while
            // 1.5-3 is three.
            while (pos < text.size()) {
                const char d = text[pos];
                if (isIdentifierChar(d) || d == '.') {
                    ++pos;
                } else if ((d == '+' || d == '-') && (text[pos - 1] == 'e' || text[pos - 1] == 'E')) {
                    ++pos;
                } else {
                    break;
                }
            }
        } else {
            pos += 1;
            const std::string_view two = text.substr(start, 2);
            if (std::find(std::begin(kTwoCharacterPunctuators), std::end(kTwoCharacterPunctuators), two) !=
                std::end(kTwoCharacterPunctuators))
                pos = start + 2;
        }
        tokens.push_back({text.substr(start, pos - start), kind, false});
    }
    return tokens;
}

// Integer arithmetic of #if lines, over tokens whose macros are expanded; names left are 0.
// Unsigned arithmetic wraps instead of overflowing; a division by zero gives 0.
class ConditionEvaluator {
public:
    explicit ConditionEvaluator(const std::vector<Token>& tokens) : mTokens(tokens) {}

    // Nothing when the line is no expression this evaluator reads.
    std::optional<int64_t> evaluate() {
        const std::optional<int64_t> value = conditional(0);
        if (!value || mPos != mTokens.size()) return std::nullopt;
        return value;
    }

private:
    bool accept(std::string_view text) {
        if (mPos < mTokens.size() && mTokens[mPos].text == text) {
            ++mPos;
            return true;
        }
        return false;
    }

    std::optional<int64_t> conditional(size_t depth) {
        const std::optional<int64_t> condition = binary(0, depth);
        if (!condition || !accept("?")) return condition;
        // Both branches are parsed so that mPos moves past them; the condition only picks which
        // value is returned.
        const std::optional<int64_t> yes = conditional(depth + 1);
        if (!yes || !accept(":")) return std::nullopt;
        const std::optional<int64_t> no = conditional(depth + 1);
        if (!no) return std::nullopt;
        return *condition ? yes : no;
    }

    static int precedence(std::string_view op) noexcept {
        static constexpr std::pair<std::string_view, int> kLevels[] = {
            {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7},
            {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10},
        };
        for (const auto& [name, level] : kLevels)
            if (name == op) return level;
        return 0;
    }

    static int64_t apply(std::string_view op, int64_t a, int64_t b) noexcept {
        const auto ua = static_cast<uint64_t>(a);
        const auto ub = static_cast<uint64_t>(b);
        if (op == "||") return (a || b) ? 1 : 0;
        if (op == "&&") return (a && b) ? 1 : 0;
        if (op == "|") return static_cast<int64_t>(ua | ub);
        if (op == "^") return static_cast<int64_t>(ua ^ ub);
        if (op == "&") return static_cast<int64_t>(ua & ub);
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "<") return a < b;
        if (op == ">") return a > b;
        if (op == "<=") return a <= b;
        if (op == ">=") return a >= b;
        if (op == "<<") return static_cast<int64_t>(ua << (ub & 63));
        if (op == ">>") return static_cast<int64_t>(ua >> (ub & 63));
        if (op == "+") return static_cast<int64_t>(ua + ub);
        if (op == "-") return static_cast<int64_t>(ua - ub);
        if (op == "*") return static_cast<int64_t>(ua * ub);
        // INT64_MIN / -1 does not fit in 64 bits and would be undefined, so it shares the result 0
        // with division by zero.
        if (b == 0 || (a == INT64_MIN && b == -1)) return 0;
        if (op == "/") return a / b;
        return a % b;
    }

    // Precedence climbing: takes operators above `minimum` and parses each right side with the
    // operator's own level. In 1 + 2 * 3 the right side of + goes on to take the *, giving 7; in 8
    // - 3 - 2 it stops at the second -, so the loop computes 5 and then 3.
    std::optional<int64_t> binary(int minimum, size_t depth) {
        std::optional<int64_t> left = unary(depth);
        while (left && mPos < mTokens.size()) {
            const std::string_view op = mTokens[mPos].text;
            const int level = precedence(op);
            if (level == 0 || level <= minimum) break;
            ++mPos;
            const std::optional<int64_t> right = binary(level, depth + 1);
            if (!right) return std::nullopt;
            left = apply(op, *left, *right);
        }
        return left;
    }

    std::optional<int64_t> unary(size_t depth) {
        // Each recursion of the parser comes through here with its depth, so this one test bounds
        // parentheses, unary signs, ?: and right operands alike. Past the bound the line is
        // unreadable, which condition counts as true.
        if (depth > kMaxArgumentDepth || mPos >= mTokens.size()) return std::nullopt;
        const Token& token = mTokens[mPos];
        if (token.text == "(") {
            ++mPos;
            const std::optional<int64_t> inner = conditional(depth + 1);
            if (!inner || !accept(")")) return std::nullopt;
            return inner;
        }
        if (token.text == "!" || token.text == "~" || token.text == "-" || token.text == "+") {
            ++mPos;
            const std::optional<int64_t> operand = unary(depth + 1);
            if (!operand) return std::nullopt;
            if (token.text == "!") return *operand ? 0 : 1;
            if (token.text == "~") return static_cast<int64_t>(~static_cast<uint64_t>(*operand));
            if (token.text == "-") return static_cast<int64_t>(0 - static_cast<uint64_t>(*operand));
            return operand;
        }
        ++mPos;
        if (token.kind == Kind::Identifier) return 0;
        if (token.kind != Kind::Number) return std::nullopt;
        // strtoull needs a terminated string, which a view is not. Base 0 accepts hexadecimal and
        // octal, so 0x10 is 16 and 010 is 8.
        std::string digits(token.text);
        while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U'))
            digits.pop_back();
        return static_cast<int64_t>(std::strtoull(digits.c_str(), nullptr, 0));
    }

    const std::vector<Token>& mTokens;
    size_t mPos = 0;
};

// Holds the state of one pass over one source: macros, open conditionals and both byte counters
// carry over from one directive to the next. An Exceeded leaves it half-way through an expansion,
// so an object that threw is not to be used again.
class Preprocessor {
public:
    explicit Preprocessor(size_t limit) : mLimit(limit), mWorkLimit(limit * kWorkFactor) {
        // These go into the same table as the source's own macros, so the source can test or
        // redefine them. __LINE__ stays 1 whatever the line, because positions are not tracked.
        define("__VERSION__", "330");
        define("GL_core_profile", "1");
        define("__LINE__", "1");
        define("__FILE__", "0");
    }

    // Throws Exceeded once the expansion passes the limit.
    void run(std::string_view source) {
        // Kept in a member because macro names and bodies are views into it until the object is
        // gone.
        mText = withoutCommentsAndContinuations(source);
        const std::string_view text = mText;
        size_t runStart = 0; // start of the lines of code since the last directive
        for (size_t pos = 0; pos <= text.size();) {
            const size_t end = std::min(text.find('\n', pos), text.size());
            const std::string_view line = text.substr(pos, end - pos);
            const size_t first = line.find_first_not_of(" \t\r\f\v");
            if (first != std::string_view::npos && line[first] == '#') {
                // Code before the directive is expanded first, with the macros and conditions
                // still in force there. The lines go as one piece, so a macro call may spread its
                // arguments over several lines.
                expandCode(text.substr(runStart, pos - runStart));
                directive(tokenize(line.substr(first + 1)));
                runStart = end;
            }
            pos = end + 1;
        }
        expandCode(text.substr(std::min(runStart, text.size())));
    }

    size_t expanded() const noexcept { return mExpanded; }

private:
    struct Macro {
        bool function = false;
        size_t parameters = 0;
        std::vector<Token> body;
        std::vector<int32_t> bodyParameter; // per body token: its parameter's index, or -1
        // False while the macro's replacement is being read, which is what stops a macro from
        // expanding itself without end.
        bool enabled = true;
    };
    // One token list being read, either the input or a macro's replacement. The macro pointer
    // stays valid because unordered_map does not move its elements and no directive runs during an
    // expansion.
    struct Context {
        std::vector<Token> tokens;
        size_t pos = 0;
        Macro* macro = nullptr; // enabled again when the context is used up
    };
    // One open #if. `taken` remembers that a branch was already chosen, and `parentActive` keeps
    // every branch off inside skipped code.
    struct Conditional {
        bool parentActive;
        bool active;
        bool taken;
    };

    bool active() const noexcept { return mConditionals.empty() || mConditionals.back().active; }

    void define(std::string_view name, std::string_view body) {
        Macro macro;
        macro.body = tokenize(body);
        macro.bodyParameter.assign(macro.body.size(), -1);
        mMacros[name] = std::move(macro);
    }

    // Charges tokens that are copied but may not reach the output, for example when macros expand
    // to others with empty bodies. The total covers the whole source, not one line.
    void work(size_t bytes) {
        mWork += bytes;
        if (mWork > mWorkLimit)
            throw Exceeded{"expanding its macros takes more than " + std::to_string(mWorkLimit) +
                           " bytes of work (four times the limit of expanded shader source, " +
                           std::to_string(mLimit) + " bytes)"};
    }

    void expandCode(std::string_view code) {
        if (!active() || code.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return;
        expandAll(tokenize(code), [this](const Token& token) {
            // The extra byte stands for a separator, so a+b counts 6 bytes.
            mExpanded += token.text.size() + 1;
            if (mExpanded > mLimit)
                throw Exceeded{"its macros expand it to more than " + std::to_string(mLimit) +
                               " bytes (the limit of expanded shader source)"};
        });
    }

    void directive(const std::vector<Token>& tokens) {
        if (tokens.empty()) return;
        const std::string_view name = tokens[0].text;
        const bool hasName = tokens.size() > 1 && tokens[1].kind == Kind::Identifier;
        // Conditionals are handled before the active test below: an #if in skipped code still
        // needs its entry, or its #endif would close the outer one.
        if (name == "ifdef" || name == "ifndef") {
            const bool parent = active();
            const bool defined = hasName && mMacros.count(tokens[1].text) != 0;
            const bool value = parent && (name == "ifdef" ? defined : !defined);
            mConditionals.push_back({parent, value, value});
        } else if (name == "if") {
            const bool parent = active();
            const bool value = parent && condition(tokens);
            mConditionals.push_back({parent, value, value});
        } else if (name == "elif") {
            if (mConditionals.empty()) return;
            Conditional& top = mConditionals.back();
            // In #if 0, #elif 1, #else the second branch sets `taken`, and the #else then stays
            // off. Once a branch is taken, later conditions are not evaluated.
            top.active = top.parentActive && !top.taken && condition(tokens);
            top.taken = top.taken || top.active;
        } else if (name == "else") {
            if (mConditionals.empty()) return;
            Conditional& top = mConditionals.back();
            top.active = top.parentActive && !top.taken;
            top.taken = true;
        } else if (name == "endif") {
            if (!mConditionals.empty()) mConditionals.pop_back();
        } else if (!active()) {
            return;
        } else if (name == "define" && hasName) {
            defineFrom(tokens);
        } else if (name == "undef" && hasName) {
            mMacros.erase(tokens[1].text);
        }
    }

    void defineFrom(const std::vector<Token>& tokens) {
        Macro macro;
        size_t bodyStart = 2;
        // A function-like macro has its "(" right after the name, without space.
        const Token& macroName = tokens[1];
        // Both views come from the same line, so touching tokens have adjoining addresses: F(x)
        // defines a function-like macro, while F (x) defines an object-like one whose body is (x).
        if (tokens.size() > 2 && tokens[2].text == "(" &&
            tokens[2].text.data() == macroName.text.data() + macroName.text.size()) {
            macro.function = true;
            std::unordered_map<std::string_view, int32_t> parameters;
            size_t pos = 3;
            while (pos < tokens.size() && tokens[pos].text != ")") {
                if (tokens[pos].text != ",")
                    parameters.emplace(tokens[pos].text, static_cast<int32_t>(parameters.size()));
                ++pos;
            }
            macro.parameters = parameters.size();
            // An unclosed parameter list leaves `pos` at the end; the bound then gives an empty
            // body.
            bodyStart = std::min(pos + 1, tokens.size());
            macro.body.assign(tokens.begin() + static_cast<ptrdiff_t>(bodyStart), tokens.end());
            macro.bodyParameter.reserve(macro.body.size());
            for (const Token& token : macro.body) {
                const auto found =
                    token.kind == Kind::Identifier ? parameters.find(token.text) : parameters.end();
                macro.bodyParameter.push_back(found == parameters.end() ? -1 : found->second);
            }
        } else {
            macro.body.assign(tokens.begin() + static_cast<ptrdiff_t>(bodyStart), tokens.end());
            macro.bodyParameter.assign(macro.body.size(), -1);
        }
        mMacros[macroName.text] = std::move(macro);
    }

    bool condition(const std::vector<Token>& tokens) {
        std::vector<Token> replaced;
        for (size_t i = 1; i < tokens.size(); ++i) {
            // `defined` is answered before expansion, which would otherwise replace the very name
            // being asked about. With FOO as 2, "defined(FOO) && FOO > 1" becomes "1 && FOO > 1"
            // and then "1 && 2 > 1".
            if (tokens[i].text != "defined") {
                replaced.push_back(tokens[i]);
                continue;
            }
            size_t pos = i + 1;
            const bool parenthesised = pos < tokens.size() && tokens[pos].text == "(";
            if (parenthesised) ++pos;
            const bool defined = pos < tokens.size() && mMacros.count(tokens[pos].text) != 0;
            if (parenthesised && pos + 1 < tokens.size() && tokens[pos + 1].text == ")") ++pos;
            i = pos;
            replaced.push_back({defined ? "1" : "0", Kind::Number, false});
        }
        std::vector<Token> expanded;
        expandAll(std::move(replaced), [&](const Token& token) {
            work(token.text.size() + 1);
            expanded.push_back(token);
        });
        // A line this evaluator does not read counts as true: both ways are then measured
        // where the driver would take one.
        const std::optional<int64_t> value = ConditionEvaluator(expanded).evaluate();
        return !value || *value != 0;
    }

    // The next token of the innermost context with one left; used-up contexts are left and their
    // macros enabled again.
    bool next(Token& token) {
        while (!mContexts.empty()) {
            Context& context = mContexts.back();
            if (context.pos < context.tokens.size()) {
                token = context.tokens[context.pos++];
                return true;
            }
            if (context.macro) context.macro->enabled = true;
            mContexts.pop_back();
        }
        return false;
    }

    // Pops nothing, so disabled macros stay disabled. Looking through used-up contexts finds a "("
    // that follows a replacement: with G defined as F, G(1) calls F.
    const Token* peek() const noexcept {
        for (size_t i = mContexts.size(); i-- > 0;)
            if (mContexts[i].pos < mContexts[i].tokens.size()) return &mContexts[i].tokens[mContexts[i].pos];
        return nullptr;
    }

    template <class Emit>
    void expandAll(std::vector<Token> input, const Emit& emit) {
        if (mDepth >= kMaxArgumentDepth)
            throw Exceeded{"its macro arguments nest deeper than " + std::to_string(kMaxArgumentDepth) +
                           " levels (a bound of expanding shader source, beside its limit of " +
                           std::to_string(mLimit) + " bytes)"};
        ++mDepth;
        std::vector<Context> outer;
        // Setting the outer contexts aside lets an argument expand by itself: peek and
        // collectArguments cannot run on into the tokens after it.
        outer.swap(mContexts);
        mContexts.push_back({std::move(input), 0, nullptr});
        Token token;
        while (next(token)) {
            const auto found =
                token.kind == Kind::Identifier && !token.painted ? mMacros.find(token.text) : mMacros.end();
            if (found == mMacros.end()) {
                emit(token);
                continue;
            }
            Macro& macro = found->second;
            // With A defined as A + 1, the A in the replacement is met here and emitted, so the
            // result is A + 1. The paint outlasts this context, so the token stays unexpanded when
            // it is rescanned as part of an argument.
            if (!macro.enabled) {
                token.painted = true;
                emit(token);
                continue;
            }
            std::vector<std::vector<Token>> arguments;
            if (macro.function) {
                const Token* following = peek();
                if (!following || following->text != "(") {
                    emit(token);
                    continue;
                }
                next(token);
                if (!collectArguments(arguments)) break;
            }
            // The macro is disabled only after its arguments are expanded, so F(F(1)) expands both
            // calls; during the rescan of the replacement it is off.
            std::vector<Token> replacement = substitute(macro, arguments);
            macro.enabled = false;
            mContexts.push_back({std::move(replacement), 0, &macro});
        }
        // Macros of contexts left unfinished (an unclosed argument list) are enabled again.
        for (Context& context : mContexts)
            if (context.macro) context.macro->enabled = true;
        mContexts.swap(outer);
        --mDepth;
    }

    // Starts after the opening parenthesis. Only commas outside nested parentheses split, so F(a,
    // (b, c)) has two arguments; F() has one empty one. Returns false when the tokens run out
    // before the closing parenthesis.
    bool collectArguments(std::vector<std::vector<Token>>& arguments) {
        arguments.emplace_back();
        size_t depth = 0;
        Token token;
        while (next(token)) {
            if (token.text == ")") {
                if (depth == 0) return true;
                --depth;
            } else if (token.text == "(") {
                ++depth;
            } else if (token.text == "," && depth == 0) {
                arguments.emplace_back();
                continue;
            }
            arguments.back().push_back(token);
        }
        return false;
    }

    std::vector<Token> substitute(const Macro& macro, const std::vector<std::vector<Token>>& arguments) {
        static const std::vector<Token> kNone;
        const auto argument = [&](int32_t index) -> const std::vector<Token>& {
            return static_cast<size_t>(index) < arguments.size() ? arguments[static_cast<size_t>(index)]
                                                                 : kNone;
        };
        // Filled on first use: with x used twice in a body, its argument is expanded once and
        // appended twice, and each append is charged.
        std::vector<std::optional<std::vector<Token>>> expandedArguments(macro.parameters);
        std::vector<Token> result;
        const auto append = [&](const std::vector<Token>& tokens, size_t from) {
            for (size_t i = from; i < tokens.size(); ++i) {
                work(tokens[i].text.size() + 1);
                result.push_back(tokens[i]);
            }
        };
        for (size_t i = 0; i < macro.body.size(); ++i) {
            const Token& token = macro.body[i];
            const int32_t parameter = macro.bodyParameter[i];
            // Joins the last token so far with the first of the right side: v ## n with n as 1
            // gives v1. Further tokens of the right argument follow unchanged.
            if (token.text == "##" && !result.empty() && i + 1 < macro.body.size()) {
                ++i;
                const int32_t rightParameter = macro.bodyParameter[i];
                const std::vector<Token> single{macro.body[i]};
                const std::vector<Token>& right = rightParameter >= 0 ? argument(rightParameter) : single;
                if (right.empty()) continue;
                // The view in the new token needs text that lasts, so mArena stores the joined
                // string; a deque keeps earlier strings in place as it grows.
                std::string& pasted =
                    mArena.emplace_back(std::string(result.back().text) + std::string(right[0].text));
                work(pasted.size());
                const std::vector<Token> joined = tokenize(pasted);
                result.pop_back();
                append(joined, 0);
                append(right, 1);
                continue;
            }
            if (parameter < 0) {
                work(token.text.size() + 1);
                result.push_back(token);
                continue;
            }
            // An operand of ## is inserted unexpanded: with CAT(a, b) as a ## b, CAT(N, 1) gives
            // N1 whatever N is defined as.
            const bool pasted = i + 1 < macro.body.size() && macro.body[i + 1].text == "##";
            if (pasted) {
                append(argument(parameter), 0);
                continue;
            }
            auto& expanded = expandedArguments[static_cast<size_t>(parameter)];
            if (!expanded) {
                std::vector<Token> tokens;
                expandAll(argument(parameter), [&](const Token& piece) {
                    work(piece.text.size() + 1);
                    tokens.push_back(piece);
                });
                expanded = std::move(tokens);
            }
            append(*expanded, 0);
        }
        return result;
    }

    size_t mLimit;
    size_t mWorkLimit;
    size_t mExpanded = 0;
    size_t mWork = 0;
    size_t mDepth = 0;
    std::string mText;
    std::deque<std::string> mArena; // texts of pasted tokens
    std::unordered_map<std::string_view, Macro> mMacros;
    std::vector<Context> mContexts;
    std::vector<Conditional> mConditionals;
};

} // namespace

bool checkGlslMacroExpansion(std::string_view source, size_t limit, std::string* error) {
    try {
        Preprocessor preprocessor(limit);
        preprocessor.run(source);
        return true;
    } catch (const Exceeded& exceeded) {
        // `error` may be null and is written only on failure.
        if (error) *error = exceeded.reason;
        return false;
    }
}

size_t measureGlslMacroExpansion(std::string_view source, size_t limit) {
    Preprocessor preprocessor(limit);
    try {
        preprocessor.run(source);
    } catch (const Exceeded&) {
        // Stands for "over the limit", also when the work or nesting bound ended the expansion
        // first.
        return limit + 1;
    }
    return preprocessor.expanded();
}

} // namespace Zelt::Platform
