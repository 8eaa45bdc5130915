#include "model/launch_options.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string_view>

namespace vistrel {

namespace {

// The argument after the first occurrence of `option`, or nothing when the option is
// absent or the last argument. The program path in front is not an option.
const std::string* valueOf(const std::vector<std::string>& arguments, std::string_view option) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == option) return i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
    }
    return nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtod in the "C" locale, so that the decimal point is "." whatever locale the
// application has set.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// One number by strtod's rules, which must use up the whole piece. strtod itself skips
// leading blanks, so they are refused first.
std::optional<double> parseNumber(const std::string& piece) {
    if (piece.empty() || isBlank(piece.front())) return std::nullopt;
    const char* begin = piece.c_str();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // A piece holding a NUL stops the conversion early and fails here too.
    if (end != begin + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Layout> applyLayoutOption(const std::vector<std::string>& arguments, const Layout& layout) {
    const std::string* value = valueOf(arguments, "--layout");
    if (!value) return std::nullopt;
    std::vector<double> numbers;
    std::size_t start = 0;
    while (start <= value->size()) {
        std::size_t comma = value->find(',', start);
        if (comma == std::string::npos) comma = value->size();
        const std::string piece = value->substr(start, comma - start);
        if (!piece.empty()) {
            if (const auto number = parseNumber(piece)) numbers.push_back(*number);
        }
        start = comma + 1;
    }
    if (numbers.size() != 2 && numbers.size() != 3) return std::nullopt;
    Layout result = layout;
    result.fractions = std::move(numbers);
    return result;
}

std::optional<Layout> applyLooksLikeOption(const std::vector<std::string>& arguments, const Layout& layout) {
    const std::string* value = valueOf(arguments, "--looks-like");
    if (!value) return std::nullopt;
    std::string_view text = *value;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Digits with the minus sign in front, so that the most negative value parses.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t height = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), height);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    Layout result = layout;
    result.looksLikeHeight = height;
    return result;
}

}  // namespace vistrel
