/*
 * Answers visualization requests from widget files and a ledger of store receipts under one data
 * root. request() checks the envelope, then hands over to one operation; listing, loading and
 * rendering open existing folders without making any and decode the widget files anew. A store
 * runs under a process mutex and then a lock file: it verifies the ledger's digest chain, looks up
 * the idempotency key, adds a ledger line and last writes the widget file. An index per data root,
 * shared by the stores of the process, spares them from verifying old lines again. Since the line
 * comes before the file, a store cut short between the two is completed when the same request is
 * sent again.
 */
#include "runtime/visualization/NativeVisualizationRuntime.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/IndexedWork.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/visualization/NativeVisualizationRenderBuilder.hpp"
#include "runtime/visualization/NativeVisualizationThemes.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
namespace VisualizationRules = NativeVisualizationRules;
namespace JSONForm = NativeVisualizationJSON;
using VisualizationFailure = NativeVisualizationError;
using VisualizationRuntime = NativeVisualizationRuntime;

// Must match the folder names in openWidgetFolder(). verifiedRecord() compares each ledger line
// against it, so a changed prefix would make existing ledgers count as corrupt.
constexpr std::string_view relativeHandlePrefix = "state/visualize-widgets/";

// Held by every store from reading the ledger to writing the widget.
std::mutex& storeMutex() {
    // One mutex serves all data roots, because it also guards the map of indexes that
    // visualizationIndexOf() keeps for them.
    static std::mutex mutex;
    return mutex;
}

bool contains(const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The data root when something stands at its path; nothing when it (or a parent) is missing.
std::optional<UniqueFd> visualizationOpenExistingRoot(const fs::path& dataRoot) {
    std::error_code error;
    (void)fs::symlink_status(dataRoot, error);
    // symlink_status() does not follow a link at the path itself, so a dangling link counts as
    // standing there and goes on to openRoot() instead of being reported as a missing root.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return std::nullopt;
    if (error) fail(VisualizationFailure::durabilityFailure);
    return SecureDirectory::openRoot(dataRoot, false, 0700, VisualizationFailure::unsafeFilesystem);
}

// "state/visualize-widgets" of the root; an invalid descriptor when missing and not created. A
// missing folder on the way is made 0700 when `create` is true.
UniqueFd openWidgetFolder(int root, bool create) {
    const std::optional<mode_t> createMode = create ? std::optional<mode_t>(0700) : std::nullopt;
    const UniqueFd state = DescriptorWalk::openChildDirectory(root, "state", createMode);
    // The second folder is opened only when the first one was, so errno below still belongs to the
    // open that failed. A call put in between could overwrite it and turn a missing folder into a
    // failure.
    UniqueFd folder =
        state ? DescriptorWalk::openChildDirectory(state.get(), "visualize-widgets", createMode) : UniqueFd();
    if (folder) return folder;
    if (errno == ENOENT && !create) return {};
    // A link or a non-directory in the folder's place is reported as an unsafe filesystem; other
    // errors, such as a denied permission, as a durability failure.
    fail(errno == ELOOP || errno == ENOTDIR ? VisualizationFailure::unsafeFilesystem
                                            : VisualizationFailure::durabilityFailure);
}

// The bytes of a regular file with one link, refused above `maximumBytes` before anything is
// read, into the front of `buffer` (which only grows, so one buffer serves a whole listing).
// Nothing when the file does not exist.
std::optional<std::string_view> readFile(int folder, const std::string& name, std::size_t maximumBytes,
                                         VisualizationFailure readFailure, Bytes& buffer) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(name, folder, VisualizationFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), VisualizationFailure::unsafeFilesystem);
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) fail(readFailure);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maximumBytes)
        fail(VisualizationFailure::corruptRecord);
    // The limit is given again for the read itself, since the file may have grown after its size
    // was taken.
    const std::size_t length = SecureDirectory::readBoundedInto(file.get(), buffer, maximumBytes,
                                                                VisualizationFailure::corruptRecord, readFailure);
    // The view points into the caller's buffer and holds only until the next read into it, so the
    // text must be decoded before the buffer is used again.
    return std::string_view(reinterpret_cast<const char*>(buffer.data()), length);
}

