/*
 * Converts wall time to and from two stored forms: seconds since the 2001 reference date, and ISO
 * 8601 text. The numeric conversions work on whole seconds and nanoseconds separately and meet at
 * the Unix epoch. Input from outside is range-checked before it becomes a WallTime: a number out
 * of range throws, while text that is malformed or out of range gives nothing. Parsing shares the
 * numeric bounds, so both forms accept nearly the same span.
 */
#include "runtime/foundation/Clock.hpp"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace tavrix {

// Built on the first call and shared from then on; initialization of a local static is
// thread-safe.
const SystemClock& SystemClock::shared() {
    static const SystemClock clock;
    return clock;
}

// Both conversions split whole seconds from nanoseconds, so a date read from a file and
// written again keeps its number exactly (800000000.25 stays 800000000.25; going through
// Unix seconds as one double would round it to the nearest 256 ns and change it). The
// offset to the Unix epoch is added to whole seconds, so no step leaves 64 bits.
namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kReferenceDateUnixWholeSeconds = 978'307'200;
} // namespace

bool isRepresentableReferenceDate(double seconds) noexcept {
    return std::isfinite(seconds) && seconds >= kEarliestReferenceDateSeconds && seconds <= kLatestReferenceDateSeconds;
}

double secondsSinceReferenceDate(WallTime time) {
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    std::int64_t whole = nanoseconds / kNanosecondsPerSecond;
    std::int64_t fraction = nanoseconds % kNanosecondsPerSecond;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. One
    // nanosecond before the epoch gives whole 0 and fraction -1, which becomes whole -1 and
    // fraction 999999999.
    if (fraction < 0) {
        fraction += kNanosecondsPerSecond;
        whole -= 1;
    }
    whole -= kReferenceDateUnixWholeSeconds;
    return static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(kNanosecondsPerSecond);
}

WallTime fromSecondsSinceReferenceDate(double seconds) {
    // This must come before the casts: converting NaN or a too large double to an integer is
    // undefined, and the multiplication below could overflow.
    if (!isRepresentableReferenceDate(seconds)) fail(ReferenceDateError::outOfRange);
    const double whole = std::floor(seconds);
    // Since floor rounds down, the fraction is not negative even for dates before 2001: -0.25
    // splits into -1 and 750000000. Rounding may give a full 1000000000, which the sum below
    // simply carries into the next second.
    const auto fraction = std::llround((seconds - whole) * static_cast<double>(kNanosecondsPerSecond));
    const std::int64_t unixWhole = static_cast<std::int64_t>(whole) + kReferenceDateUnixWholeSeconds;
    const std::int64_t nanoseconds = unixWhole * kNanosecondsPerSecond + fraction;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(nanoseconds)));
}

namespace iso8601 {

namespace {
// Reads exactly `count` decimal digits at `at`, with no sign or space allowed. Returns false when
// the text is too short; `value` may hold a partial number after a failure.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be 1 to 12, because it indexes the table.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}
} // namespace

std::string format(WallTime time, bool fractionalSeconds) {
    const auto since = time.time_since_epoch();
    // Floor, not truncation, keeps the milliseconds non-negative before 1970: -0.25 s becomes
    // second -1 and 750 ms. Digits beyond the millisecond are cut off, not rounded.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[96];
    if (fractionalSeconds) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return buffer;
}

std::optional<WallTime> parse(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes before any direct indexing. Twenty characters is the shortest valid
    // form, 19 for date and time plus 'Z', so text[19] can be read below as well.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // The month is tested first, so daysInMonth is not called with one outside its table.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::size_t at = 19;
    long long nanos = 0;
    if (text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // Weight of the first fractional digit in nanoseconds: ".123" adds 100000000, 20000000 and
        // 3000000. After nine digits the scale reaches 0, and further digits are consumed but
        // ignored.
        long long scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (scale > 0) {
                nanos += (text[at] - '0') * scale;
                scale /= 10;
            }
            ++at;
        }
        // A point with no digit after it is refused.
        if (at == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0, om = 0;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Local time minus offset is UTC, so the sign is kept here and the value subtracted later:
        // "07:54:35+05:30" gives 19800 and ends up as 02:24:35Z.
        offsetSeconds = (oh * 3600 + om * 60) * (text[at] == '+' ? 1 : -1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != text.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone.
    const std::time_t t = timegm(&tm);
    // A well-formed date outside what a WallTime holds (before 1677 or after 2262) is refused
    // like a malformed one instead of overflowing the conversion to nanoseconds.
    const long long unixSeconds = static_cast<long long>(t) - offsetSeconds;
    // The fraction may add almost a second, so the last whole second of the range is refused too.
    const double reference = static_cast<double>(unixSeconds - kReferenceDateUnixWholeSeconds);
    if (reference < kEarliestReferenceDateSeconds || reference >= kLatestReferenceDateSeconds) {
        return std::nullopt;
    }
    return WallTime(std::chrono::seconds(unixSeconds)) +
           std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(nanos));
}

} // namespace iso8601
} // namespace tavrix
