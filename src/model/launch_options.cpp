#include "model/launch_options.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace vistrel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtod in the "C" locale, so that the decimal point is "." whatever locale the
// application has set.
locale_t cLocale() {
    // The static is built once, on the first call, and never freed, so the handle stays valid for
    // every later conversion.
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
    // "inf" and "nan" are valid input to strtod and come back as values here, so the caller has to
    // test for finiteness itself.
    return value;
}

Error refuse(std::string why) { return Error(std::move(why)); }

std::string quoted(std::string_view text) { return "\"" + excerpt(text) + "\""; }

}  // namespace

std::string excerpt(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Continuation bytes of a UTF-8 sequence do not begin a character.
        if ((static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) continue;
        if (characters == kQuotedCharacters) return std::string(text.substr(0, k)) + "\u2026";
        ++characters;
    }
    return std::string(text);
}

std::int64_t smallestLooksLike(const PhysicalDisplay& physical) { return physical.pixelHeight / 2; }

std::int64_t largestLooksLike(const PhysicalDisplay& physical) { return physical.pixelHeight * 2; }

Result<Layout> applyLayoutValue(std::string_view value, const Layout& layout,
                                const std::optional<PhysicalDisplay>& physical) {
    std::vector<double> numbers;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        const std::string piece(value.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        const std::optional<double> number = parseNumber(piece);
        if (!number) return refuse(quoted(piece) + " is not a number");
        if (!std::isfinite(*number)) return refuse(quoted(piece) + " is not a finite number");
        if (*number <= 0) return refuse("pane widths must be above 0, and " + quoted(piece) + " is not");
        numbers.push_back(*number);
    }
    if (numbers.size() != 2 && numbers.size() != 3) {
        return refuse("it needs two or three pane widths, such as 0.5,0.5 or 0.25,0.5,0.25");
    }
    Layout result = layout;
    result.fractions = std::move(numbers);
    if (physical) {
        // The widths are checked; the rate is not this option's to refuse.
        Layout widths = result;
        widths.refreshRate = Layout{}.refreshRate;
        if (Status valid = validateLayout(widths, *physical); !valid) {
            // A refusal is a clause that callers continue; the sentence's full stop goes.
            std::string why = std::move(valid).error().text;
            if (why.ends_with('.')) why.pop_back();
            return refuse("on this monitor: " + why);
        }
    }
    return result;
}

Result<Layout> applyLooksLikeValue(std::string_view value, const Layout& layout,
                                   const std::optional<PhysicalDisplay>& physical) {
    std::string_view text = value;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool digits = !text.empty();
    for (const char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return refuse("it needs a whole number of points, such as 1080");
    // Digits with the minus sign in front, so that the most negative value parses.
    const std::string number = (negative ? "-" : "") + std::string(text);
    std::int64_t height = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), height);
    if (error != std::errc{} || end != number.data() + number.size()) {
        return refuse("it is far beyond any monitor's height");
    }
    if (height > 0) {
        if (!physical) return refuse("no monitor was found to check it against");
        const std::int64_t low = smallestLooksLike(*physical);
        const std::int64_t high = largestLooksLike(*physical);
        if (height < low || height > high) {
            return refuse("on this monitor, " + std::to_string(physical->pixelHeight) +
                          " pixels high, it must lie between " + std::to_string(low) + " and " +
                          std::to_string(high) + " points, or be 0 for the monitor's own height");
        }
    }
    Layout result = layout;
    // Every height not above 0 means the monitor's own: one value for it is stored.
    result.looksLikeHeight = height > 0 ? height : 0;
    return result;
}

}  // namespace vistrel
