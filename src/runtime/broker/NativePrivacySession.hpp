#pragma once
// Swaps sensitive pieces of one outgoing exchange for opaque tokens and puts them back
// into the reply. protect() replaces every occurrence of a protected value, every e-mail
// address and every Korean telephone number by "[[TAVRIX_<namespace>_<32 hex>]]" (one
// token per distinct piece, one namespace per session); restore() turns this session's
// tokens back into the pieces; close() forgets them.
//
// A session is short-lived and bounded: it is open for `lifetimeSeconds` from creation on
// its time source (default: the monotonic system uptime) and lets at most `maxChars`
// UTF-16 code units pass in and out in total. Text is taken in Unicode NFC; positions are
// UTF-16 offsets. Any error but sessionClosed closes the session and drops its maps, so a
// reply that could not be restored can never be restored later. "tavrix_" in any letter
// case is reserved for tokens: protect() refuses text that holds it.
//
// Not thread-safe: one caller per session. The patterns are compiled once per process.

#include "runtime/broker/NativePrivacyPolicyStore.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrix {

class NativePrivacySession {
  public:
    using TimeSource = std::function<double()>;

    // Seconds of monotonic time since start-up (CLOCK_MONOTONIC), the default time source.
    [[nodiscard]] static double systemUptime();

    // Throws invalidSettings for values that break the privacy settings' rules, a budget
    // outside 1 to 1,000,000, a lifetime that is not finite and positive, or a clock
    // reading that is not finite.
    NativePrivacySession(const std::vector<std::string>& protectedValues, std::int64_t maxChars, double lifetimeSeconds,
                         TimeSource clock = systemUptime);
    ~NativePrivacySession();
    NativePrivacySession(const NativePrivacySession&) = delete;
    NativePrivacySession& operator=(const NativePrivacySession&) = delete;

    // The NFC form of `text` with its sensitive pieces replaced by tokens.
    // sessionClosed, textLimitExceeded or reservedToken.
    [[nodiscard]] std::string protect(const std::string& text);
    // The NFC form of `text` with this session's tokens replaced by their pieces.
    // sessionClosed, textLimitExceeded, malformedToken or unknownToken.
    [[nodiscard]] std::string restore(const std::string& text);
    // Forgets every piece and token; later calls give sessionClosed. Never fails.
    void close() noexcept;

    // UTF-16 code units taken in and given out so far.
    [[nodiscard]] std::int64_t usedChars() const noexcept { return usedChars_; }
    [[nodiscard]] bool closed() const noexcept { return closed_; }
    [[nodiscard]] const std::map<std::u16string, std::u16string>& valueToToken() const noexcept {
        return valueToToken_;
    }
    [[nodiscard]] const std::map<std::u16string, std::u16string>& tokenToValue() const noexcept {
        return tokenToValue_;
    }

  private:
    void ensureOpen();
    std::u16string accept(const std::string& text);
    std::string finish(const std::u16string& result);
    [[noreturn]] void closeAndFail(NativePrivacyPolicyError error);
    const std::u16string& token(const std::u16string& piece);

    std::vector<std::u16string> protectedValues_;
    std::int64_t maxChars_;
    std::string namespace_;
    double createdAt_ = 0;
    double lifetimeSeconds_;
    TimeSource clock_;
    std::int64_t usedChars_ = 0;
    std::map<std::u16string, std::u16string> valueToToken_;
    std::map<std::u16string, std::u16string> tokenToValue_;
    bool closed_ = false;
};

} // namespace tavrix
