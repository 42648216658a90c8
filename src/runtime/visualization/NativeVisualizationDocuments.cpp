/*
 * Turns the visualization records into JSON, reads widget packets and receipt ledger lines back,
 * and applies the rules a stored widget must meet. Outbound, toJSON builds an ordered object and
 * canonical re-sorts it, so field order serves readers while digests depend on sorted keys.
 * Inbound, ObjectDecoder pulls one object from a strict reader and turns each of that reader's
 * errors into corruptRecord. Decoding checks shape only: whether a widget's id, title, mode and
 * code agree is decided afterwards by isValidDecoded, or by isValid for a widget that was not
 * decoded. No state is shared between calls.
 */
#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>

namespace tavrix {

namespace {

using OJ = nlohmann::ordered_json;
using VisualizationDocumentsFailure = NativeVisualizationError;

// Only absence drops the key: an optional holding an empty string, an empty list or false is still
// written.
template <class T>
void putOptional(OJ& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

// A pull decoder of one flat object: each known key is read once with its type checked; unknown
// members are skipped (their nesting still bounded by the reader). Any departure is corruptRecord.
class ObjectDecoder {
  public:
    // The reader refuses bytes that are not UTF-8 as soon as it is made.
    explicit ObjectDecoder(std::string_view text) try : reader_(text, NativeVisualizationJSON::maximumDepth) {
    } catch (const Error<StrictJSONReaderError>&) {
        // The reader is built in the initializer list, which a try inside the body could not
        // cover; hence the try around the whole constructor.
        fail(VisualizationDocumentsFailure::corruptRecord);
    }

    // Calls `member(key)` for each key; it returns false for keys it does not know.
    template <class Member>
    void read(Member&& member) {
        // Covers the member callbacks too, so a reader error raised in text, flag or texts is
        // converted here as well. The corruptRecord thrown by fail has another error type and
        // passes this catch unchanged.
        try {
            if (reader_.peek() != StrictJSONReader::Kind::object) fail(VisualizationDocumentsFailure::corruptRecord);
            reader_.beginObject();
            while (const auto key = reader_.nextKey()) {
                // Copied before the value is read, as the name is still needed for the duplicate
                // check once the reader has moved on.
                const std::string name(*key);
                // A callback returning true must have consumed the value itself; one returning
                // false must have left it unread, since it is consumed here to bring the reader to
                // the next key.
                if (!member(name)) {
                    (void)reader_.value();
                    continue;
                }
                // Runs after the value was read, so a repeated key has already overwritten its
                // field; the failure is what keeps that second value from being used. Unknown keys
                // never reach this check or seen_.
                if (std::find(seen_.begin(), seen_.end(), name) != seen_.end())
                    fail(VisualizationDocumentsFailure::corruptRecord);
                seen_.push_back(name);
            }
            reader_.finish();
        } catch (const Error<StrictJSONReaderError>&) {
            fail(VisualizationDocumentsFailure::corruptRecord);
        }
    }

    // The kind is tested before reading, so a number or null where text belongs is refused, not
    // converted.
    void text(std::string& out) {
        if (reader_.peek() != StrictJSONReader::Kind::string) fail(VisualizationDocumentsFailure::corruptRecord);
        reader_.readString(out);
    }
    // A null is refused like any other non-string: an absent value must be a missing key, which is
    // how putOptional writes it.
    void text(std::optional<std::string>& out) { text(out.emplace()); }
    void flag(bool& out) {
        if (reader_.peek() != StrictJSONReader::Kind::boolean) fail(VisualizationDocumentsFailure::corruptRecord);
        out = reader_.boolean();
    }
    // An empty array gives an engaged, empty list, which stays distinct from a missing key.
    // Elements go through text, so a nested array or a number among them is corruptRecord.
    void texts(std::optional<std::vector<std::string>>& out) {
        if (reader_.peek() != StrictJSONReader::Kind::array) fail(VisualizationDocumentsFailure::corruptRecord);
        auto& list = out.emplace();
        reader_.beginArray();
        while (reader_.nextElement())
            text(list.emplace_back());
    }
    // Every required key was present.
    void require(std::initializer_list<const char*> keys) const {
        // Has meaning only after read, which fills seen_. Presence is all that is tested; an empty
        // string counts as present.
        for (const char* key : keys) {
            if (std::find(seen_.begin(), seen_.end(), key) == seen_.end())
                fail(VisualizationDocumentsFailure::corruptRecord);
        }
    }

  private:
    StrictJSONReader reader_;
    // Known keys met so far. Duplicates end the decode, so it never grows past the eleven keys
    // either record knows, and a linear search is enough.
    std::vector<std::string> seen_;
};

// Starting from an explicit object makes an empty token map "{}" instead of null. The map iterates
// by name, so the tokens come out sorted.
OJ tokensJSON(const NativeVisualizationTokens& tokens) {
    OJ out = OJ::object();
    for (const auto& [name, value] : tokens)
        out[name] = value;
    return out;
}

} // namespace

// Stores the parts without checking them; an unknown theme or a negative limit is kept as given.
NativeVisualizationRequest::NativeVisualizationRequest(
    std::string operation_, std::string execution_class_, std::string idempotency_key_, std::string correlation_id_,
    std::optional<std::string> widget_id_, std::optional<std::string> theme_, std::optional<std::string> mode_,
    std::optional<std::int64_t> limit_, std::optional<std::string> title_, std::optional<std::string> widget_code_,
    std::optional<std::vector<std::string>> loading_messages_, std::optional<std::string> source_,
    std::optional<bool> explicit_user_confirmed_)
    : schema(NativeVisualizationValues::apiSchema), operation(std::move(operation_)),
      execution_class(std::move(execution_class_)), idempotency_key(std::move(idempotency_key_)),
      correlation_id(std::move(correlation_id_)), widget_id(std::move(widget_id_)), theme(std::move(theme_)),
      mode(std::move(mode_)), limit(limit_), title(std::move(title_)), widget_code(std::move(widget_code_)),
      loading_messages(std::move(loading_messages_)), source(std::move(source_)),
      explicit_user_confirmed(explicit_user_confirmed_) {}

// Filled by position: the order must follow the summary's fields. The markup is left behind, so a
// summary stays small whatever the widget's size.
NativeVisualizationWidgetSummary NativeVisualizationWidgetSummary::of(const NativeVisualizationWidget& widget) {
    return {widget.widget_id, widget.title, widget.mode, widget.theme, widget.source, widget.created_at};
}

// Filled by position, and nearly all fields are strings: two swapped names would still compile but
// change the digest input, so recorded digests would no longer match.
NativeVisualizationReceiptUnsigned NativeVisualizationReceiptRecord::unsignedForm() const {
    return {schema,         receipt_id, idempotency_key, operation,       correlation_id,
            request_digest, widget_id,  content_digest,  relative_handle, previous_record_digest};
}

// The final true is recorded_before_mutation. It is not a field of the ledger record but is set
// here for every receipt made from one.
NativeVisualizationStoreReceipt NativeVisualizationReceiptRecord::receipt() const {
    return {receipt_id, widget_id, request_digest, content_digest, relative_handle, true};
}

namespace NativeVisualizationJSON {

// An ordered_json keeps insertion order, so the order of these statements is the order of the
// keys. Moving one changes toJSON's output but not the canonical form or its digest.
OJ toJSON(const NativeVisualizationRequest& v) {
    OJ out = OJ::object();
    out["schema"] = v.schema;
    out["operation"] = v.operation;
    out["execution_class"] = v.execution_class;
    out["idempotency_key"] = v.idempotency_key;
    out["correlation_id"] = v.correlation_id;
    putOptional(out, "widget_id", v.widget_id);
    putOptional(out, "theme", v.theme);
    putOptional(out, "mode", v.mode);
    putOptional(out, "limit", v.limit);
    putOptional(out, "title", v.title);
    putOptional(out, "widget_code", v.widget_code);
    putOptional(out, "loading_messages", v.loading_messages);
    putOptional(out, "source", v.source);
    putOptional(out, "explicit_user_confirmed", v.explicit_user_confirmed);
    return out;
}

OJ toJSON(const NativeVisualizationWidget& v) {
    OJ out = OJ::object();
    out["schema"] = v.schema;
    out["ok"] = v.ok;
    out["widget_id"] = v.widget_id;
    out["title"] = v.title;
    out["mode"] = v.mode;
    putOptional(out, "theme", v.theme);
    putOptional(out, "loading_messages", v.loading_messages);
    putOptional(out, "source", v.source);
    putOptional(out, "created_at", v.created_at);
    out["widget_code"] = v.widget_code;
    putOptional(out, "claim_boundary", v.claim_boundary);
    return out;
}

OJ toJSON(const NativeVisualizationWidgetSummary& v) {
    OJ out = OJ::object();
    out["widget_id"] = v.widget_id;
    out["title"] = v.title;
    out["mode"] = v.mode;
    putOptional(out, "theme", v.theme);
    putOptional(out, "source", v.source);
    putOptional(out, "created_at", v.created_at);
    return out;
}

// In this library a braced list becomes an object when every element is a pair starting with a
// string; an element of any other shape would turn the whole result into an array.
OJ toJSON(const NativeVisualizationRenderDocument& v) {
    return OJ{{"widget_id", v.widget_id},
              {"theme", v.theme},
              {"mode", v.mode},
              {"html", v.html},
              {"content_digest", v.content_digest},
              {"offline_csp", v.offline_csp}};
}

OJ toJSON(const NativeVisualizationStoreReceipt& v) {
    return OJ{{"receipt_id", v.receipt_id},           {"widget_id", v.widget_id},
              {"request_digest", v.request_digest},   {"content_digest", v.content_digest},
              {"relative_handle", v.relative_handle}, {"recorded_before_mutation", v.recorded_before_mutation}};
}

OJ toJSON(const NativeVisualizationGenerationResult& v) {
    return OJ{{"availability", v.availability},
              {"reason_code", v.reason_code},
              {"generation_performed", v.generation_performed}};
}

OJ toJSON(const NativeVisualizationClaimBoundary& v) {
    return OJ{{"local_visualization_only", v.local_visualization_only},
              {"external_publication_proven", v.external_publication_proven},
              {"provider_effect_proven", v.provider_effect_proven},
              {"human_outcome_proven", v.human_outcome_proven}};
}

OJ toJSON(const NativeVisualizationThemeOption& v) {
    return OJ{
        {"id", v.id}, {"display_name", v.display_name}, {"light", tokensJSON(v.light)}, {"dark", tokensJSON(v.dark)}};
}

// The explicit array makes a catalog without themes write "[]" instead of null.
OJ toJSON(const NativeVisualizationThemeCatalog& v) {
    OJ themes = OJ::array();
    for (const auto& option : v.themes)
        themes.push_back(toJSON(option));
    return OJ{{"default_theme", v.default_theme},
              {"themes", std::move(themes)},
              {"design_system", v.design_system},
              {"carbon_required", v.carbon_required}};
}

// This is the digest input, so adding, dropping or renaming a key here changes every record's
// digest. A record without a previous digest is hashed over nine keys, one with it over ten.
OJ toJSON(const NativeVisualizationReceiptUnsigned& v) {
    OJ out = OJ::object();
    out["schema"] = v.schema;
    out["receipt_id"] = v.receipt_id;
    out["idempotency_key"] = v.idempotency_key;
    out["operation"] = v.operation;
    out["correlation_id"] = v.correlation_id;
    out["request_digest"] = v.request_digest;
    out["widget_id"] = v.widget_id;
    out["content_digest"] = v.content_digest;
    out["relative_handle"] = v.relative_handle;
    putOptional(out, "previous_record_digest", v.previous_record_digest);
    return out;
}

// Built on the unsigned form, so the written line and the digest input cannot drift apart: they
// differ by record_digest alone.
OJ toJSON(const NativeVisualizationReceiptRecord& v) {
    OJ out = toJSON(v.unsignedForm());
    out["record_digest"] = v.record_digest;
    return out;
}

// The five effect flags and the claim boundary are written in every response, while each payload
// appears only when set. The status is not compared with the payloads present.
OJ toJSON(const NativeVisualizationResponse& v) {
    OJ out = OJ::object();
    out["schema"] = v.schema;
    out["operation"] = v.operation;
    out["execution_class"] = v.execution_class;
    out["status"] = v.status;
    out["idempotency_key"] = v.idempotency_key;
    out["correlation_id"] = v.correlation_id;
    out["legacy_sidecar_fallback"] = v.legacy_sidecar_fallback;
    out["network_called"] = v.network_called;
    out["credential_accessed"] = v.credential_accessed;
    out["provider_called"] = v.provider_called;
    out["upstream_mutated"] = v.upstream_mutated;
    if (v.theme_catalog) out["theme_catalog"] = toJSON(*v.theme_catalog);
    // An engaged but empty catalog is written as "[]", so a listing that found nothing differs
    // from a response that carries no listing.
    if (v.widget_catalog) {
        OJ list = OJ::array();
        for (const auto& summary : *v.widget_catalog)
            list.push_back(toJSON(summary));
        out["widget_catalog"] = std::move(list);
    }
    if (v.widget_detail) out["widget_detail"] = toJSON(*v.widget_detail);
    if (v.render_document) out["render_document"] = toJSON(*v.render_document);
    if (v.raster_input) out["raster_input"] = toJSON(*v.raster_input);
    if (v.store_receipt) out["store_receipt"] = toJSON(*v.store_receipt);
    if (v.generation_result) out["generation_result"] = toJSON(*v.generation_result);
    out["claim_boundary"] = toJSON(v.claim_boundary);
    return out;
}

// The conversion to plain nlohmann::json does the sorting, as its objects are ordered maps:
// {"b":1,"a":2} becomes {"a":2,"b":1}, at every depth. It copies the whole value, widget code
// included.
std::string canonical(const OJ& value) { return PlatformJSON::compactSorted(nlohmann::json(value)); }

std::string canonicalDigest(const OJ& value) { return sha256Hex(canonical(value)); }

NativeVisualizationWidget decodeWidget(std::string_view text) {
    NativeVisualizationWidget widget;
    decodeWidget(text, widget);
    return widget;
}

// Each field is reset first, so nothing from an earlier packet survives in an optional the new
// text lacks. `text` must not point into `w`, whose strings are replaced before it is read. After
// a failure `w` may be partly filled and must not be used.
void decodeWidget(std::string_view text, NativeVisualizationWidget& w) {
    // Moved out and back around the reset, which would otherwise drop the buffer. The old content
    // is still in it until the "widget_code" key is read; if that key is missing, require fails
    // below.
    std::string code = std::move(w.widget_code);
    w = NativeVisualizationWidget{};
    w.widget_code = std::move(code);
    ObjectDecoder d(text);
    d.read([&](const std::string& key) {
        if (key == "schema")
            d.text(w.schema);
        else if (key == "ok")
            d.flag(w.ok);
        else if (key == "widget_id")
            d.text(w.widget_id);
        else if (key == "title")
            d.text(w.title);
        else if (key == "mode")
            d.text(w.mode);
        else if (key == "theme")
            d.text(w.theme);
        else if (key == "loading_messages")
            d.texts(w.loading_messages);
        else if (key == "source")
            d.text(w.source);
        else if (key == "created_at")
            d.text(w.created_at);
        else if (key == "widget_code")
            d.text(w.widget_code);
        else if (key == "claim_boundary")
            d.text(w.claim_boundary);
        else
            return false;
        return true;
    });
    // The defaults of schema and ok would already pass validation, so their presence has to be
    // demanded here. Theme, loading_messages, source, created_at and claim_boundary may be
    // missing.
    d.require({"schema", "ok", "widget_id", "title", "mode", "widget_code"});
}

// Checks shape only: record_digest is returned as read, and comparing it with the digest of
// unsignedForm is left to the caller. The one key that may be missing is previous_record_digest.
NativeVisualizationReceiptRecord decodeReceiptRecord(std::string_view text) {
    NativeVisualizationReceiptRecord r;
    ObjectDecoder d(text);
    d.read([&](const std::string& key) {
        if (key == "schema")
            d.text(r.schema);
        else if (key == "receipt_id")
            d.text(r.receipt_id);
        else if (key == "idempotency_key")
            d.text(r.idempotency_key);
        else if (key == "operation")
            d.text(r.operation);
        else if (key == "correlation_id")
            d.text(r.correlation_id);
        else if (key == "request_digest")
            d.text(r.request_digest);
        else if (key == "widget_id")
            d.text(r.widget_id);
        else if (key == "content_digest")
            d.text(r.content_digest);
        else if (key == "relative_handle")
            d.text(r.relative_handle);
        else if (key == "previous_record_digest")
            d.text(r.previous_record_digest);
        else if (key == "record_digest")
            d.text(r.record_digest);
        else
            return false;
        return true;
    });
    d.require({"schema", "receipt_id", "idempotency_key", "operation", "correlation_id", "request_digest", "widget_id",
               "content_digest", "relative_handle", "record_digest"});
    return r;
}

} // namespace NativeVisualizationJSON

namespace NativeVisualizationRules {

// The same title and code always give the same id, and a change to either gives another. The line
// feed marks where the title ends; since isTitle allows none in a title, the boundary is
// unambiguous for valid widgets.
std::string widgetID(std::string_view title, std::string_view code) {
    // Hashed in pieces: a listing derives this for every stored widget, so the code is not copied.
    Sha256Hasher hasher;
    hasher.update(asBytes(title));
    hasher.update(asBytes(std::string_view("\n")));
    hasher.update(asBytes(code));
    const Sha256Digest digest = hasher.finish();
    // Six digest bytes give twelve hex digits, the length isWidgetID demands.
    return "vw_" + hexLower(ByteView(digest.data(), 6));
}

std::string resolveTheme(std::string_view requested) {
    if (requested == "publication" || requested == "carbon") return "publication";
    if (requested == "signal" || requested == "vivid") return "signal";
    fail(VisualizationDocumentsFailure::invalidRequest);
}

namespace {

// The scalar starting at `at` in valid UTF-8 and its length in bytes (0 for a malformed sequence).
std::pair<char32_t, std::size_t> scalarAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte's high bits give the length: 0x41 gives 1, 0xC3 gives 2, 0xEA gives 3. A
    // continuation byte such as 0x80 matches no case and gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Also catches a sequence cut off by the end of the text, before its missing bytes would be
    // read. `at` itself must lie inside the text.
    if (length == 0 || at + length > text.size()) return {0, 0};
    // The mask keeps the lead's payload bits, and each further byte adds six. For EA B0 80: 0xEA &
    // 0x0F is 0xA, then 0x2B0, then 0xAC00. One-byte scalars skip the mask, which would cut 0x41
    // down to 0x01.
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        scalar = (scalar << 6) | (byte(at + i) & 0x3F);
    return {scalar, length};
}

// The code without white space and line breaks at either end, as a view: markup of any size is
// trimmed without decoding all of it. Trimming stops at a malformed sequence (a packet whose code
// is not UTF-8 is invalid anyway).
std::string_view trimmedView(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [scalar, length] = scalarAt(text, begin);
        if (length == 0 || !unicode::isWhiteSpaceOrNewline(scalar)) break;
        begin += length;
    }
    std::size_t end = text.size();
    // Walks back over continuation bytes (10xxxxxx) to the lead of the last scalar, never past
    // `begin`.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto [scalar, length] = scalarAt(text, start);
        // The decoded length must cover exactly the bytes stepped over: for "a" followed by a
        // stray 0x80, the step lands on "a" with length 1 against 2 bytes, and trimming stops.
        if (length != end - start || !unicode::isWhiteSpaceOrNewline(scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The trimmed code's first characters, lower-cased: enough for the tag prefixes looked for, without
// folding the whole markup (simple lower-casing maps one scalar to one scalar).
std::string foldedHead(std::string_view code) {
    const std::string_view trimmed = trimmedView(code);
    // The cut at 32 bytes may split a scalar, so it is moved on to the next boundary: a three-byte
    // scalar starting at offset 31 extends the head to 34 bytes. The longest prefix looked for,
    // "<!doctype", has nine.
    std::size_t end = std::min<std::size_t>(trimmed.size(), 32);
    while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80)
        ++end;
    return unicode::lowercased(trimmed.substr(0, end));
}

} // namespace

// Only the beginning counts: "  <SVG width" is "svg", while an svg element after a comment or
// inside a div is "html".
std::string contentKind(std::string_view code) { return foldedHead(code).starts_with("<svg") ? "svg" : "html"; }

bool isWidgetID(std::string_view text) { return matchesAnchored("^vw_[a-f0-9]{12}$", text); }

// An underscore may follow but not lead, and upper case, blanks and hyphens are refused. The
// length runs from 1 to 80 characters.
bool isTitle(std::string_view text) { return matchesAnchored("^[a-z0-9가-힣][a-z0-9가-힣_]{0,79}$", text); }

namespace {

// `knownUtf8` skips one scan and nothing else. It may be true only when the code is already proved
// UTF-8, because the trimming and case folding further down work on its scalars.
bool passesChecks(const NativeVisualizationWidget& w, bool knownUtf8) {
    if (w.schema != NativeVisualizationValues::widgetSchema || !w.ok) return false;
    // The id is derived again from title and code, so a packet whose title or code was altered
    // without a new id fails. Testing the shape first spares hashing the code for an id that could
    // never match.
    if (!isWidgetID(w.widget_id) || w.widget_id != widgetID(w.title, w.widget_code)) return false;
    if (!isTitle(w.title)) return false;
    if (!knownUtf8 && !unicode::isValidUtf8(w.widget_code)) return false;
    // Code of nothing but white space is refused. The limit counts the bytes of the untrimmed
    // code: 524288 pass, 524289 do not.
    if (trimmedView(w.widget_code).empty() || w.widget_code.size() > maximumWidgetBytes) return false;
    if (w.loading_messages) {
        // At most four messages; an empty list passes. Each must be non-blank and hold up to 120
        // graphemes, so an accented letter built from two scalars counts once. A count that cannot
        // be had refuses the packet.
        if (w.loading_messages->size() > 4) return false;
        for (const auto& message : *w.loading_messages) {
            if (unicode::isBlank(message)) return false;
            const auto count = unicode::graphemeCount(message);
            if (!count || *count > 120) return false;
        }
    }
    // resolveTheme reports an unknown name by throwing, which becomes a plain false here. A
    // missing theme is judged as the default and passes; "carbon" passes too, and the widget keeps
    // the name as stored.
    try {
        (void)resolveTheme(w.theme.value_or(std::string(defaultTheme)));
    } catch (const Error<VisualizationDocumentsFailure>&) {
        return false;
    }
    // The mode is never taken on its own word: a packet marked "svg" whose code starts with "<div"
    // fails.
    if (w.mode != contentKind(w.widget_code)) return false;
    // The code must be a fragment, not a whole page. The head is trimmed and lower-cased, so
    // "<!DOCTYPE html>" after blank lines is refused as well.
    const std::string folded = foldedHead(w.widget_code);
    return !folded.starts_with("<!doctype") && !folded.starts_with("<html");
}

} // namespace

// Scans the code for UTF-8 as well, so it suits widgets built in memory from unchecked text.
bool isValid(const NativeVisualizationWidget& w) { return passesChecks(w, false); }

bool isValidDecoded(const NativeVisualizationWidget& w) { return passesChecks(w, true); }

} // namespace NativeVisualizationRules
} // namespace tavrix
