// The TOML reader answers any bytes with a document or its own typed error, and a document it
// returns keeps each table's keys distinct and its nesting within the bound.
#include "runtime/codex/TOMLDocument.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void check(const tavrix::TOMLValue& value, std::size_t depth) {
    if (depth > tavrix::TOMLDocument::maximumDepth + 1) std::abort();
    if (value.kind == tavrix::TOMLValue::Kind::table) {
        if (value.keys.size() != value.items.size()) std::abort();
        auto keys = value.keys;
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) std::abort();
    } else if (value.kind != tavrix::TOMLValue::Kind::array && !value.items.empty()) {
        std::abort();
    }
    for (const auto& item : value.items)
        check(item, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        check(tavrix::TOMLDocument::parse(text), 0);
    } catch (const tavrix::Error<tavrix::TOMLDocumentError>&) {
    }
    return 0;
}
