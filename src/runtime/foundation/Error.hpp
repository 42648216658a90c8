#pragma once
// The one typed error of the runtime. Each component declares its cases with
// TAVRIX_ERROR_CASES(Enum, a, b, c), which also defines caseName(Enum), and throws
// Error<Enum>{Enum::a} (optionally with a fixed, user-facing message).
// what() is the message when there is one, else the case name; never a secret or an errno number.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

namespace detail {
// Splits the stringised case list "a, b, c" once into names.
std::vector<std::string> splitCaseNames(std::string_view list);
} // namespace detail

template <class E>
class Error : public std::exception {
public:
    explicit Error(E code) : code_(code), what_(caseName(code)) {}
    Error(E code, std::string message) : code_(code), message_(std::move(message)) {
        what_ = message_.empty() ? std::string(caseName(code)) : message_;
    }

    [[nodiscard]] E code() const noexcept { return code_; }
    [[nodiscard]] std::string_view caseName() const { return caseName(code_); }
    // The fixed message, or empty where the case carries none.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

private:
    // Found by argument-dependent lookup next to the enum.
    static std::string_view caseName(E code) { return tavrixCaseName(code); }

    E code_;
    std::string message_;
    std::string what_;
};

template <class E>
[[noreturn]] void fail(E code) {
    throw Error<E>(code);
}

template <class E>
[[noreturn]] void fail(E code, std::string message) {
    throw Error<E>(code, std::move(message));
}

} // namespace tavrix

// Declares `enum class Enum { cases... }` and `std::string_view tavrixCaseName(Enum)`
// in the current namespace. Cases take their default values 0, 1, 2 ... in order.
#define TAVRIX_ERROR_CASES(Enum, ...)                                                       \
    enum class Enum { __VA_ARGS__ };                                                        \
    inline std::string_view tavrixCaseName(Enum value) {                                    \
        static const std::vector<std::string> names = ::tavrix::detail::splitCaseNames(#__VA_ARGS__); \
        const auto index = static_cast<std::size_t>(value);                                 \
        return index < names.size() ? std::string_view(names[index]) : std::string_view("unknown"); \
    }
