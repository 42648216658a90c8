#pragma once
// Studio task records, conversations and the session file they are saved in.
//
// A NativeStudioTaskRecord is one Studio task: the prompt, the route that ran it, its state,
// the response shown and the receipts proving how it ran. Conversations group records; a
// NativeStudioSessionSnapshot is the whole saved set, the content of
// "native-studio-session.json". Pending-completion journals hold one record each in the same
// record encoding.
//
// Byte form (NativeStudioSessionFile): compact JSON, object keys sorted by their UTF-8 bytes,
// "/" not escaped, absent optionals left out, dates as JSON numbers of seconds since
// 2001-01-01T00:00:00Z. The snapshot is {"records","revision"} or, when it holds conversations,
// {"conversations","records","revision","schemaVersion":2}. Encoding is deterministic and a
// decoded record encodes back to the bytes it came from (journals are accepted only then).
//
// Reading is strict: exact key sets for the snapshot, the conversation state and each
// conversation; a record object holds the eight required keys and at most "receipt",
// "localReceipt" and "tokenUsage" besides (null reads as absent). Validation refuses the whole
// set at the first broken rule; nothing is repaired or dropped. Stateless.

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioTokenUsage.hpp"
#include "runtime/studio/NativeStudioSessionStoreError.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeStudioTaskRecord {
    std::string id;
    std::string prompt;
    std::string provider;
    std::string context;
    std::string state;
    WallTime startedAt;
    WallTime updatedAt;
    std::string response;
    std::optional<NativeTaskExecutionReceipt> receipt;
    std::optional<NativeStudioLocalLLMReceipt> localReceipt;
    std::optional<NativeStudioTokenUsage> tokenUsage;

    // The prompt as a run sees it: the prompt alone, or the reference-context header, the
    // context, a blank line, the task header and the prompt.
    [[nodiscard]] std::string effectivePrompt() const;
    [[nodiscard]] std::string inputSHA256() const;
    [[nodiscard]] std::string effectiveRequestSHA256() const;
    [[nodiscard]] std::string responseSHA256() const;

    friend bool operator==(const NativeStudioTaskRecord&, const NativeStudioTaskRecord&) = default;
};

struct NativeStudioConversation {
    std::string id;
    std::string title;
    std::string modelRoute;
    WallTime createdAt;
    WallTime updatedAt;
    std::vector<std::string> taskIds;

    friend bool operator==(const NativeStudioConversation&, const NativeStudioConversation&) = default;
};

struct NativeStudioConversationState {
    std::vector<NativeStudioConversation> sessions;
    std::optional<std::string> selectedSessionID;

    friend bool operator==(const NativeStudioConversationState&, const NativeStudioConversationState&) = default;
};

struct NativeStudioSessionSnapshot {
    std::int64_t revision = 0;
    std::vector<NativeStudioTaskRecord> records;
    std::optional<NativeStudioConversationState> conversations;

    friend bool operator==(const NativeStudioSessionSnapshot&, const NativeStudioSessionSnapshot&) = default;
};

