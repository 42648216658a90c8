#pragma once
// The canonical form of action agreement records: the bytes every digest is taken over, the
// "sha256:" digest, and the normalisation every stored text goes through.
//
// Encoding: the platform JSON writer's compact sorted form with "/" unescaped: no blanks, object
// keys in Unicode scalar order (UTF-8 byte order), strings with \" \\ \b \t \n \f \r and other
// scalars below U+0020 as \u00xx (lower-case hex), everything else (U+007F, non-ASCII) raw,
// integers in decimal. A digest is "sha256:" and 64 lower-case hexadecimal digits of SHA-256
// over those bytes (71 characters).
//
// Text normalisation: NFC, then leading and trailing white space removed (Python's strip set:
// U+0009-U+000D, U+001C-U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000; zero-width characters are not white space), then 1 to 16,384 scalars,
// none below U+0020 and no U+007F; an identifier must also match
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$". Nothing is shortened to fit: a text that does not pass
// is refused with invalidInput(field). Normalising twice gives the same text.
//
// Stateless; the identifier pattern is compiled once per process.

#include "runtime/agreement/NativeActionAgreementJSON.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeActionAgreementCanonical {

inline constexpr std::size_t maximumScalars = 16'384;
inline constexpr std::string_view identifierPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$";

// The normalised text; invalidInput(field) when it cannot be one (invalid UTF-8 included).
[[nodiscard]] std::string normalizedText(std::string_view text, const std::string& field, bool identifier);
// The same without an error: nothing when the text is refused.
[[nodiscard]] std::optional<std::string> normalized(std::string_view text, bool identifier);
// True when the text is already in its normal form (normalising it gives the same bytes).
[[nodiscard]] bool isNormal(std::string_view text, bool identifier);

// "sha256:" + 64 lower-case hexadecimal digits over the canonical encoding.
[[nodiscard]] std::string digest(const NativeActionAgreementJSON& value);
// The same for a document that keeps to the value model's cases (the store's member maps).
// A value nested past the writer's bound gives corruptRecord("JSON").
[[nodiscard]] std::string digest(const nlohmann::json& value);
// The canonical bytes (no trailing line feed).
[[nodiscard]] std::string encoded(const nlohmann::json& value);
// The canonical bytes of `object` with its member `key` left out, without copying the object.
[[nodiscard]] std::string encodedWithout(const nlohmann::json& object, std::string_view key);
// Sets the member `key` of `object` to the text `valueOf` gives for the canonical bytes of the
// object without that member (a seal over the rest), and returns the canonical bytes of the
// object with it: one encoding serves both. A member named in `known` is taken as already
// encoded to the bytes given there.
[[nodiscard]] std::string encodedSettingText(nlohmann::json& object, std::string_view key,
                                             const std::function<std::string(std::string_view)>& valueOf,
                                             const std::map<std::string, std::string, std::less<>>& known = {});
// "sha256:" + hex of SHA-256 over bytes already encoded.
[[nodiscard]] std::string digestOfEncoded(std::string_view bytes);
// The digest of `object` with its member `key` left out (event and record hashes).
[[nodiscard]] std::string digestWithout(const nlohmann::json& object, std::string_view key);

} // namespace tavrix::NativeActionAgreementCanonical