// Reads the widget file `name` into `widget`: decoded, valid, and named after the id inside it.
// False when it does not exist.
bool readWidget(int folder, const std::string& name, Bytes& buffer, NativeVisualizationWidget& widget) {
    const auto text = readFile(folder, name, VisualizationRuntime::maximumWidgetFileBytes,
                               VisualizationFailure::corruptRecord, buffer);
    if (!text) return false;
    JSONForm::decodeWidget(*text, widget);
    // The name check ties the file to its content: a valid widget copied under another id's file
    // name is refused as corrupt, so loadWidget() cannot return a widget with an id other than the
    // one asked for.
    if (!VisualizationRules::isValidDecoded(widget) || widget.widget_id + ".json" != name)
        fail(VisualizationFailure::corruptRecord);
    return true;
}

// A link counts as existing even when its target is missing, because it is not followed. Errors
// other than ENOENT fail instead of being taken for absence, which would lead the callers to write
// a file.
bool visualizationLeafExists(int folder, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    fail(VisualizationFailure::durabilityFailure);
}

// The temporaries of the ledger's first line, of a widget's file, and of a widget written again
// for a replayed request.
constexpr TemporaryPrefix visualizationReceiptsTemporaries{".visualization-receipts-"};
// The leading dot, and the lack of the "vw_" start, keep a temporary left in the widget folder out
// of listWidgets().
constexpr TemporaryPrefix visualizationWidgetTemporaries{".visualization-widget-"};
constexpr TemporaryPrefix visualizationReplayTemporaries{".visualization-widget-replay-"};

const std::string& visualizationLedgerName() {
    static const std::string name(VisualizationRuntime::ledgerFileName);
    return name;
}

// What a process remembers of one data root's ledger between stores: the verified prefix and
// the first line of every idempotency key. Used only under storeMutex().
struct VisualizationLedgerIndex {
    LineFileTail tail;
    std::unordered_map<std::string, LineFileSpan> byKey;
    // Both parts go together: the offsets in byKey mean something only for the file content that
    // the tail stands for.
    void clear() {
        tail.forget();
        byKey.clear();
    }
};

VisualizationLedgerIndex& visualizationIndexOf(const fs::path& dataRoot) {
    static std::unordered_map<std::string, std::unique_ptr<VisualizationLedgerIndex>> indexes;
    // The path is normalized as text only, so "/a/./b" and "/a/b" share an index, while a link to
    // the same folder gets its own. Such a second index costs another verification but stays
    // correct, since each store compares its tail with the file. Entries are not removed, so the
    // returned reference stays valid.
    auto& slot = indexes[dataRoot.lexically_normal().string()];
    if (!slot) slot = std::make_unique<VisualizationLedgerIndex>();
    return *slot;
}

// The ledger, open, with its status; an invalid descriptor when it does not exist.
struct VisualizationOpenLedger {
    UniqueFd file;
    FileIdentity identity;
};

