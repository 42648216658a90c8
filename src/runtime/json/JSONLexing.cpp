#include "json/JSONLexing.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tavrix::JSONLexing {

std::size_t number(const char* start, const char* end, bool* integer) noexcept {
    const char* p = start;
    if (p < end && *p == '-') ++p;
    if (p >= end || !isDigit(*p)) return 0;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && isDigit(*p)) ++p;
    }
    const std::ptrdiff_t integerDigits = p - start;
    bool fraction = false;
    bool exponent = false;
    if (p < end && *p == '.') {
        fraction = true;
        ++p;
        if (p >= end || !isDigit(*p)) return 0;
        while (p < end && isDigit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        exponent = true;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p >= end || !isDigit(*p)) return 0;
        while (p < end && isDigit(*p)) ++p;
    }
    if (integer != nullptr) *integer = !fraction && !exponent;
    const auto length = static_cast<std::size_t>(p - start);
    // Without an exponent, fewer than 309 integer digits cannot pass the double range.
    if (!exponent && integerDigits < 308) return length;
    double parsed = 0;
    const auto result = std::from_chars(start, p, parsed);
    if (result.ec == std::errc()) return std::isfinite(parsed) ? length : 0;
    // Out of range: overflow is refused, underflow to zero is not.
    try {
        const std::string token(start, p);
        return std::isfinite(std::strtod(token.c_str(), nullptr)) ? length : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace tavrix::JSONLexing
