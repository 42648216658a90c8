#pragma once
// A value the page that places a view owns: the view reads it through `read` and changes it
// through `write`; a view holding bindings reads them again in its refresh().

#include <functional>

namespace tavrix {

template <class T>
struct StudioBinding {
    std::function<T()> read;
    std::function<void(const T&)> write;

    [[nodiscard]] T get() const { return read ? read() : T{}; }
    void set(const T& value) const {
        if (write) write(value);
    }
};

} // namespace tavrix