VisualizationOpenLedger visualizationOpenLedger(int root) {
    VisualizationOpenLedger ledger;
    try {
        ledger.file = SecureDirectory::openExistingRegularLeaf(visualizationLedgerName(), root,
                                                               VisualizationFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return ledger;
    }
    SecureDirectory::requireSoleOwnedRegularFile(ledger.file.get(), VisualizationFailure::unsafeFilesystem);
    struct stat st {};
    if (sys::fstat(ledger.file.get(), &st) != 0) fail(VisualizationFailure::durabilityFailure);
    // Taken from the open descriptor, so identity and size describe the very file that is read
    // later, even if the name is given to another file meanwhile.
    ledger.identity = FileIdentity::of(st);
    if (ledger.identity.size > VisualizationRuntime::maximumLedgerBytes) fail(VisualizationFailure::ledgerTooLarge);
    return ledger;
}

// Checks one line as a link of the chain. The first line must carry no previous digest, and each
// later one the record_digest of the line before it, so a removed, inserted or reordered line
// breaks the match. The record's own digest is computed again from its unsigned form, just as
// storeWidget() made it, which reveals a changed field covered by that form.
NativeVisualizationReceiptRecord verifiedRecord(std::string_view line, const std::optional<std::string>& previous) {
    NativeVisualizationReceiptRecord record = JSONForm::decodeReceiptRecord(line);
    if (record.schema != NativeVisualizationValues::receiptSchema) fail(VisualizationFailure::corruptRecord);
    if (record.previous_record_digest != previous) fail(VisualizationFailure::corruptRecord);
    if (JSONForm::canonicalDigest(JSONForm::toJSON(record.unsignedForm())) != record.record_digest) {
        fail(VisualizationFailure::corruptRecord);
    }
    if (record.relative_handle != std::string(relativeHandlePrefix) + record.widget_id + ".json") {
        fail(VisualizationFailure::corruptRecord);
    }
    if (!VisualizationRules::isWidgetID(record.widget_id)) fail(VisualizationFailure::corruptRecord);
    return record;
}

// Brings the index up to the open ledger, verifying the chain of the lines added since it last
// looked (all of them for a file it does not know); a failure forgets it. Returns the last
// record's digest (nothing for an empty ledger).
std::optional<std::string> visualizationRefresh(VisualizationLedgerIndex& index,
                                                const VisualizationOpenLedger& ledger) {
    // Without a ledger the next record starts a new chain, so keys remembered from an earlier file
    // must go too; otherwise a replay would look for its line in a file that is not there.
    if (!ledger.file) {
        index.clear();
        return std::nullopt;
    }
    // Starts as replaced so that a comparison that throws leads to the full verification below.
    LineFileTail::Change change = LineFileTail::Change::replaced;
    try {
        change = index.tail.compare(ledger.file.get(), ledger.identity);
    } catch (const Error<LineFileTailError>&) {
        // An unknown tail counts as replaced: the ledger is verified in full.
        noteDroppedError("visualization ledger tail");
    }
    if (change == LineFileTail::Change::unchanged) {
        // The tail holds an empty text where no record exists yet. It is turned back into nothing
        // here, because the first record must have no previous digest rather than an empty one.
        if (index.tail.chainDigest().empty()) return std::nullopt;
        return index.tail.chainDigest();
    }
    std::uint64_t from = 0;
    std::optional<std::string> previous;
    // Only the added part is read, with the chain taken up at the remembered digest. With 900
    // bytes verified and a file of 1200, reading starts at offset 900 and the first new line must
    // name the digest of the last old one.
    if (change == LineFileTail::Change::grown) {
        from = index.tail.verifiedSize();
        if (!index.tail.chainDigest().empty()) previous = index.tail.chainDigest();
    } else {
        index.clear();
    }
    try {
        (void)LineFileTail::forEachTextLine(
            ledger.file.get(), from, ledger.identity.size, VisualizationRuntime::maximumLedgerBytes,
            [&](std::uint64_t offset, std::string_view line) {
                NativeVisualizationReceiptRecord record = verifiedRecord(line, previous);
                // try_emplace keeps the first line of a key. A later line with the same key is
                // still verified and still moves the chain on, but a replay is answered from the
                // first.
                index.byKey.try_emplace(std::move(record.idempotency_key),
                                        LineFileSpan{offset, static_cast<std::uint32_t>(line.size())});
                previous = std::move(record.record_digest);
            });
    } catch (const Error<LineFileTailError>& failure) {
        // Lines before the bad one are already in byKey, so the whole index is dropped; the next
        // store then starts from offset 0 and meets the same failure instead of trusting a
        // half-read ledger.
        index.clear();
        fail(failure.code() == LineFileTailError::readFailed ? VisualizationFailure::durabilityFailure
                                                             : VisualizationFailure::corruptRecord);
    } catch (...) {
        index.clear();
        throw;
    }
    // The tail is set only after all lines have passed. If that fails, byKey stays filled for the
    // lookup of the current store and the digest is still returned, so the store can go on.
    try {
        if (change == LineFileTail::Change::grown) {
            index.tail.extend(ledger.file.get(), ledger.identity, previous.value_or(std::string()));
        } else {
            index.tail.remember(ledger.file.get(), ledger.identity, previous.value_or(std::string()));
        }
    } catch (const Error<LineFileTailError>&) {
        // Verified but not remembered (the tail is forgotten): the next store verifies the whole file.
        noteDroppedError("visualization ledger tail");
    }
    return previous;
}

// Reads one line back through its span from byKey. Its digest is not checked again, since a span
// enters the index only after verifiedRecord() accepted the line or after this process wrote it.
NativeVisualizationReceiptRecord visualizationReadRecord(int file, LineFileSpan span) {
    std::string line;
    try {
        line = LineFileTail::readSpan(file, span);
    } catch (const Error<LineFileTailError>&) {
        fail(VisualizationFailure::durabilityFailure);
    }
    return JSONForm::decodeReceiptRecord(line);
}

// Adds the line at the ledger's end, or makes the ledger with it when there is none, never
// replacing a ledger that appeared meanwhile (the line is appended to that one). Returns the
// append, or nothing when the line made the ledger.
std::optional<LineFileAppend::Appended> addLedgerLine(int root, const std::string& line) {
    // Two rounds cover the race for a new ledger. If the first append finds no file and another
    // writer publishes one before this line does, the second round appends to that file. When the
    // second round also ends without a result, the store fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            return LineFileAppend::append(root, visualizationLedgerName(), line,
                                          VisualizationRuntime::maximumLedgerBytes);
        } catch (const Error<LineFileAppendError>& failure) {
            switch (failure.code()) {
            case LineFileAppendError::missing:
                // Leaves the switch, not the loop, and goes on to make the ledger below.
                break;
            case LineFileAppendError::notRegularFile:
            case LineFileAppendError::notSoleOwned:
                fail(VisualizationFailure::unsafeFilesystem);
            case LineFileAppendError::tooLarge:
                fail(VisualizationFailure::ledgerTooLarge);
            case LineFileAppendError::writeFailed:
                fail(VisualizationFailure::durabilityFailure);
            }
        }
        // The append that applies this limit found no file, so a first line is measured here.
        if (line.size() > VisualizationRuntime::maximumLedgerBytes) fail(VisualizationFailure::ledgerTooLarge);
        try {
            AtomicFileWriter writer(root, visualizationReceiptsTemporaries, visualizationLedgerName());
            writer.write(asBytes(line));
            // The bytes are synced before the file gets its name, so that a crash cannot leave a
            // ledger name on incomplete content; flushFolder() below then does the same for the
            // name itself.
            writer.sync();
            try {
                writer.publishNew();
            } catch (const Error<AtomicFileWriterError>& failure) {
                // A failed rename counts as a lost race only if the ledger now exists. Any other
                // cause is thrown on to the outer catch, which turns it into the failure for the
                // caller.
                if (failure.code() == AtomicFileWriterError::renameFailed &&
                    visualizationLeafExists(root, visualizationLedgerName()))
                    continue;
                throw;
            }
            writer.flushFolder();
            return std::nullopt;
        } catch (const Error<AtomicFileWriterError>& failure) {
            fail(failure.code() == AtomicFileWriterError::notRegularFile ? VisualizationFailure::unsafeFilesystem
                                                                         : VisualizationFailure::durabilityFailure);
        }
    }
    fail(VisualizationFailure::durabilityFailure);
}

