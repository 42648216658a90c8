#pragma once
// The value records of the visualization request interface: the request and its response
// (schema "tavrix.native_visualization_api.v1"), the stored widget packet
// ("tavrix.visualize_widget.packet.v1") and its summary, the offline render document, the store
// receipt and the receipt ledger line ("tavrix.native_visualization_receipt.v1"), the generation
// result, the claim boundary, the theme option and catalog, and the error cases.
//
// JSON: snake_case keys in field order (toJSON); empty optionals are left out, never null. The
// canonical form (canonical) sorts the keys by bytes, has no blanks, leaves "/" unescaped and
// writes non-ASCII as its own UTF-8; it is the form of digests, widget files and ledger lines.
// Widget packets and ledger lines are also read back (decodeWidget, decodeReceiptRecord): unknown
// keys are ignored, a missing required key or a value of the wrong type is corruptRecord, and the
// text is bounded in nesting depth. Plain values; nothing here touches a file.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeVisualizationError, invalidRequest, explicitConfirmationRequired, unsupportedNativeCapability,
                   unknownWidget, corruptRecord, idempotencyConflict, unsafeFilesystem, durabilityFailure,
                   ledgerTooLarge) // the receipt ledger holds, or would hold with a new line, more than its bound

namespace NativeVisualizationValues {
inline constexpr std::string_view apiSchema = "tavrix.native_visualization_api.v1";
inline constexpr std::string_view widgetSchema = "tavrix.visualize_widget.packet.v1";
inline constexpr std::string_view receiptSchema = "tavrix.native_visualization_receipt.v1";
inline constexpr std::string_view widgetClaimBoundary = "local widget storage only; no external publication";
inline constexpr std::string_view readOnlyClass = "automatic_read_only";
inline constexpr std::string_view explicitClass = "explicit_user_decision";
} // namespace NativeVisualizationValues

struct NativeVisualizationRequest {
    // Every field but the schema, in order; the schema is always the interface's own.
    NativeVisualizationRequest(std::string operation, std::string execution_class, std::string idempotency_key,
                               std::string correlation_id, std::optional<std::string> widget_id,
                               std::optional<std::string> theme, std::optional<std::string> mode,
                               std::optional<std::int64_t> limit, std::optional<std::string> title,
                               std::optional<std::string> widget_code,
                               std::optional<std::vector<std::string>> loading_messages,
                               std::optional<std::string> source, std::optional<bool> explicit_user_confirmed);

    std::string schema;
    std::string operation;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;
    std::optional<std::string> widget_id;
    std::optional<std::string> theme;
    std::optional<std::string> mode;
    std::optional<std::int64_t> limit;
    std::optional<std::string> title;
    std::optional<std::string> widget_code;
    std::optional<std::vector<std::string>> loading_messages;
    std::optional<std::string> source;
    std::optional<bool> explicit_user_confirmed;

    bool operator==(const NativeVisualizationRequest&) const = default;
};

struct NativeVisualizationWidget {
    std::string schema{NativeVisualizationValues::widgetSchema};
    bool ok = true;
    std::string widget_id;
    std::string title;
    std::string mode;
    std::optional<std::string> theme;
    std::optional<std::vector<std::string>> loading_messages;
    std::optional<std::string> source;
    std::optional<std::string> created_at;
    std::string widget_code;
    std::optional<std::string> claim_boundary;

    [[nodiscard]] const std::string& id() const { return widget_id; }
    bool operator==(const NativeVisualizationWidget&) const = default;
};

struct NativeVisualizationWidgetSummary {
    std::string widget_id;
    std::string title;
    std::string mode;
    std::optional<std::string> theme;
    std::optional<std::string> source;
    std::optional<std::string> created_at;

    [[nodiscard]] const std::string& id() const { return widget_id; }
    [[nodiscard]] static NativeVisualizationWidgetSummary of(const NativeVisualizationWidget& widget);
    bool operator==(const NativeVisualizationWidgetSummary&) const = default;
};

struct NativeVisualizationRenderDocument {
    std::string widget_id;
    std::string theme;
    std::string mode;
    std::string html;
    std::string content_digest;
    bool offline_csp = true;

    bool operator==(const NativeVisualizationRenderDocument&) const = default;
};

struct NativeVisualizationStoreReceipt {
    std::string receipt_id;
    std::string widget_id;
    std::string request_digest;
    std::string content_digest;
    std::string relative_handle;
    bool recorded_before_mutation = true;

    bool operator==(const NativeVisualizationStoreReceipt&) const = default;
};

struct NativeVisualizationGenerationResult {
    std::string availability = "unsupported_native_capability";
    std::string reason_code = "typed_provider_authoring_port_absent";
    bool generation_performed = false;

    bool operator==(const NativeVisualizationGenerationResult&) const = default;
};

struct NativeVisualizationClaimBoundary {
    bool local_visualization_only = true;
    bool external_publication_proven = false;
    bool provider_effect_proven = false;
    bool human_outcome_proven = false;

    bool operator==(const NativeVisualizationClaimBoundary&) const = default;
};

using NativeVisualizationTokens = std::map<std::string, std::string>;

struct NativeVisualizationThemeOption {
    std::string id;
    std::string display_name;
    NativeVisualizationTokens light;
    NativeVisualizationTokens dark;

