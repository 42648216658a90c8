#pragma once
// The one typed error of the runtime. Each component declares its cases with
// TAVRIX_ERROR_CASES(Enum, a, b, c), which also defines caseName(Enum) and the component's name
// (the enum's), and throws Error<Enum>{Enum::a} (optionally with a fixed, user-facing message).
// what() is the message when there is one, else the case name; never a secret or an errno number.
// Every Error<E> is a TypedError: an edge that catches errors of any component (a view model, a
// log line, main) still has the component, the case name and, where a system call failed, its
// errno, without knowing the enum.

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

// The part of a typed error that does not depend on its enum. The names are views of static text
// (the component's declaration), so they outlive the error.
class TypedError : public std::exception {
  public:
    // The name of the component's enum as declared, without its namespace ("FailureCase").
    [[nodiscard]] std::string_view component() const noexcept { return component_; }
    [[nodiscard]] std::string_view caseName() const noexcept { return caseName_; }
    // The errno of the system call that failed, 0 where none did or none was recorded.
    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }
    // The fixed message, or empty where the case carries none.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

  protected:
    TypedError(std::string_view component, std::string_view caseName, std::string message, int errorNumber)
        : component_(component), caseName_(caseName), message_(std::move(message)),
          what_(message_.empty() ? std::string(caseName) : message_), errorNumber_(errorNumber) {}

  private:
    std::string_view component_;
    std::string_view caseName_;
    std::string message_;
    std::string what_;
    int errorNumber_ = 0;
};

template <class E>
class Error : public TypedError {
  public:
    explicit Error(E code) : TypedError(componentName(code), caseName(code), {}, 0), code_(code) {}
    Error(E code, std::string message)
        : TypedError(componentName(code), caseName(code), std::move(message), 0), code_(code) {}
    // With the errno of the system call that failed (kept out of what()).
    Error(E code, std::string message, int errorNumber)
        : TypedError(componentName(code), caseName(code), std::move(message), errorNumber), code_(code) {}

    [[nodiscard]] E code() const noexcept { return code_; }
    using TypedError::caseName;

  private:
    // Found by argument-dependent lookup next to the enum.
    static std::string_view caseName(E code) { return tavrixCaseName(code); }
    static std::string_view componentName(E code) { return tavrixComponentName(code); }

    E code_;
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

// Declares `enum class Enum { cases... }`, `std::string_view tavrixCaseName(Enum)` and
// `tavrixComponentName(Enum)` (the enum's name) in the current namespace. Cases take their
// default values 0, 1, 2 ... in order.
#define TAVRIX_ERROR_CASES(Enum, ...)                                                                                  \
    enum class Enum { __VA_ARGS__ };                                                                                   \
    inline constexpr std::string_view tavrixComponentName(Enum) { return #Enum; }                                      \
    inline std::string_view tavrixCaseName(Enum value) {                                                               \
        /* never destroyed: an error made by a worker while the process exits still has its name */                    \
        static const auto& names = *new std::vector<std::string>(::tavrix::detail::splitCaseNames(#__VA_ARGS__));      \
        const auto index = static_cast<std::size_t>(value);                                                            \
        return index < names.size() ? std::string_view(names[index]) : std::string_view("unknown");                    \
    }