// The file is replaced as a whole, so a reader without the lock sees the old or the new content.
// Its name comes from the id, which is made from title and code: storing the same pair under a new
// idempotency key overwrites the file with the new theme, source and time.
void writeWidget(int folder, const NativeVisualizationWidget& widget, const TemporaryPrefix& temporaries) {
    const std::string bytes = JSONForm::canonical(JSONForm::toJSON(widget));
    SecureDirectory::atomicReplace(asBytes(bytes), widget.widget_id + ".json", temporaries, folder,
                                   VisualizationFailure::unsafeFilesystem, VisualizationFailure::durabilityFailure);
}

} // namespace

// Keeps a pointer to the clock, not a copy, so the clock must outlive this object.
VisualizationRuntime::NativeVisualizationRuntime(std::optional<fs::path> dataRoot, const Clock& clock)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), clock_(&clock) {}

NativeVisualizationResponse VisualizationRuntime::request(const NativeVisualizationRequest& request) const {
    const bool read = contains(readOperations, request.operation);
    if (!read && !contains(explicitOperations, request.operation)) fail(VisualizationFailure::invalidRequest);
    // The first character plus 7 to 127 more gives a key of 8 to 128 characters. The correlation
    // id below follows the same pattern but may be a single character.
    if (!matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{7,127}$", request.idempotency_key)) {
        fail(VisualizationFailure::invalidRequest);
    }
    if (!matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", request.correlation_id)) {
        fail(VisualizationFailure::invalidRequest);
    }
    // The execution class must fit the operation: a read sent with the explicit class is invalid,
    // while a write with the wrong class or without a confirmation set to true asks for
    // confirmation.
    if (read) {
        if (request.execution_class != NativeVisualizationValues::readOnlyClass)
            fail(VisualizationFailure::invalidRequest);
    } else if (request.execution_class != NativeVisualizationValues::explicitClass ||
               request.explicit_user_confirmed != true) {
        fail(VisualizationFailure::explicitConfirmationRequired);
    }

    NativeVisualizationResponse response;
    response.operation = request.operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    // Called only in the branches that need an id, so the other operations accept a request
    // without one. The returned reference points into the request.
    const auto requireWidgetID = [&request]() -> const std::string& {
        if (!request.widget_id || !VisualizationRules::isWidgetID(*request.widget_id))
            fail(VisualizationFailure::invalidRequest);
        return *request.widget_id;
    };
    const std::string_view operation = request.operation;
    if (operation == "visualization.themes.list") {
        response.status = "theme_catalog_listed";
        response.theme_catalog = NativeVisualizationThemes::themeCatalog();
    } else if (operation == "visualization.widgets.list") {
        response.status = "widget_catalog_listed";
        response.widget_catalog = listWidgets(request.limit.value_or(50));
    } else if (operation == "visualization.widget.get") {
        response.status = "widget_loaded";
        response.widget_detail = loadWidget(requireWidgetID());
    } else if (operation == "visualization.widget.render") {
        response.status = "render_document_ready";
        response.render_document = renderDocument(requireWidgetID(), request.theme, request.mode);
    } else if (operation == "visualization.widget.raster_input") {
        response.status = "raster_input_ready";
        // The same document as for a render; only the status and the response field differ.
        response.raster_input = renderDocument(requireWidgetID(), request.theme, request.mode);
    } else if (operation == "visualization.widget.store") {
        response.status = "widget_stored";
        response.store_receipt = storeWidget(request);
    } else {
        // Reached by an operation that is in one of the two lists but has no branch above. It is
        // answered with a status and a default result, not with a failure.
        response.status = "unsupported_native_capability";
        response.generation_result = NativeVisualizationGenerationResult{};
    }
    return response;
}