    bool operator==(const NativeVisualizationThemeOption&) const = default;
};

struct NativeVisualizationThemeCatalog {
    std::string default_theme;
    std::vector<NativeVisualizationThemeOption> themes;
    std::string design_system;
    bool carbon_required = false;

    bool operator==(const NativeVisualizationThemeCatalog&) const = default;
};

// The ledger line without its own digest: the digest input of record_digest.
struct NativeVisualizationReceiptUnsigned {
    std::string schema{NativeVisualizationValues::receiptSchema};
    std::string receipt_id;
    std::string idempotency_key;
    std::string operation;
    std::string correlation_id;
    std::string request_digest;
    std::string widget_id;
    std::string content_digest;
    std::string relative_handle;
    std::optional<std::string> previous_record_digest;

    bool operator==(const NativeVisualizationReceiptUnsigned&) const = default;
};

struct NativeVisualizationReceiptRecord {
    std::string schema{NativeVisualizationValues::receiptSchema};
    std::string receipt_id;
    std::string idempotency_key;
    std::string operation;
    std::string correlation_id;
    std::string request_digest;
    std::string widget_id;
    std::string content_digest;
    std::string relative_handle;
    std::optional<std::string> previous_record_digest;
    std::string record_digest;

    [[nodiscard]] NativeVisualizationReceiptUnsigned unsignedForm() const;
    [[nodiscard]] NativeVisualizationStoreReceipt receipt() const;
    bool operator==(const NativeVisualizationReceiptRecord&) const = default;
};

struct NativeVisualizationResponse {
    std::string schema{NativeVisualizationValues::apiSchema};
    std::string operation;
    std::string execution_class;
    std::string status;
    std::string idempotency_key;
    std::string correlation_id;
    bool legacy_sidecar_fallback = false;
    bool network_called = false;
    bool credential_accessed = false;
    bool provider_called = false;
    bool upstream_mutated = false;
    std::optional<NativeVisualizationThemeCatalog> theme_catalog;
    std::optional<std::vector<NativeVisualizationWidgetSummary>> widget_catalog;
    std::optional<NativeVisualizationWidget> widget_detail;
    std::optional<NativeVisualizationRenderDocument> render_document;
    std::optional<NativeVisualizationRenderDocument> raster_input;
    std::optional<NativeVisualizationStoreReceipt> store_receipt;
    std::optional<NativeVisualizationGenerationResult> generation_result;
    NativeVisualizationClaimBoundary claim_boundary;

    bool operator==(const NativeVisualizationResponse&) const = default;
};

namespace NativeVisualizationJSON {

// The JSON forms, keys in field order.
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationRequest& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationWidget& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationWidgetSummary& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationRenderDocument& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationStoreReceipt& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationGenerationResult& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationClaimBoundary& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationThemeOption& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationThemeCatalog& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationReceiptUnsigned& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationReceiptRecord& value);
[[nodiscard]] nlohmann::ordered_json toJSON(const NativeVisualizationResponse& value);

// The canonical encoding (sorted keys, no blanks, "/" unescaped, no final line feed).
[[nodiscard]] std::string canonical(const nlohmann::ordered_json& value);
// Its SHA-256 as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string canonicalDigest(const nlohmann::ordered_json& value);

// The deepest nesting a widget file or ledger line may have (unknown members included).
inline constexpr std::size_t maximumDepth = 32;
// Reads one widget packet or ledger line; any fault of the text or its shape is corruptRecord.
[[nodiscard]] NativeVisualizationWidget decodeWidget(std::string_view text);
[[nodiscard]] NativeVisualizationReceiptRecord decodeReceiptRecord(std::string_view text);
// The same into `into`, whose code's storage is reused (for readers of many files).
void decodeWidget(std::string_view text, NativeVisualizationWidget& into);

} // namespace NativeVisualizationJSON

// The rules that belong to the records themselves.
namespace NativeVisualizationRules {

inline constexpr std::size_t maximumWidgetBytes = 524288;
inline constexpr std::string_view defaultTheme = "publication";

// "vw_" + the first 12 hex digits of SHA-256(title + "\n" + code).
[[nodiscard]] std::string widgetID(std::string_view title, std::string_view code);
// "publication" and "carbon" give "publication", "signal" and "vivid" give "signal" (exact case);
// anything else is invalidRequest.
[[nodiscard]] std::string resolveTheme(std::string_view requested);
// "svg" when the code, trimmed and lower-cased, begins with "<svg"; otherwise "html".
[[nodiscard]] std::string contentKind(std::string_view code);
// True for "^vw_[a-f0-9]{12}$".
[[nodiscard]] bool isWidgetID(std::string_view text);
[[nodiscard]] bool isTitle(std::string_view text);
// True when every check of a widget packet passes (the first failure ends them).
[[nodiscard]] bool isValid(const NativeVisualizationWidget& widget);
// The same for a packet decoded from JSON, whose texts the decoder has already proved UTF-8: the
// code is not scanned for it a second time.
[[nodiscard]] bool isValidDecoded(const NativeVisualizationWidget& widget);

} // namespace NativeVisualizationRules
} // namespace tavrix
