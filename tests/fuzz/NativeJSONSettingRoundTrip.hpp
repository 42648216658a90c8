#pragma once
// The round-trip property of the settings editor, shared by the seed-corpus replay test and
// the libFuzzer target: for any text the strict reader accepts, replacing a value reachable
// through object keys by itself
//   - leaves a string or an array of strings byte for byte unchanged, and
//   - for any other value gives a strict text that reads back as the same document,
// reading a string value through a key path gives that string, and a new top-level key
// inserted into the text reads back beside the rest of the document.
// An accepted text holds no NUL byte (a reader that stops at one would leave what follows
// unchecked). Texts the reader refuses must be refused with the typed error, never a crash.

#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::fuzz {

// Empty when the property holds; otherwise what broke. `maximumPaths` bounds the work per text.
inline std::string checkSelfReplacement(ByteView text, std::size_t maximumPaths = 64) {
    using nlohmann::json;
    try {
        NativeJSONSetting::validateObject(text);
    } catch (const Error<NativeJSONSettingError>&) {
        return {};
    }
    if (std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end()) {
        return "a text holding a NUL byte was accepted";
    }
    const json document = json::parse(text.begin(), text.end());

    const std::string freshKey = "tavrix fuzz key";
    if (!document.contains(freshKey)) {
        json expected = document;
        expected[freshKey] = json::array({"a/b", 1});
        try {
            const Bytes inserted = NativeJSONSetting::replacingJSONValue(text, {freshKey}, expected[freshKey]);
            if (json::parse(inserted.begin(), inserted.end()) != expected) {
                return "inserting a new key changed the rest of the document";
            }
            NativeJSONSetting::validateObject(inserted);
        } catch (const std::exception& error) {
            return std::string("inserting a new key failed: ") + error.what();
        }
    }

    std::vector<std::pair<NativeJSONSetting::KeyPath, const json*>> pending{{{}, &document}};
    std::size_t checked = 0;
    while (!pending.empty() && checked < maximumPaths) {
        auto [path, node] = std::move(pending.back());
        pending.pop_back();
        if (!path.empty()) {
            ++checked;
            const std::string where =
                "path of " + std::to_string(path.size()) + " keys ending in '" + path.back() + "'";
            Bytes replaced;
            try {
                replaced = NativeJSONSetting::replacingJSONValue(text, path, *node);
            } catch (const std::exception& error) {
                return where + ": replacing with itself threw: " + error.what();
            }
            const bool stringArray =
                node->is_array() &&
                std::all_of(node->begin(), node->end(), [](const json& element) { return element.is_string(); });
            if (node->is_string() || stringArray) {
                if (!std::equal(replaced.begin(), replaced.end(), text.begin(), text.end())) {
                    return where + ": an equal string value changed the text";
                }
            } else {
                try {
                    NativeJSONSetting::validateObject(replaced);
                } catch (const std::exception& error) {
                    return where + ": the edited text is not strict: " + error.what();
                }
                if (json::parse(replaced.begin(), replaced.end()) != document) {
                    return where + ": the edited text reads as another document";
                }
            }
            if (node->is_string()) {
                const auto read = NativeJSONSetting::string(text, path);
                if (!read || *read != node->get_ref<const std::string&>()) {
                    return where + ": reading the string gave another value";
                }
            }
        }
        if (node->is_object()) {
            for (const auto& [key, member] : node->get_ref<const json::object_t&>()) {
                auto childPath = path;
                childPath.push_back(key);
                pending.emplace_back(std::move(childPath), &member);
            }
        }
    }
    return {};
}

} // namespace tavrix::fuzz