std::vector<NativeVisualizationWidgetSummary> VisualizationRuntime::listWidgets(std::int64_t limit) const {
    return listWidgets(limit, listingHelperThreads);
}

std::vector<NativeVisualizationWidgetSummary> VisualizationRuntime::listWidgets(std::int64_t limit,
                                                                                std::size_t helperThreads) const {
    if (limit < 1 || limit > 200) fail(VisualizationFailure::invalidRequest);
    const auto root = visualizationOpenExistingRoot(dataRoot_);
    if (!root) return {};
    const UniqueFd folder = openWidgetFolder(root->get(), false);
    if (!folder) return {};
    auto names = directoryNames(folder.get());
    if (!names) fail(VisualizationFailure::durabilityFailure);
    // Names are filtered before any file is opened, so foreign files in the folder do not fail the
    // listing as corrupt widgets.
    std::erase_if(*names, [](const std::string& name) {
        return name.starts_with(".") || !name.starts_with("vw_") || !name.ends_with(".json");
    });

    // Only the summaries are kept; each thread reuses one widget and one buffer for its files.
    struct Lane {
        NativeVisualizationWidget widget;
        Bytes buffer;
    };
    const std::size_t helpers = IndexedWork::helpersFor(names->size(), listingFilesPerThread, helperThreads);
    std::vector<Lane> lanes(helpers + 1);
    // Sized in advance and written by file index, so threads fill separate elements without a lock
    // and the result does not depend on which thread finishes first.
    std::vector<NativeVisualizationWidgetSummary> summaries(names->size());
    IndexedWork::run(names->size(), helpers, [&](std::size_t index, std::size_t laneIndex) {
        Lane& lane = lanes[laneIndex];
        // A file removed while the folder was listed counts as unreadable.
        if (!readWidget(folder.get(), (*names)[index], lane.buffer, lane.widget))
            fail(VisualizationFailure::corruptRecord);
        summaries[index] = NativeVisualizationWidgetSummary::of(lane.widget);
    });
    // Newest first, by comparing the time texts, which works because storeWidget() writes them all
    // in one ISO 8601 format. A widget without a time compares as empty text and comes last; equal
    // times are ordered by id, so the order is the same on each call.
    std::stable_sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
        const std::string_view left = a.created_at ? std::string_view(*a.created_at) : std::string_view();
        const std::string_view right = b.created_at ? std::string_view(*b.created_at) : std::string_view();
        if (left != right) return left > right;
        return a.widget_id < b.widget_id;
    });
    // Cut only after sorting, because the times stand inside the files: with 300 widgets and a
    // limit of 1, all 300 are read.
    if (summaries.size() > static_cast<std::size_t>(limit)) summaries.resize(static_cast<std::size_t>(limit));
    return summaries;
}

