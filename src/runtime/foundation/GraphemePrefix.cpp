#include "runtime/foundation/GraphemePrefix.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <utf8proc.h>

namespace tavrix::unicode {

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const auto scalars = decode(text);
    if (!scalars || scalars->empty()) return std::string(text);
    if (count == 0) return {};
    std::size_t clusters = 1;
    std::size_t end = scalars->size();
    utf8proc_int32_t state = 0;
    for (std::size_t i = 1; i < scalars->size(); ++i) {
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>((*scalars)[i - 1]),
                                             static_cast<utf8proc_int32_t>((*scalars)[i]), &state)) {
            if (clusters == count) {
                end = i;
                break;
            }
            ++clusters;
        }
    }
    return encode(std::u32string_view(*scalars).substr(0, end));
}

} // namespace tavrix::unicode