namespace NativeStudioSessionFile {

inline constexpr std::size_t maximumEncodedBytes = 16'777'216;
inline constexpr std::size_t maximumRecords = 10'000;
inline constexpr std::size_t maximumSessions = 10'000;
inline constexpr std::int64_t schemaVersion = 2;

inline constexpr std::string_view localModelProvider = "local-qwen";
inline constexpr std::string_view localObservationProvider = "tavrix-local-observation";
inline constexpr std::string_view observedState = "observed";

// The thirteen task states; "running" and "held" are the unfinished ones.
inline constexpr std::array<std::string_view, 13> allowedStates{"running",
                                                                "held",
                                                                "succeeded",
                                                                "failed",
                                                                "timed_out",
                                                                "cancelled",
                                                                "cancelled_before_start",
                                                                "blocked",
                                                                "unavailable",
                                                                "interrupted",
                                                                "interrupted_acknowledged",
                                                                "termination_unconfirmed",
                                                                "observed"};
[[nodiscard]] bool isAllowedState(std::string_view state);
[[nodiscard]] bool isUnfinishedState(std::string_view state);

// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
[[nodiscard]] std::string hash(std::string_view text);

// The byte forms; encodedSizeLimitExceeded above 16 MiB, invalidRecords when a value cannot be
// written (a date out of range).
[[nodiscard]] std::string encoded(const NativeStudioSessionSnapshot& snapshot);
// The same form of a snapshot given in parts, written into `out` (its capacity is kept).
void encode(std::string& out, std::int64_t revision, const std::vector<NativeStudioTaskRecord>& records,
            const std::optional<NativeStudioConversationState>& conversations);
[[nodiscard]] std::string encodedRecord(const NativeStudioTaskRecord& record);
// The same form in consecutive pieces, for a large snapshot written by several threads at once.
// reservedPieces gives up to `maximumPieces` empty strings, one per megabyte or so of expected
// text, with room reserved for their shares of the records. encodePiece writes one of them into
// its room (threads may write different pieces at once); the pieces' concatenation is what
// encode writes. A piece alone never passes the size limit by much, so a caller keeps what each
// piece threw and hands it to requireWhole, which refuses a text over the limit first (as encode
// does) and then throws the first piece's failure.
[[nodiscard]] std::vector<std::string> reservedPieces(const std::vector<NativeStudioTaskRecord>& records,
                                                      const std::optional<NativeStudioConversationState>& conversations,
                                                      std::size_t maximumPieces);
void encodePiece(std::vector<std::string>& pieces, std::size_t piece, std::int64_t revision,
                 const std::vector<NativeStudioTaskRecord>& records,
                 const std::optional<NativeStudioConversationState>& conversations);
void requireWhole(const std::vector<std::string>& pieces, const std::vector<std::exception_ptr>& failures);

// Strict decoding of the session file's text in one pass: corruptStore for anything that is not
// standard JSON, a byte-order mark, a top-level value other than an object, a repeated key, a
// key-set difference (the snapshot, the conversation state and each conversation hold exactly
// their keys; a record its eight required keys and at most "receipt", "localReceipt" and
// "tokenUsage", null reading as absent), another schema version or a value of the wrong type.
// Validation is left to the caller.
[[nodiscard]] NativeStudioSessionSnapshot decodedSnapshot(std::string_view text);
// One record's text decoded under the same rules; nothing when it breaks one.
[[nodiscard]] std::optional<NativeStudioTaskRecord> decodedRecord(std::string_view text);

// What a round trip through the file gives: dates at the precision they are stored with.
// invalidRecords when the value does not come back as itself after one more trip.
[[nodiscard]] NativeStudioTaskRecord storedForm(const NativeStudioTaskRecord& record);
// What decoding the byte form of records that encode without error gives back, without
// writing it.
[[nodiscard]] std::vector<NativeStudioTaskRecord> storedForm(const std::vector<NativeStudioTaskRecord>& records);

// Decides whether a successful local run's request digest fits a record whose own digest
// (of effectivePrompt) it does not equal; the record and the receipt's digest are given.
using RequestDigestAcceptance = std::function<bool(const NativeStudioTaskRecord&)>;

// Record rules, in array order; invalidRecords (corruptStore when reading) at the first broken
// rule, recordLimitExceeded (corruptStore) above 10,000 records. A successful local receipt's
// request digest must equal SHA-256 of effectivePrompt or be accepted by `acceptance`; when
// reading stored data that comparison is not made (a record kept under an older policy text
// stays readable).
void validate(const std::vector<NativeStudioTaskRecord>& records, bool readingExistingStore,
              const RequestDigestAcceptance& acceptance = {});
// Conversation rules against the records they must cover exactly; invalidRecords
// (corruptStore when reading).
void validate(const NativeStudioConversationState& conversations, const std::vector<NativeStudioTaskRecord>& records,
              bool readingExistingStore);

// True when the record has a successful local receipt whose request digest is not SHA-256 of
// its effectivePrompt (the case `acceptance` decides).
[[nodiscard]] bool needsRequestDigestAcceptance(const NativeStudioTaskRecord& record);

// The digest a run makes of this record's prompt once the coordinator has wrapped it with
// `policy`; nothing when the prompt cannot be wrapped with it.
[[nodiscard]] std::optional<std::string> wrappedRequestSHA256(const NativeStudioTaskRecord& record,
                                                              std::string_view policy);

} // namespace NativeStudioSessionFile
} // namespace tavrix