NativeVisualizationWidget VisualizationRuntime::loadWidget(std::string_view widgetID) const {
    // Checked before the id becomes part of a file name. A missing root, folder or file then all
    // give the same unknownWidget.
    if (!VisualizationRules::isWidgetID(widgetID)) fail(VisualizationFailure::invalidRequest);
    const auto root = visualizationOpenExistingRoot(dataRoot_);
    if (!root) fail(VisualizationFailure::unknownWidget);
    const UniqueFd folder = openWidgetFolder(root->get(), false);
    if (!folder) fail(VisualizationFailure::unknownWidget);
    Bytes buffer;
    NativeVisualizationWidget widget;
    if (!readWidget(folder.get(), std::string(widgetID) + ".json", buffer, widget))
        fail(VisualizationFailure::unknownWidget);
    return widget;
}

NativeVisualizationRenderDocument VisualizationRuntime::renderDocument(std::string_view widgetID,
                                                                       const std::optional<std::string>& theme,
                                                                       const std::optional<std::string>& mode) const {
    return NativeVisualizationRenderBuilder::build(loadWidget(widgetID), theme, mode);
}

NativeVisualizationStoreReceipt VisualizationRuntime::storeWidget(const NativeVisualizationRequest& request) const {
    if (!request.title || !request.widget_code) fail(VisualizationFailure::invalidRequest);
    NativeVisualizationWidget packet;
    // Stores the resolved theme name, so an unknown theme fails here and not at the first render.
    packet.theme = VisualizationRules::resolveTheme(request.theme.value_or(std::string(defaultTheme)));
    packet.widget_id = VisualizationRules::widgetID(*request.title, *request.widget_code);
    packet.title = *request.title;
    packet.mode = VisualizationRules::contentKind(*request.widget_code);
    packet.loading_messages = request.loading_messages.value_or(std::vector<std::string>{});
    packet.source = request.source.value_or("native_app");
    packet.created_at = iso8601::format(clock_->now());
    packet.widget_code = *request.widget_code;
    packet.claim_boundary = std::string(NativeVisualizationValues::widgetClaimBoundary);
    // Validation ends before the locks are taken and the root is made, so a refused request leaves
    // nothing on disk.
    if (!VisualizationRules::isValid(packet)) fail(VisualizationFailure::invalidRequest);

    // Taken before the lock file, and in that order by each store, so threads of this process
    // queue here and one at a time waits for other processes. Both are held until the function
    // returns.
    const std::lock_guard lock(storeMutex());
    const UniqueFd root = SecureDirectory::openRoot(dataRoot_, true, 0700, VisualizationFailure::unsafeFilesystem);
    // Other processes' stores wait here from the check of the ledger to the widget's write.
    const FileLock held =
        LockFile::acquire(root.get(), std::string(lockFileName), VisualizationFailure::unsafeFilesystem);
    // Temporaries of the ledger exist only under the lock: any found now were left by a killed writer.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root.get(), visualizationReceiptsTemporaries);
    const std::string requestDigest = JSONForm::canonicalDigest(JSONForm::toJSON(request));
    VisualizationLedgerIndex& index = visualizationIndexOf(dataRoot_);
    const VisualizationOpenLedger ledger = visualizationOpenLedger(root.get());
    // Has to run before the key lookup: another process may have added lines since the last store
    // here, and its keys are known only after the refresh.
    const std::optional<std::string> lastDigest = visualizationRefresh(index, ledger);
    const std::string fileName = packet.widget_id + ".json";

    const auto earlier = index.byKey.find(request.idempotency_key);
    if (earlier != index.byKey.end()) {
        const NativeVisualizationReceiptRecord stored = visualizationReadRecord(ledger.file.get(), earlier->second);
        // A key stands for one request. The same key with another request digest is refused, and
        // nothing has been written at this point.
        if (stored.request_digest != requestDigest) fail(VisualizationFailure::idempotencyConflict);
        // The same request digest means the same title and code, so the line names this packet's file.
        const UniqueFd folder = openWidgetFolder(root.get(), true);
        // Repairs a store that ended after its ledger line but before its file. An existing file
        // is left alone; one written here carries the current time as created_at, while the
        // receipt returned is the one first recorded.
        if (!visualizationLeafExists(folder.get(), fileName))
            writeWidget(folder.get(), packet, visualizationReplayTemporaries);
        return stored.receipt();
    }

    NativeVisualizationReceiptRecord record;
    // Derived from the key alone: the first 24 of the digest's 64 hex digits, so the same key
    // gives the same receipt id.
    record.receipt_id = "visualization-receipt-" + sha256Hex(request.idempotency_key).substr(0, 24);
    record.idempotency_key = request.idempotency_key;
    record.operation = request.operation;
    record.correlation_id = request.correlation_id;
    record.request_digest = requestDigest;
    record.widget_id = packet.widget_id;
    record.content_digest = sha256Hex(packet.widget_code);
    record.relative_handle = std::string(relativeHandlePrefix) + fileName;
    record.previous_record_digest = lastDigest;
    // Computed last, with the link to the previous record already set; a covered field changed
    // after this would make the next full verification fail.
    record.record_digest = JSONForm::canonicalDigest(JSONForm::toJSON(record.unsignedForm()));

    // The old bytes stay as they were; a last line without its line feed gets one first. A line
    // added to the ledger the index verified joins the index as written; a ledger made now is
    // read from the file by the next store.
    const std::string line = JSONForm::canonical(JSONForm::toJSON(record)) + "\n";
    // The line is written before the widget file. In the other order, a crash between the two
    // would leave a widget that no receipt accounts for.
    const std::optional<LineFileAppend::Appended> appended = addLedgerLine(root.get(), line);
    if (appended && LineFileTail::isSingleTextLine(line)) {
        index.tail.appended(*appended, line, record.record_digest);
    } else {
        index.tail.forget();
    }
    // A known tail implies that the line was appended, since the other branch forgot the tail, so
    // reading appended here is valid.
    if (index.tail.known()) {
        // The span leaves out the line feed: a line of 501 bytes is remembered with length 500,
        // starting at the offset where it was really written.
        index.byKey.try_emplace(record.idempotency_key,
                                LineFileSpan{appended->lineOffset, static_cast<std::uint32_t>(line.size() - 1)});
    } else {
        // Forgetting costs only time: the next store verifies the ledger from its start and finds
        // this line there.
        index.clear();
    }

    const UniqueFd folder = openWidgetFolder(root.get(), true);
    // A failure here reaches the caller although the ledger line stands. Sending the same request
    // again takes the replay branch above, which writes the missing file.
    writeWidget(folder.get(), packet, visualizationWidgetTemporaries);
    return record.receipt();
}

} // namespace tavrix
