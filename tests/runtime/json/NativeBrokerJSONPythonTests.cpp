// The broker canonical form is byte-for-byte Python's
//   json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// over many generated values. Values reach Python in a neutral transport (strings as
// hex UTF-8, floats as hex bit patterns, integers as decimal) so that neither side's
// escaping or number text decides what the other one sees.
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestSandbox.hpp"

#include <bit>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <sstream>

namespace tavrix {
namespace {

namespace B = NativeBrokerJSON;
using B::Value;

// Compares the broker's canonical writer with Python on generated values. Generator builds the
// values, transport() writes each as one line of tagged arrays, and this script rebuilds them and
// prints one json.dumps line per value in the same order. The test then pairs lines with values by
// position, so both sides must keep one line per value; json.dumps escapes newlines inside
// strings, which keeps that true. Objects are also parsed back from Python's line and written
// again.
constexpr const char* pythonScript = R"PY(import json, struct, sys
def dec(t):
    k = t[0]
    if k == "o": return {bytes.fromhex(a).decode("utf-8"): dec(b) for a, b in t[1]}
    if k == "a": return [dec(x) for x in t[1]]
    if k == "s": return bytes.fromhex(t[1]).decode("utf-8")
    if k == "i": return int(t[1])
    if k == "f": return struct.unpack(">d", bytes.fromhex(t[1]))[0]
    if k == "t": return True
    if k == "F": return False
    return None
out = sys.stdout.buffer
with open(sys.argv[1], encoding="ascii") as lines:
    for line in lines:
        v = dec(json.loads(line))
        out.write(json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8") + b"\n")
)PY";

// Draws all its choices from one seeded engine, so adding, removing or reordering a draw changes
// the values that follow it.
class Generator {
  public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    // From depth 5 on, only picks 0 to 5 remain, which are all scalars. Containers pass depth + 1
    // to their children, so the recursion ends.
    Value value(int depth) {
        const int pick = below(depth >= 5 ? 6 : 8);
        switch (pick) {
        case 0:
            return Value(nullptr);
        case 1:
            return Value(below(2) == 0);
        case 2:
            return Value(static_cast<long long>(integer()));
        case 3:
            return Value(real());
        case 4:
        case 5:
            return Value(text(12));
        case 6:
            return object(depth);
        default: {
            Value::Array elements;
            const int count = below(6);
            for (int k = 0; k < count; ++k)
                elements.push_back(value(depth + 1));
            return Value(std::move(elements));
        }
        }
    }

    Value object(int depth) {
        std::vector<Value::Member> members;
        std::set<std::string> keys;
        const int count = below(7);
        for (int k = 0; k < count; ++k) {
            std::string key = text(5);
            // A Python dict keeps one entry per key, so a repeated key would make the two sides
            // hold different values. Short keys, the empty one included, do repeat, and an object
            // may then have fewer members than count.
            if (!keys.insert(key).second) continue;
            members.emplace_back(std::move(key), value(depth + 1));
        }
        // Members are handed over in the order drawn, so sorting the keys is left to the code
        // under test.
        return Value::object(std::move(members));
    }

  private:
    // Gives 0 to bound - 1. The bound must be positive, as zero would divide by zero.
    int below(int bound) { return static_cast<int>(random_() % static_cast<std::uint64_t>(bound)); }

    std::int64_t integer() {
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a path through floating
        // point would show as a changed last digit.
        static constexpr std::int64_t fixed[] = {0,
                                                 1,
                                                 -1,
                                                 std::numeric_limits<std::int64_t>::max(),
                                                 std::numeric_limits<std::int64_t>::min(),
                                                 9007199254740993LL,
                                                 -9007199254740993LL,
                                                 1000000};
        switch (below(4)) {
        case 0:
            return fixed[below(8)];
        case 1:
            return below(2001) - 1000;
        default:
            // The shift of 0 to 63 bits spreads the results over all magnitudes; a shift of 63
            // leaves only 0 or -1.
            return static_cast<std::int64_t>(random_()) >> below(64);
        }
    }

    double real() {
        // Several values sit where Python's float text changes form: 0.0001 and 9999999999999998.0
        // are written in plain decimals, 1e-05 and 1e16 with an exponent. Others are the limits of
        // the double range and the negative zero, whose sign must survive.
        static constexpr double fixed[] = {0.0,
                                           -0.0,
                                           0.1,
                                           1e-05,
                                           0.0001,
                                           1e16,
                                           1e15,
                                           9999999999999998.0,
                                           1234567890123456.0,
                                           5e-324,
                                           2.2250738585072014e-308,
                                           1.7976931348623157e308,
                                           100.0,
                                           -1.5,
                                           0.3,
                                           1e22,
                                           123456789.125};
        switch (below(4)) {
        case 0:
            return fixed[below(static_cast<int>(std::size(fixed)))];
        case 1: {
            // Arbitrary finite bit patterns: subnormals, huge and tiny exponents.
            double d = std::bit_cast<double>(random_());
            // Infinities and NaN are drawn again because JSON has no number for them.
            while (!std::isfinite(d))
                d = std::bit_cast<double>(random_());
            return d;
        }
        case 2:
            // A whole number from -524288 to 524287 times a power of two from 2^-80 to 2^39.
            return std::ldexp(static_cast<double>(below(1 << 20)) - (1 << 19), below(120) - 80);
        default:
            return static_cast<double>(below(2000000) - 1000000) / std::pow(10.0, below(12));
        }
    }

