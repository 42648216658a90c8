#pragma once
// What a piece of work handed back: its value, or the exception it threw. GuiWorker's
// runCatching answers with one.

#include <exception>
#include <optional>

namespace tavrix {

// What a worker's call came back with: its value, or the exception it threw (then `value` is
// empty). Work that returns nothing has a std::monostate value.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    [[nodiscard]] bool ok() const noexcept { return error == nullptr; }
};

} // namespace tavrix
