#pragma once
// The visualization request interface: one NativeVisualizationRequest gets one
// NativeVisualizationResponse (or a NativeVisualizationError). It lists the two fixed themes,
// lists, loads and renders the widgets kept in the data root, stores widgets under an idempotent,
// hash-chained receipt ledger, and answers generation as not available. No network, model or
// other process; every effect is a file under the data root.
//
// Files, relative to the data root (opened from "/" without following links, made 0700):
//   native-visualization-receipts.jsonl          the receipt ledger (0600): one canonical record per
//                                                line, each line's previous_record_digest the
//                                                record_digest of the line before; at most 64 MiB
//   native-visualization-receipts.lock           empty (0600), exists to carry the stores' flock;
//                                                created on the first store, never removed
//   state/, state/visualize-widgets/             folders made 0700 on the first store
//   state/visualize-widgets/<widget_id>.json     one canonical widget packet (0600); at most 4 MiB
//   .<prefix>-<UUID>.tmp beside its target       temporaries of durable writes; prefixes
//                                                "visualization-receipts", "visualization-widget",
//                                                "visualization-widget-replay"
// Writes: a widget file is a flushed 0600 temporary renamed over the target, then the folder
// flushed; a reader sees the old file or the new one. The ledger's first line is published the
// same way but never over a name (a ledger that appeared meanwhile gets the line appended); every
// later line is added at the end with one O_APPEND write and an fsync (LineFileAppend), a last
// line without its line feed getting one first, a failed write cut back to the old length. Order
// of a store: ledger first, then the widget file, so a store cut short between them leaves a line
// whose file is missing, and repeating the same request rewrites the file (the receipt says
// recorded_before_mutation).
// Bound: the ledger's reader and writer share maximumLedgerBytes: a larger ledger is refused
// (ledgerTooLarge) and a store whose line would pass it is refused with the ledger as it was. A
// line is added only by a person's confirmed store (about 700 bytes), so the bound holds some
// 90,000 stores, far beyond normal use.
// Cost: the process remembers what it verified of each data root's ledger (LineFileTail: device,
// inode, size, modification and change time, a SHA-256 of the verified bytes, last record
// digest) and where each idempotency key's line is, so a store verifies only the lines added
// since the last one it saw (its own line joins as written; a file another writer grew is hashed
// again up to where it was verified; the whole file is verified when it is no longer that file)
// and reads back only the line of a repeated key.
// Locking: one process-wide mutex and an exclusive flock on the lock file (no time limit) around
// each store, from reading the ledger to writing the widget, so two stores in one process or in
// two never lose each other's line; under it a store removes the ledger temporaries a killed
// writer left. Reads take none (every file they read is replaced by rename). Every operation
// returns only once its work is done; a listing of many widgets reads and checks its files on a
// few helper threads beside the caller's, all ended before it returns.
// Failures: a link or wrong kind of file or folder, or a ledger with a second link or another
// owner, is unsafeFilesystem; an unreadable, oversized, undecodable or invalid widget file or
// ledger line, or a broken chain, is corruptRecord (a tampered ledger blocks stores, not reads);
// a ledger past its bound is ledgerTooLarge; a failed create, list, read, flush or rename is
// durabilityFailure. Nothing is written before the ledger write of a store.

#include "runtime/foundation/Clock.hpp"
#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativeVisualizationRuntime {
  public:
    static constexpr std::string_view schema = NativeVisualizationValues::apiSchema;
    static constexpr std::string_view widgetSchema = NativeVisualizationValues::widgetSchema;
    static constexpr std::size_t maximumWidgetBytes = NativeVisualizationRules::maximumWidgetBytes;
    static constexpr std::string_view defaultTheme = NativeVisualizationRules::defaultTheme;
    static constexpr std::array<std::string_view, 5> readOperations = {
        "visualization.themes.list", "visualization.widgets.list", "visualization.widget.get",
        "visualization.widget.render", "visualization.widget.raster_input"};
    static constexpr std::array<std::string_view, 2> explicitOperations = {"visualization.widget.store",
                                                                           "visualization.widget.generate"};

    static constexpr std::string_view ledgerFileName = "native-visualization-receipts.jsonl";
    static constexpr std::string_view lockFileName = "native-visualization-receipts.lock";
    static constexpr std::string_view widgetFolder = "state/visualize-widgets";
    static constexpr std::size_t maximumWidgetFileBytes = 4u * 1024u * 1024u;
    static constexpr std::size_t maximumLedgerBytes = 64u * 1024u * 1024u;
    // A listing starts a helper thread for every this many widget files, up to this many helpers.
    static constexpr std::size_t listingFilesPerThread = 16;
    static constexpr std::size_t listingHelperThreads = 7;

    // Without a data root, the user's own Tavrix folder (never the test data root). `now` gives
    // the created_at of stored widgets as ISO 8601 UTC text, whose text order is time order.
    // Touches no file. The clock must outlive the runtime.
    explicit NativeVisualizationRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                        const Clock& clock = SystemClock::shared());

    [[nodiscard]] const std::filesystem::path& dataRoot() const { return dataRoot_; }

    [[nodiscard]] NativeVisualizationResponse request(const NativeVisualizationRequest& request) const;
    // Newest first (created_at descending as text, ties by widget id, no created_at last); limit 1 to 200.
    // The files are read and checked on the caller's thread and, for a folder of many widgets, on
    // up to `listingHelperThreads` helper threads that have all ended before it returns; the
    // result, or the failure of the first bad file in folder order, is the one reading them one
    // after the other gives.
    [[nodiscard]] std::vector<NativeVisualizationWidgetSummary> listWidgets(std::int64_t limit) const;
    // As listWidgets(limit) with at most `helperThreads` helper threads (0: all on the caller's).
    [[nodiscard]] std::vector<NativeVisualizationWidgetSummary> listWidgets(std::int64_t limit,
                                                                            std::size_t helperThreads) const;
    [[nodiscard]] NativeVisualizationWidget loadWidget(std::string_view widgetID) const;
    [[nodiscard]] NativeVisualizationRenderDocument renderDocument(std::string_view widgetID,
                                                                   const std::optional<std::string>& theme,
                                                                   const std::optional<std::string>& mode) const;

  private:
    [[nodiscard]] NativeVisualizationStoreReceipt storeWidget(const NativeVisualizationRequest& request) const;

    std::filesystem::path dataRoot_;
    const Clock* clock_;
};

} // namespace tavrix