    std::string text(int maxScalars) {
        // Holds characters that writers may treat differently: the quote and backslash, DEL, the
        // line separators and the byte order mark. U+FFFF beside U+1F600 tests key order, since
        // Python sorts by code point while UTF-16 units would put the surrogate pair first. No
        // lone surrogate is listed, so the text can be encoded as UTF-8.
        static const std::u32string alphabet =
            U"abcAZ09 _-.:/\"\\\x7F\x80\xE9\xFF\u0100\u2028\u2029\uFEFF\uFFFF\uD55C\uAE00\U0001F600\U0010FFFF";
        std::string out;
        const int count = below(maxScalars + 1);
        for (int k = 0; k < count; ++k) {
            const int pick = below(10);
            char32_t scalar = 0;
            if (pick == 0)
                scalar = static_cast<char32_t>(below(0x20)); // every control character
            else
                scalar = alphabet[static_cast<std::size_t>(below(static_cast<int>(alphabet.size())))];
            out += unicode::encode(scalar);
        }
        return out;
    }

    std::mt19937_64 random_;
};

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Without the cast, a byte such as 0xC3 could be negative where char is signed and would
        // index outside digits.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// The neutral transport form (ASCII only, no escaping needed).
void transport(std::string& out, const Value& value) {
    // Each value becomes an array led by its tag; an object with a = 1 gives
    // ["o",[["61",["i","1"]]]].
    switch (value.kind()) {
    case Value::Kind::object:
        out += "[\"o\",[";
        for (std::size_t k = 0; k < value.objectMembers()->size(); ++k) {
            const auto& [key, member] = (*value.objectMembers())[k];
            if (k > 0) out += ",";
            out += "[\"" + hex(key) + "\",";
            transport(out, member);
            out += "]";
        }
        out += "]]";
        return;
    case Value::Kind::array:
        out += "[\"a\",[";
        for (std::size_t k = 0; k < value.array()->size(); ++k) {
            if (k > 0) out += ",";
            transport(out, (*value.array())[k]);
        }
        out += "]]";
        return;
    case Value::Kind::string:
        out += "[\"s\",\"" + hex(*value.string()) + "\"]";
        return;
    case Value::Kind::integer:
        out += "[\"i\",\"" + std::to_string(*value.integer()) + "\"]";
        return;
    case Value::Kind::real: {
        const auto bits = std::bit_cast<std::uint64_t>(*value.real());
        std::string big;
        // The highest byte goes first to match the script's big-endian ">d"; 1.0 gives
        // 3ff0000000000000.
        for (int shift = 56; shift >= 0; shift -= 8)
            big.push_back(static_cast<char>((bits >> shift) & 0xFF));
        out += "[\"f\",\"" + hex(big) + "\"]";
        return;
    }
    case Value::Kind::boolean:
        out += *value.boolean() ? "[\"t\"]" : "[\"F\"]";
        return;
    case Value::Kind::null:
        // The script has no branch for this tag and falls through to its final return None.
        out += "[\"n\"]";
        return;
    }
}

class NativeBrokerJSONPython : public test::SandboxTest {};

// Thousands of generated values: our canonical bytes equal Python's, and parsing Python's
// bytes back gives a value that means the same and writes the same bytes.
TEST_F(NativeBrokerJSONPython, CanonicalEqualsPythonJsonDumps) {
    ASSERT_TRUE(test::isOnPath("python3")) << "python3 is not on PATH (./dev test installs it)";
    Generator generator(0x7A4B1C2D3E4F5061ULL);
    std::vector<Value> values;
    for (int k = 0; k < 4000; ++k)
        values.push_back(k % 2 == 0 ? generator.object(0) : generator.value(0));

    const auto script = sandbox.work() / "dumps.py";
    const auto input = sandbox.work() / "values.txt";
    const auto output = sandbox.work() / "python.txt";
    test::writeFile(script, pythonScript);
    std::string lines;
    for (const auto& value : values) {
        transport(lines, value);
        lines.push_back('\n');
    }
    test::writeFile(input, lines);
    // With -I Python ignores its environment variables and the user's site packages, and with -B
    // it writes no bytecode files.
    ASSERT_EQ(test::runToCompletion({"python3", "-I", "-B", script.string(), input.string()}, output), 0);

    std::istringstream python(test::readFile(output));
    std::string expected;
    int mismatches = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        ASSERT_TRUE(std::getline(python, expected)) << "python wrote fewer lines than values";
        const std::string ours = B::canonicalText(values[k]);
        // Every mismatch is counted, but only the first five are printed; the check after the loop
        // fails on the total.
        if (ours != expected && ++mismatches <= 5) {
            ADD_FAILURE() << "value " << k << "\n ours:   " << ours << "\n python: " << expected;
        }
        if (values[k].kind() == Value::Kind::object) {
            const Value back = B::parse(toBytes(expected));
            EXPECT_TRUE(back == values[k]) << "value " << k;
            EXPECT_EQ(B::canonicalText(back), expected) << "value " << k;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace tavrix
