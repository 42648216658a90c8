/*
 * Measures JSON number tokens and words syntax errors for people. An error's byte count is turned
 * into a line and column, and the library's message is matched against known fragments to choose a
 * Korean explanation. Nothing is kept between calls.
 */
#include "runtime/json/JSONLexing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tavrix::JSONLexing {

namespace {

std::string_view syntaxReason(std::string_view message) {
    const auto has = [message](std::string_view part) { return message.find(part) != std::string_view::npos; };
    // Must come before the "expected end of input" test below, because "unexpected end of input"
    // contains that text and would be reported as trailing content.
    if (has("unexpected end of input"))
        return "내용이 닫히기 전에 끝났습니다. 괄호와 따옴표가 짝을 이루는지 확인하세요.";
    if (has("NUL")) return "NUL 바이트가 있습니다.";
    if (has("object key") || has("; expected string literal")) return "키는 큰따옴표로 묶은 문자열이어야 합니다.";
    if (has("invalid string")) return "문자열이 올바르지 않습니다. 닫는 따옴표와 \\ 이스케이프를 확인하세요.";
    if (has("invalid literal"))
        return "알 수 없는 값입니다. true, false, null, 숫자, 문자열, 배열, 객체만 쓸 수 있습니다.";
    if (has("expected end of input")) return "값이 끝난 뒤에 다른 내용이 있습니다.";
    if (has("number")) return "숫자를 읽을 수 없습니다.";
    if (has("object separator") || has("':'")) return "키 뒤에 콜론(:)이 와야 합니다.";
    return "예상하지 못한 문자가 있습니다. 쉼표와 괄호를 확인하세요.";
}

} // namespace

TextPosition textPosition(std::string_view text, std::size_t offset) noexcept {
    TextPosition position;
    // An offset past the end is clamped, giving the position just after the last character.
    const std::size_t at = std::min(offset, text.size());
    for (std::size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) are skipped, so a character counts once whatever
            // its length. In "é{" the brace is at byte 2 but column 2, since the two bytes of "é"
            // advance the column once.
            ++position.column;
        }
    }
    return position;
}

// Position 0 is kept as it is, since subtracting one would wrap to a huge offset and point at the
// end of the text.
std::string syntaxErrorText(std::string_view text, std::size_t position, std::string_view readerMessage) {
    // The library counts the bytes read, the failing one included.
    const TextPosition at = textPosition(text, position == 0 ? 0 : position - 1);
    return "JSON 문법 오류: " + std::to_string(at.line) + "번째 줄 " + std::to_string(at.column) + "번째 글자 — " +
           std::string(syntaxReason(readerMessage));
}

std::size_t number(const char* start, const char* end, bool* integer) noexcept {
    const char* p = start;
    if (p < end && *p == '-') ++p;
    if (p >= end || !isDigit(*p)) return 0;
    // A leading zero stands alone: for "012" the length is 1, and the caller is left with "12" to
    // deal with.
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && isDigit(*p))
            ++p;
    }
    const std::ptrdiff_t integerDigits = p - start;
    bool fraction = false;
    bool exponent = false;
    if (p < end && *p == '.') {
        fraction = true;
        ++p;
        if (p >= end || !isDigit(*p)) return 0;
        while (p < end && isDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        exponent = true;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        // An unfinished exponent refuses the whole token: "1.5e" gives 0, not the length of "1.5".
        if (p >= end || !isDigit(*p)) return 0;
        while (p < end && isDigit(*p))
            ++p;
    }
    // Written before the range check, and not at all on a grammar failure, so it is meaningful
    // only when the returned length is not 0.
    if (integer != nullptr) *integer = !fraction && !exponent;
    const auto length = static_cast<std::size_t>(p - start);
    // Without an exponent, fewer than 309 integer digits cannot pass the double range.
    if (!exponent && integerDigits < 308) return length;
    double parsed = 0;
    const auto result = std::from_chars(start, p, parsed);
    if (result.ec == std::errc()) return std::isfinite(parsed) ? length : 0;
    // Out of range: overflow is refused, underflow to zero is not.
    try {
        // strtod needs a terminated string, and the token may be followed by more text. It tells
        // the two range errors apart: 1e400 becomes infinite and gives 0, while 1e-400 stays
        // finite and gives its length, 6.
        const std::string token(start, p);
        return std::isfinite(std::strtod(token.c_str(), nullptr)) ? length : 0;
    } catch (...) {
        // Copying the token may allocate and throw, which would end the program if it left this
        // noexcept function; the token is refused instead.
        return 0;
    }
}

} // namespace tavrix::JSONLexing
