/*
 * Turns a JSON-lines log, fed in pieces cut at any byte, into health reports per agent. A piece
 * passed to feed is first checked by validate, then split at line breaks; finished lines go to
 * take, which parses them and raises the counts, and finish closes the last line and hands the
 * counts to report. Between calls the object carries the unfinished line, a possible half of a
 * break and a cut UTF-8 character. Once valid_ turns false nothing sets it back, later pieces are
 * ignored and finish returns an empty list.
 */
#include "runtime/catalog/NativeAgentMonitorTally.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tavrix {

namespace {

using Kind = StrictJSONReader::Kind;
using Wide = NativeAgentMonitorTally::WideInteger;

// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$": ASCII only, so bytes are characters.
bool isAgentID(std::string_view id) {
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // The empty check comes first because front() needs a byte; 128 is the first character plus
    // the 127 that may follow.
    if (id.empty() || id.size() > 128 || !alphanumeric(id.front())) return false;
    return std::all_of(id.begin() + 1, id.end(),
                       [&](char c) { return alphanumeric(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

// Passes over the next value; nesting is bounded by the reader.
void skipValue(StrictJSONReader& reader, std::string& scratch) {
    switch (reader.peek()) {
    case Kind::object:
        reader.beginObject();
        while (reader.nextKey())
            skipValue(reader, scratch);
        return;
    case Kind::array:
        reader.beginArray();
        while (reader.nextElement())
            skipValue(reader, scratch);
        return;
    case Kind::string:
        reader.readString(scratch);
        return;
    case Kind::number:
        (void)reader.number();
        return;
    case Kind::boolean:
        (void)reader.boolean();
        return;
    case Kind::null:
        (void)reader.skipNull();
        return;
    }
}

// True (and the text in `out`) for a string value; any other value is passed over.
bool readString(StrictJSONReader& reader, std::string& out) {
    if (reader.peek() == Kind::string) {
        reader.readString(out);
        return true;
    }
    // `out` doubles as scratch here, so its text may change although the answer is false; callers
    // must go by the result, not by the text.
    skipValue(reader, out);
    return false;
}

// A number whose value is whole and within 64 bits (1e3 and 10.0 included); nothing otherwise.
std::optional<std::int64_t> wholeNumber(StrictJSONReader& reader, std::string& scratch) {
    if (reader.peek() != Kind::number) {
        skipValue(reader, scratch);
        return std::nullopt;
    }
    const auto number = reader.number();
    // The integer reading is tried first because a double holds whole numbers exactly only up to
    // 2^53; larger ones could come back changed.
    if (const auto whole = StrictJSONReader::int64(number)) return whole;
    const double value = StrictJSONReader::toDouble(number);
    // 10.5 fails the trunc test. The upper bound is exclusive because 2^63 does not fit in int64
    // while -2^63 does, and casting a double outside the range is undefined behavior.
    if (value != std::trunc(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// The length of the longest prefix that does not end inside a multi-byte scalar.
std::size_t wholeScalarsPrefix(std::string_view bytes) {
    const std::size_t n = bytes.size();
    // Three bytes back are enough, as a cut character has at most three of its four bytes. For 'a'
    // 0xE2 0x80 the lead is found at back = 2, needs 3 bytes, and the answer is 1.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return back < length ? n - back : n;
    }
    // Reached for empty input or a tail of continuation bytes alone; that is either a complete
    // four-byte character or bad text, which the validator tells apart.
    return n;
}

// Goes by the lead byte alone: 0xFF gives 4 as well, and the completed bytes are then left to
// isValidUtf8.
std::size_t scalarLength(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

} // namespace

void NativeAgentMonitorTally::feed(std::string_view bytes) {
    // Runs before any splitting, so bytes of overlong and skipped lines are checked too.
    validate(bytes);
    if (!valid_) return; // the answer is already none
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // A break that began at the end of the last piece.
    while (!pendingBreak_.empty() && i < n) {
        const unsigned char b = at(i);
        const bool nel = pendingBreak_ == "\xC2";
        const bool separatorStart = pendingBreak_ == "\xE2";
        // What completes the break depends on what is held: 0xC2 needs 0x85, 0xE2 0x80 needs 0xA8
        // or 0xA9, and a lone 0xE2 cannot be completed by one byte, only extended by 0x80 below.
        // In the failing case the current byte is not consumed, since it may itself be a break.
        if (nel ? b == 0x85 : separatorStart ? false : (b == 0xA8 || b == 0xA9)) {
            pendingBreak_.clear();
            ++i;
            endLine();
        } else if (separatorStart && b == 0x80) {
            pendingBreak_.push_back(static_cast<char>(b));
            ++i;
        } else {
            append(pendingBreak_); // no break after all: the bytes belong to the line
            pendingBreak_.clear();
        }
    }
    std::size_t start = i;
    while (i < n) {
        const unsigned char b = at(i);
        std::size_t breakLength = 0;
        if (b == '\n' || b == '\v' || b == '\f' || b == '\r') {
            breakLength = 1; // CR LF gives an empty line between, which is dropped
        } else if (b == 0xC2 || b == 0xE2) {
            const std::size_t length = b == 0xC2 ? 2 : 3;
            if (i + length > n) {
                // Cut at the piece's end: keep what may start a break for the next piece.
                if (b == 0xC2 || i + 1 == n || at(i + 1) == 0x80) {
                    // The line so far is saved without the held bytes; they join it later only if
                    // they turn out not to be a break.
                    append(bytes.substr(start, i - start));
                    pendingBreak_.assign(bytes.substr(i));
                    return;
                }
            } else if (b == 0xC2 ? at(i + 1) == 0x85 : at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {
                breakLength = length;
            }
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        const std::string_view piece = bytes.substr(start, i - start);
        // With nothing carried over, the line is parsed straight from the piece without a copy.
        // The overlong_ test matters because append empties line_ when a line grows too long, so
        // an empty line_ alone does not mean a fresh line.
        if (line_.empty() && !overlong_) {
            if (!piece.empty() && piece.size() <= maximumLineBytes) take(piece); // whole within this piece
        } else {
            append(piece);
            endLine();
        }
        i += breakLength;
        start = i;
    }
    append(bytes.substr(start));
}

std::vector<NativeAgentHealthReport> NativeAgentMonitorTally::finish() {
    if (valid_) {
        // The log may end without a break, so held bytes and the open line are closed here as if
        // one followed.
        append(pendingBreak_);
        pendingBreak_.clear();
        endLine();
    }
    // A character still waiting for bytes means the text ended inside it, which makes the whole
    // text invalid.
    if (!valid_ || !pendingScalar_.empty()) return {};
    std::vector<NativeAgentHealthReport> reports;
    reports.reserve(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
        reports.push_back(report(order_[i], counts_[i]));
    return reports;
}

void NativeAgentMonitorTally::append(std::string_view bytes) {
    if (overlong_ || bytes.empty()) return;
    if (line_.size() + bytes.size() > maximumLineBytes) {
        // The flag stays set until endLine, so the rest of the line is dropped without being
        // stored. A line of exactly maximumLineBytes is still kept.
        overlong_ = true;
        line_.clear();
        return;
    }
    line_.append(bytes);
}

void NativeAgentMonitorTally::endLine() {
    if (!overlong_ && !line_.empty()) take(line_);
    line_.clear();
    overlong_ = false;
}

void NativeAgentMonitorTally::validate(std::string_view bytes) {
    if (!valid_) return;
    if (!pendingScalar_.empty()) {
        const std::size_t length = scalarLength(static_cast<unsigned char>(pendingScalar_.front()));
        // Takes no more than the character lacks: with 0xE2 held and a one-byte piece, one of the
        // two missing bytes is added and the check waits for the next call.
        const std::size_t missing = std::min(length - pendingScalar_.size(), bytes.size());
        pendingScalar_.append(bytes.substr(0, missing));
        bytes.remove_prefix(missing);
        if (pendingScalar_.size() < length) return; // still cut
        valid_ = unicode::isValidUtf8(pendingScalar_);
        pendingScalar_.clear();
        if (!valid_) return;
    }
    const std::size_t whole = wholeScalarsPrefix(bytes);
    valid_ = unicode::isValidUtf8(bytes.substr(0, whole));
    pendingScalar_.assign(bytes.substr(whole));
}

void NativeAgentMonitorTally::take(std::string_view line) {
    bool agentSeen = false;
    bool eventSeen = false;
    std::optional<std::int64_t> duration;
    try {
        StrictJSONReader reader(line, NativeJSONSetting::maximumDepth);
        if (reader.peek() != Kind::object) return;
        reader.beginObject();
        // A later duplicate replaces the earlier result even when it is unusable: "duration_ms" of
        // 5 and then "x" leaves no duration.
        while (const auto key = reader.nextKey()) {
            if (*key == "agent_id") {
                agentSeen = readString(reader, agentScratch_);
            } else if (*key == "event") {
                eventSeen = readString(reader, eventScratch_);
            } else if (*key == "duration_ms") {
                duration = wholeNumber(reader, scratch_);
            } else {
                skipValue(reader, scratch_);
            }
        }
        // Counting starts after this call, so a line the reader rejects at any point, even at its
        // end, changes no count.
        reader.finish();
    } catch (const Error<StrictJSONReaderError>&) {
        return; // not one JSON object: skipped
    }
    if (!agentSeen || !isAgentID(agentScratch_) || !eventSeen) return;
    std::int64_t Counts::*field = nullptr;
    if (eventScratch_ == "dispatched")
        field = &Counts::dispatched;
    else if (eventScratch_ == "succeeded")
        field = &Counts::succeeded;
    else if (eventScratch_ == "failed")
        field = &Counts::failed;
    else if (eventScratch_ == "timeout")
        field = &Counts::timedOut;
    else if (eventScratch_ == "empty_output")
        field = &Counts::emptyOutput;
    else
        return;
    auto found = index_.find(agentScratch_);
    if (found == index_.end()) {
        // The stored number is the agent's position in both order_ and counts_, so the two must
        // grow together. It is taken before counts_ grows, and the reference below after, because
        // growth can move the elements.
        found = index_.emplace(agentScratch_, counts_.size()).first;
        order_.push_back(agentScratch_);
        counts_.emplace_back();
    }
    Counts& counts = counts_[found->second];
    ++(counts.*field);
    // A duration is added whichever of the five events the line reports.
    if (duration && *duration > 0) {
        counts.durationSum += *duration;
        ++counts.durationCount;
    }
}

NativeAgentHealthReport NativeAgentMonitorTally::report(const std::string& agentID, const Counts& counts) {
    double average = 0;
    if (counts.durationCount > 0) {
        // sum / count to one decimal, ties to even, from the exact quotient.
        const Wide scaled = counts.durationSum * 10;
        const Wide count = counts.durationCount;
        Wide tenths = scaled / count;
        const Wide twice = (scaled % count) * 2;
        // A sum of 5 over 4 gives 12 tenths with remainder 2, a tie, and 12 is even, so 1.2; a sum
        // of 15 over 4 gives 37, which is odd, so 3.8.
        if (twice > count || (twice == count && tenths % 2 != 0)) ++tenths;
        average = static_cast<double>(tenths) / 10.0;
    }
    // Failures and time-outs per dispatch to three decimals, ties away from zero.
    const Wide errors = static_cast<Wide>(counts.failed) + counts.timedOut;
    // At least 1, to avoid dividing by zero; two failures without a dispatch give a rate of 2.0,
    // so the rate can exceed 1.
    const Wide dispatches = std::max<std::int64_t>(counts.dispatched, 1);
    Wide thousandths = errors * 1000 / dispatches;
    // 1 error in 16 dispatches is 62 with remainder 8, a tie, so it becomes 63 and the rate 0.063.
    if ((errors * 1000 % dispatches) * 2 >= dispatches) ++thousandths;
    const double errorRate = static_cast<double>(thousandths) / 1000.0;

    std::string status;
    // The order decides: an agent without dispatches is unobserved whatever its errors, and one
    // failure in a single dispatch is already degraded. The limit is tested on the rounded rate,
    // so 799 errors in 2000 dispatches, 399.5 rounded to 400, count as degraded.
    if (counts.dispatched == 0)
        status = "unobserved";
    else if (thousandths >= 400)
        status = "degraded";
    else if (counts.dispatched >= 5 &&
             static_cast<Wide>(counts.succeeded) * 5 >= static_cast<Wide>(counts.dispatched) * 4) {
        // Four successes in five dispatches are just enough, as 4 * 5 equals 5 * 4; the
        // whole-number comparison avoids rounding.
        status = "healthy";
    } else
        status = "adaptive";
    return NativeAgentHealthReport(agentID, counts.dispatched, counts.succeeded, counts.failed, counts.timedOut,
                                   counts.emptyOutput, average, errorRate, std::move(status));
}

} // namespace tavrix
