/*
 * Accepts a transfer bundle folder only when its manifest, receipt, checksum file and payloads all
 * agree, and returns the bytes and file identities it saw. Control runs from the folder listing to
 * the two JSON documents, then to the rules on the manifest's own values, then to the payloads,
 * and ends with a second read of everything through the same folder descriptor. Parsing helpers
 * raise on the first broken rule, so the code after a check relies on it. Payload digests are
 * compared on helper threads that share the payload buffers with the reading thread; a buffer has
 * to be published before a helper may look at it.
 */
#include "runtime/transfer/NativeTransferBundleInspection.hpp"

#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "runtime/transfer/NativeTransferBundle.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace tavrix::NativeTransferBundle {

namespace {

using NativeManualTransfer::Failure;
using NativeManualTransfer::Identity;
using NativeManualTransfer::raise;
using nlohmann::json;

// Bounds the receipt's "file_count" and "bytes" as well as each entry's "byte_count", so inspect
// cannot accept a bundle whose entries add up to more than this.
constexpr std::int64_t integerLimit = 33554432;

// Callers dereference pointers and optionals right after this returns, so a failed check must
// leave by exception.
void transferBundleInspectionRequire(bool holds, Failure failure = Failure::invalidBundle) {
    if (!holds) {
        raise(failure);
    }
}

// These eleven keys must stay in step with those manifestBytes writes, because canonicalObject
// refuses a document with one key more or less.
const std::set<std::string>& manifestKeys() {
    static const std::set<std::string> keys{"schema",
                                            "plan_sha256",
                                            "source_root",
                                            "destination_root",
                                            "mode",
                                            "enabled_categories",
                                            "session_content_approved",
                                            "entries",
                                            "network_called",
                                            "source_mutated",
                                            "claim_boundary"};
    return keys;
}

const std::set<std::string>& receiptKeys() {
    static const std::set<std::string> keys{"schema",
                                            "status",
                                            "plan_sha256",
                                            "manifest_sha256",
                                            "file_count",
                                            "bytes",
                                            "transaction_completion_proven",
                                            "network_called",
                                            "source_mutated",
                                            "provider_effect_proven",
                                            "remote_sync_proven"};
    return keys;
}

const std::set<std::string>& entryKeys() {
    static const std::set<std::string> keys{"relative_path", "category", "payload", "sha256", "byte_count"};
    return keys;
}

// Object keys are unique, so equal sizes plus the presence of each expected key rule out extra
// keys. With five expected keys, an object of five that has one unknown key lacks an expected one
// and fails.
bool hasExactKeys(const json& object, const std::set<std::string>& keys) {
    if (!object.is_object() || object.size() != keys.size()) {
        return false;
    }
    return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return object.contains(key); });
}

// The object the bytes hold when they are exactly its compact sorted form with `keys`.
json canonicalObject(ByteView bytes, const std::set<std::string>& keys) {
    json parsed;
    try {
        parsed = json::parse(bytes.begin(), bytes.end());
        transferBundleInspectionRequire(hasExactKeys(parsed, keys));
        // Writing the parsed value out again and comparing bytes refuses spaces, another key order
        // and repeated keys. A repeated key survives parsing only once, so the rewritten text is
        // shorter than the input. One content therefore has one accepted spelling, which gives its
        // SHA-256 a fixed meaning.
        transferBundleInspectionRequire(PlatformJSON::compactSorted(parsed) ==
                                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const json::exception&) {
        raise(Failure::invalidBundle);
    } catch (const Error<PlatformJSONError>&) {
        raise(Failure::invalidBundle);
    }
    return parsed;
}

// The pointer leads into `object` and is valid only while that document lives and is not changed.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing key and a value of another type both give null, so one null check in the caller covers
// both.
const std::string* text(const json& object, const char* key) {
    const json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string hashText(const json& object, const char* key) {
    const std::string* value = text(object, key);
    transferBundleInspectionRequire(value != nullptr && isSha256Hex(*value));
    return *value;
}

// Only JSON true and false count; 0, null or "false" fail with invalidBundle rather than being
// read as false.
bool booleanValue(const json& object, const char* key) {
    const json* value = member(object, key);
    transferBundleInspectionRequire(value != nullptr && value->is_boolean());
    return value->get<bool>();
}

void requireFalse(const json& object, const char* key) { transferBundleInspectionRequire(!booleanValue(object, key)); }

// An integer written without fraction or exponent, 0 to 32 MiB; anything else counts as missing.
std::optional<std::int64_t> integerValue(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    // Non-negative numbers parse as unsigned. Comparing them before the conversion keeps a value
    // above the signed range, such as 18446744073709551615, from turning into -1; negative numbers
    // take the signed path below.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(integerLimit) ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    const auto number = value->get<std::int64_t>();
    return number >= 0 && number <= integerLimit ? std::optional<std::int64_t>(number) : std::nullopt;
}

// The category a bundle written before the category followed only the source folder's own name
// recorded for `path`: the folders above the source folder counted too ("sessions" or "runs"
// anywhere above it, else the path's own category, else the nearest category folder above it).
// Such bundles are still read.
std::string categoryByEveryFolder(std::string_view path, const std::filesystem::path& sourceRoot) {
    std::vector<std::filesystem::path> folders;
    for (std::filesystem::path folder = sourceRoot;; folder = folder.parent_path()) {
        folders.push_back(folder);
        // The root is its own parent, so the test comes after the push and the root is still
        // included: "/a/b" gives "/a/b", "/a" and "/".
        if (folder == folder.parent_path()) break;
    }
    // Session folders are looked for first, so a "sessions" folder above the source outranks the
    // category that the path has by itself, and its entries then need session approval.
    for (const auto& folder : folders) {
        if (NativeManualTransfer::category("", folder) == "sessions") return "sessions";
    }
    if (std::string own = NativeManualTransfer::category(path); own != "workspace") return own;
    // The list runs from the source folder upward, so the first match is the nearest one.
    for (const auto& folder : folders) {
        if (std::string above = NativeManualTransfer::category("", folder); above != "workspace") return above;
    }
    return "workspace";
}

// Empty parts are skipped. For "/Skills//a" the first round finds a slash at 0 and moves start to
// 1, the second finds one at 7 and returns "skills". An empty path or one of slashes only gives an
// empty string.
std::string firstPartLowered(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            return unicode::lowercased(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return {};
}

// The version decides in inspect whether SHA256SUMS must exist (2) or must be absent (1).
int manifestVersion(const json& manifest) {
    const std::string* schema = text(manifest, "schema");
    transferBundleInspectionRequire(schema != nullptr && (*schema == manifestSchemaV2 || *schema == manifestSchemaV1));
    return *schema == manifestSchemaV2 ? 2 : 1;
}

// Everything of the manifest that needs only its own values (after its schema and plan digest).
Manifest manifestFields(const json& document, int version, std::string planSHA256) {
    // Expects a document that already passed canonicalObject and a plan digest that passed
    // hashText. The checks run in a fixed order, and the first that fails decides which failure
    // the caller sees.
    Manifest manifest;
    manifest.version = version;
    manifest.planSHA256 = std::move(planSHA256);
    const std::string* source = text(document, "source_root");
    const std::string* destination = text(document, "destination_root");
    const std::string* mode = text(document, "mode");
    transferBundleInspectionRequire(source != nullptr && destination != nullptr && mode != nullptr);
    transferBundleInspectionRequire(NativeManualTransfer::supportedModes().contains(*mode));
    manifest.sourceRoot = *source;
    manifest.destinationRoot = *destination;
    manifest.mode = *mode;

    const json* enabled = member(document, "enabled_categories");
    transferBundleInspectionRequire(enabled != nullptr && enabled->is_array());
    for (const json& element : *enabled) {
        transferBundleInspectionRequire(element.is_string() &&
                                        NativeManualTransfer::categories().contains(element.get<std::string>()));
        const std::string& name = element.get_ref<const std::string&>();
        // Each name must be greater than the one before, which forces sorted order and refuses
        // repeats: "knowledge", "skills" passes, while "skills", "skills" fails.
        transferBundleInspectionRequire(manifest.enabledCategories.empty() || manifest.enabledCategories.back() < name);
        manifest.enabledCategories.push_back(name);
    }
    const json* entries = member(document, "entries");
    transferBundleInspectionRequire(entries != nullptr && entries->is_array() && !entries->empty() &&
                                    entries->size() <= NativeManualTransfer::maximumSelectedFiles);
    transferBundleInspectionRequire(
        std::all_of(entries->begin(), entries->end(), [](const json& entry) { return entry.is_object(); }));
    const std::string* boundary = text(document, "claim_boundary");
    // The length is counted in bytes of UTF-8, not in characters.
    transferBundleInspectionRequire(boundary != nullptr && !boundary->empty() && boundary->size() <= 1024);
    manifest.claimBoundary = *boundary;
    manifest.sessionContentApproved = booleanValue(document, "session_content_approved");
    requireFalse(document, "network_called");
    requireFalse(document, "source_mutated");

    transferBundleInspectionRequire(manifest.sourceRoot.starts_with('/') && manifest.destinationRoot.starts_with('/'));
    NativeManualTransfer::validateRoot(manifest.sourceRoot);
    NativeManualTransfer::validateRoot(manifest.destinationRoot);

    const std::filesystem::path sourceRoot(manifest.sourceRoot);
    const bool vaultOnly = manifest.mode == "vault_only";
    // True only when neither the current nor the older category rule places the source folder in a
    // category. The vault_only check below depends on it.
    const bool rootIsWorkspace = NativeManualTransfer::category("", sourceRoot) == "workspace" &&
                                 categoryByEveryFolder("", sourceRoot) == "workspace";
    const std::set<std::string> vaultFolders{"skills", "sessions", "runs", "knowledge", "ledgers"};
    std::int64_t total = 0;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const json& object = (*entries)[i];
        transferBundleInspectionRequire(hasExactKeys(object, entryKeys()));
        Entry entry;
        const std::string* path = text(object, "relative_path");
        // A path must already be in NFC, so a name written with a letter and a separate combining
        // accent is refused. Otherwise two entries could look the same yet differ in bytes.
        transferBundleInspectionRequire(path != nullptr && unicode::nfc(*path) == *path);
        entry.relativePath = *path;
        const std::string* category = text(object, "category");
        // The category is worked out again from the path and the source folder, so a manifest
        // cannot relabel session content to escape the approval checks. Either rule may match, and
        // the recorded name is the one used from here on.
        transferBundleInspectionRequire(category != nullptr &&
                                        (*category == NativeManualTransfer::category(*path, sourceRoot) ||
                                         *category == categoryByEveryFolder(*path, sourceRoot)));
        entry.category = *category;
        const std::string* payload = text(object, "payload");
        // The payload name follows from the entry's position, so a manifest cannot point at a file
        // of its own choosing and reordering entries without renaming payloads fails.
        transferBundleInspectionRequire(payload != nullptr && *payload == NativeManualTransfer::payloadName(i));
        entry.payload = *payload;
        entry.sha256 = hashText(object, "sha256");
        const std::optional<std::int64_t> byteCount = integerValue(object, "byte_count");
        transferBundleInspectionRequire(byteCount && *byteCount <= NativeManualTransfer::maximumFileBytes);
        entry.byteCount = *byteCount;
        NativeManualTransfer::validateRelative(entry.relativePath);
        // Workspace entries need no enabled category but are barred in vault_only mode; an entry
        // of another category must have that category listed.
        if (entry.category == "workspace") {
            transferBundleInspectionRequire(!vaultOnly);
        } else {
            transferBundleInspectionRequire(std::find(manifest.enabledCategories.begin(),
                                                      manifest.enabledCategories.end(),
                                                      entry.category) != manifest.enabledCategories.end());
        }
        // With a workspace source folder, "Skills/a.md" passes because its first part lowers to
        // "skills", and "Notes/a.md" fails. When the source folder itself lies in a category, the
        // first part does not matter.
        if (vaultOnly) {
            transferBundleInspectionRequire(vaultFolders.contains(firstPartLowered(entry.relativePath)) ||
                                            !rootIsWorkspace);
        }
        if (entry.category == "sessions") {
            transferBundleInspectionRequire(manifest.sessionContentApproved);
        }
        // Each count is already bounded and the sum is tested after each addition, so the total
        // cannot overflow before the limit stops it.
        total += entry.byteCount;
        transferBundleInspectionRequire(total <= NativeManualTransfer::maximumTotalBytes, Failure::sizeLimit);
        manifest.entries.push_back(std::move(entry));
    }

    std::vector<std::string> lowered;
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const std::string& path = manifest.entries[i].relativePath;
        // Strictly ascending paths give the entries one possible order and exclude exact
        // duplicates.
        transferBundleInspectionRequire(i == 0 || manifest.entries[i - 1].relativePath < path);
        lowered.push_back(unicode::lowercased(path));
    }
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        for (std::size_t j = 0; j < lowered.size(); ++j) {
            // Both orders of each pair are visited, so testing one prefix direction is enough.
            // "Docs/a" and "docs/A" clash as equal, and "docs" and "docs/a" clash because one name
            // would have to be both file and folder. The added slash lets "docs" and "docs2/a"
            // stand together. The work grows with the square of the entry count, which
            // maximumSelectedFiles bounds.
            transferBundleInspectionRequire(i == j ||
                                            (lowered[i] != lowered[j] && !lowered[j].starts_with(lowered[i] + "/")));
        }
    }
    return manifest;
}

// The folder's last path component.
std::string folderName(const std::filesystem::path& folder) {
    // Trailing slashes are dropped first, so "/tmp/x/" gives "x" where the path's own filename
    // would be empty. "/" gives an empty name.
    std::string path = folder.native();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A second read of a file must find the same file with the same bytes.
void readAgain(const std::string& name, int folder, const NativeManualTransfer::SelectedFile& first,
               std::int64_t limit) {
    transferBundleInspectionRequire(
        NativeManualTransfer::readSelectedAgain(name, folder, limit, first.identity, first.bytes), Failure::stalePlan);
}

// A second read of every payload must find the same files with the same bytes. The caller's
// thread reads from the first payload up and a helper from the last down until they meet; as
// reading has no effect, the outcome is the one of reading in entry order: the failure of the
// first payload that fails.
void readPayloadsAgain(const Manifest& manifest, int folder, const Inspection& inspection) {
    const std::size_t count = manifest.entries.size();
    std::vector<std::atomic<bool>> taken(count);
    // One slot per payload, written only by the thread that took that payload, so the slots need
    // no lock.
    std::vector<std::exception_ptr> failures(count);
    // False when the other thread took the payload or it failed.
    const auto readAgain = [&](std::size_t i) {
        // The exchange lets exactly one thread win a payload. Finding it taken means the two
        // threads have met, so the loser can stop: everything beyond belongs to the other side.
        if (taken[i].exchange(true)) {
            return false;
        }
        try {
            transferBundleInspectionRequire(
                NativeManualTransfer::readSelectedAgain(manifest.entries[i].payload, folder,
                                                        NativeManualTransfer::maximumFileBytes,
                                                        inspection.fileIdentities[i + 2], inspection.payloads[i]),
                Failure::stalePlan);
        } catch (...) {
            // An exception that left the helper's thread function would end the process, so it is
            // kept here and rethrown by the caller's thread. It also keeps the caller's own loop
            // from throwing past the join.
            failures[i] = std::current_exception();
            return false;
        }
        return true;
    };
    // The capture is evaluated on the calling thread, so the helper gets the caller's fault
    // context and not its own.
    std::thread downward([&, context = fault::current()] {
        const fault::Share share(context);
        // Counting with i and reading i - 1 keeps the unsigned index from wrapping below zero,
        // also when there are no payloads.
        for (std::size_t i = count; i > 0 && readAgain(i - 1); --i) {
        }
    });
    for (std::size_t i = 0; i < count && readAgain(i); ++i) {
    }
    // The join must come before the failures are looked at, since the helper may still be writing
    // its slot.
    downward.join();
    // A thread stops at its own failure while the other goes on until they meet. With five
    // payloads where 1 and 3 fail, payload 2 may stay unread, but 0 and 1 were read and the
    // failure of 1 is the one rethrown.
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

// Compares payloads with their manifest digests on two helper threads as the reader publishes
// them, in entry order, one thread taking the even positions and the other the odd ones. When
// the reader is done it compares whatever no helper has taken yet itself rather than wait for
// a helper that is slow to get a processor. Each payload is compared once. `payloads` is sized
// up front; an element is only read after it was published and is not changed afterwards.
class PayloadDigests {
  public:
    PayloadDigests(const std::vector<Entry>& entries, const std::vector<Bytes>& payloads)
        : entries_(entries), payloads_(payloads), taken_(entries.size()) {
        // The helpers start in the constructor body, when all members they use already exist. Both
        // vectors are held by reference and must outlive this object.
        for (std::size_t first = 0; first < threads_.size(); ++first) {
            threads_[first] = std::thread([this, first] { run(first); });
        }
    }

    // The helper threads hold `this`, so the object must stay where it was built.
    PayloadDigests(const PayloadDigests&) = delete;
    PayloadDigests& operator=(const PayloadDigests&) = delete;

    // Joins the helpers on every way out of the scope, but reports nothing; only requireMatched
    // tells whether the digests matched.
    ~PayloadDigests() { finish(); }

    // The first `count` payloads are in place.
    void published(std::size_t count) {
        {
            // The lock pairs with the one in run: a helper that sees the new count also sees the
            // payload bytes written before it.
            const std::lock_guard lock(mutex_);
            published_ = count;
        }
        // Both helpers wait on the same condition for different positions. Waking just one could
        // wake the helper whose payload is not there yet and leave the other asleep.
        changed_.notify_all();
    }

    // Compares every published payload that no helper took, waits for the helpers and fails
    // with invalidBundle on a mismatch.
    void requireMatched() {
        std::size_t published = 0;
        {
            const std::lock_guard lock(mutex_);
            // Only payloads published so far are compared, which lets inspect call this after a
            // failed read, when later buffers are not filled.
            published = published_;
        }
        guarded([&] {
            for (std::size_t i = 0; i < published && matched_.load(); ++i) {
                compare(i);
            }
        });
        finish();
        // The helpers are joined by now, so the failure is read without the lock. An exception
        // thrown while hashing takes precedence over a mismatch.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        transferBundleInspectionRequire(matched_.load());
    }

  private:
    void run(std::size_t first) {
        guarded([&] {
            // The start index and the stride split the work: helper 0 takes 0, 2, 4 and helper 1
            // takes 1, 3, 5. A mismatch found by any thread ends the loops.
            for (std::size_t i = first; i < entries_.size() && matched_.load(); i += threads_.size()) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return published_ > i || closed_; });
                    // Closing ends only the wait for payloads that never arrived; a payload
                    // published before the close is still compared.
                    if (published_ <= i) {
                        return;
                    }
                }
                compare(i);
            }
        });
    }

    // Compares payload `index` unless another thread has taken it.
    void compare(std::size_t index) {
        // The flag is claimed before hashing, so a thread that comes second skips the costly part.
        if (!taken_[index].exchange(true) && NativeManualTransfer::hash(payloads_[index]) != entries_[index].sha256) {
            // Nothing sets this back to true, so one mismatch decides the result whatever the
            // other threads find.
            matched_.store(false);
        }
    }

    template <typename Work>
    void guarded(Work work) {
        try {
            work();
        } catch (...) {
            const std::lock_guard lock(mutex_);
            // The first exception is kept; later ones are dropped.
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }

    // May run twice, from requireMatched and again from the destructor; joined threads are skipped
    // the second time. The flag is set under the lock so that a helper between its test and its
    // sleep cannot miss the wake-up.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    const std::vector<Entry>& entries_;
    const std::vector<Bytes>& payloads_;
    std::vector<std::atomic<bool>> taken_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t published_ = 0;
    bool closed_ = false;
    std::atomic<bool> matched_ = true;
    std::exception_ptr failure_;
    std::array<std::thread, 2> threads_;
};

} // namespace

// Sums the recorded counts, which inspect has matched against the real payload sizes.
std::int64_t Inspection::totalBytes() const {
    std::int64_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.byteCount;
    }
    return total;
}

std::int64_t Manifest::totalBytes() const {
    std::int64_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.byteCount;
    }
    return total;
}

// Checks the manifest bytes alone; the receipt, the folder name and the payloads are checked only
// by inspect.
Manifest readManifest(ByteView bytes) {
    const json document = canonicalObject(bytes, manifestKeys());
    const int version = manifestVersion(document);
    return manifestFields(document, version, hashText(document, "plan_sha256"));
}

// Gives back the exact input bytes for a manifest from readManifest, because that accepts only the
// canonical form and requires both fixed flags to be false. The values are not checked here.
Bytes manifestBytes(const Manifest& manifest) {
    // An explicit array makes an empty list come out as [] and not as null.
    json entries = json::array();
    for (const Entry& entry : manifest.entries) {
        entries.push_back(json{{"relative_path", entry.relativePath},
                               {"category", entry.category},
                               {"payload", entry.payload},
                               {"sha256", entry.sha256},
                               {"byte_count", entry.byteCount}});
    }
    const json document{
        {"schema", std::string(manifest.version == 1 ? manifestSchemaV1 : manifestSchemaV2)},
        {"plan_sha256", manifest.planSHA256},
        {"source_root", manifest.sourceRoot},
        {"destination_root", manifest.destinationRoot},
        {"mode", manifest.mode},
        {"enabled_categories", manifest.enabledCategories},
        {"session_content_approved", manifest.sessionContentApproved},
        {"entries", std::move(entries)},
        {"network_called", false},
        {"source_mutated", false},
        {"claim_boundary", manifest.claimBoundary},
    };
    return toBytes(PlatformJSON::compactSorted(document));
}

Inspection inspect(const std::filesystem::path& bundleURL, const std::optional<std::string>& expectedManifestSHA256,
                   bool sessionContentApproved, const std::function<void()>& afterPayloadRead) {
    using NativeManualTransfer::readSelected;
    using NativeManualTransfer::SelectedFile;
    // A malformed expected digest is the caller's mistake and gives invalidRequest; a well-formed
    // one that does not match gives invalidBundle further down.
    if (expectedManifestSHA256 && !isSha256Hex(*expectedManifestSHA256)) {
        raise(Failure::invalidRequest);
    }
    // All reads go through this one descriptor, so replacing the folder at its path cannot mix
    // files of two folders. The path is opened again at the end to notice such a swap.
    const UniqueFd folder = NativeManualTransfer::openDirectory(bundleURL);
    const Identity folderIdentity = NativeManualTransfer::identity(folder.get());
    const std::set<std::string> names = inventory(folder.get());

    const SelectedFile manifestFile = readSelected("manifest.json", folder.get(), maximumDocumentBytes);
    const SelectedFile receiptFile = readSelected("receipt.json", folder.get(), maximumDocumentBytes);
    const std::string manifestSHA256 = NativeManualTransfer::hash(manifestFile.bytes);
    // Checked before any JSON is parsed, so a manifest other than the expected one is refused on
    // its raw bytes.
    transferBundleInspectionRequire(!expectedManifestSHA256 || *expectedManifestSHA256 == manifestSHA256);

    const json manifestDocument = canonicalObject(manifestFile.bytes, manifestKeys());
    const json receipt = canonicalObject(receiptFile.bytes, receiptKeys());

    const int version = manifestVersion(manifestDocument);
    const std::string* receiptSchema = text(receipt, "schema");
    const std::string* receiptStatus = text(receipt, "status");
    transferBundleInspectionRequire(receiptSchema != nullptr && *receiptSchema == NativeManualTransfer::receiptSchema);
    transferBundleInspectionRequire(receiptStatus != nullptr && *receiptStatus == "local_bytes_observed");
    std::string planSHA256 = hashText(manifestDocument, "plan_sha256");
    // The folder name carries the plan digest, so a renamed bundle is refused even when its
    // contents are intact.
    transferBundleInspectionRequire(folderName(bundleURL) == std::string(bundlePrefix) + planSHA256);
    const std::string* receiptPlan = text(receipt, "plan_sha256");
    const std::string* receiptManifest = text(receipt, "manifest_sha256");
    transferBundleInspectionRequire(receiptPlan != nullptr && *receiptPlan == planSHA256);
    // This closes the chain: the receipt fixes the manifest's bytes, and the manifest fixes each
    // payload by its SHA-256.
    transferBundleInspectionRequire(receiptManifest != nullptr && *receiptManifest == manifestSHA256);
    for (const char* flag : {"transaction_completion_proven", "network_called", "source_mutated",
                             "provider_effect_proven", "remote_sync_proven"}) {
        requireFalse(receipt, flag);
    }

    // The plan digest is moved away here, so the comparisons that use it have to stay above.
    const Manifest manifest = manifestFields(manifestDocument, version, std::move(planSHA256));
    // A missing or out-of-range count is an empty optional, which never equals a number, so it
    // fails here too.
    transferBundleInspectionRequire(integerValue(receipt, "file_count") ==
                                    static_cast<std::int64_t>(manifest.entries.size()));
    transferBundleInspectionRequire(integerValue(receipt, "bytes") == manifest.totalBytes());

    std::set<std::string> expectedNames{"manifest.json", "receipt.json"};
    if (version == 2) {
        expectedNames.insert("SHA256SUMS");
    }
    for (const Entry& entry : manifest.entries) {
        expectedNames.insert(entry.payload);
    }
    // Equality works both ways: a stray file is refused just like a missing one, and so is
    // SHA256SUMS in a version 1 bundle.
    transferBundleInspectionRequire(names == expectedNames);

    const bool hasSessions = std::any_of(manifest.entries.begin(), manifest.entries.end(),
                                         [](const Entry& entry) { return entry.category == "sessions"; });
    // The approval recorded in the manifest is not enough; the caller has to consent as well. The
    // test comes before any payload is read.
    transferBundleInspectionRequire(!hasSessions || sessionContentApproved, Failure::sessionConsentRequired);

    std::optional<SelectedFile> checksums;
    if (version == 2) {
        checksums = readSelected("SHA256SUMS", folder.get(), maximumChecksumBytes);
        std::vector<std::string> hashes;
        for (const Entry& entry : manifest.entries) {
            hashes.push_back(entry.sha256);
        }
        // The expected file is rebuilt from the manifest's bytes and the entry digests in entry
        // order, then compared whole, so its lines need no parsing.
        transferBundleInspectionRequire(checksums->bytes ==
                                        NativeManualTransfer::checksumFile(manifestFile.bytes, hashes));
    }

    Inspection inspection;
    // The order is fixed: manifest, receipt, payloads in entry order, then SHA256SUMS if present.
    // Payload i therefore sits at i + 2, which readPayloadsAgain counts on; a version 2 bundle
    // with three payloads ends with six identities.
    inspection.fileIdentities = {manifestFile.identity, receiptFile.identity};
    if (afterPayloadRead) {
        // The callback runs after each payload's first read has been checked.
        for (const Entry& entry : manifest.entries) {
            SelectedFile payload = readSelected(entry.payload, folder.get(), NativeManualTransfer::maximumFileBytes);
            transferBundleInspectionRequire(static_cast<std::int64_t>(payload.bytes.size()) == entry.byteCount &&
                                            NativeManualTransfer::hash(payload.bytes) == entry.sha256);
            inspection.fileIdentities.push_back(payload.identity);
            inspection.payloads.push_back(std::move(payload.bytes));
            afterPayloadRead();
        }
        readPayloadsAgain(manifest, folder.get(), inspection);
    } else {
        // Without a callback the digests are checked on helper threads while the reading goes
        // on. Reading has no effect, so the outcome is the one of checking each payload right
        // after its read: a digest mismatch wins over any later failure. Every buffer is
        // reserved at its manifest size and made present in one step before the reading; a
        // file of another size is read all the same and then refused.
        inspection.payloads.resize(manifest.entries.size());
        std::vector<ByteView> spans;
        for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
            Bytes& buffer = inspection.payloads[i];
            // The count was limited by manifestFields, so the manifest cannot ask for an
            // arbitrarily large buffer. Reserving leaves the size at zero.
            buffer.reserve(static_cast<std::size_t>(manifest.entries[i].byteCount));
            spans.emplace_back(buffer.data(), buffer.capacity());
        }
        NativeManualTransfer::makePresent(spans);
        // The payload vector already has its final length, so its elements do not move while
        // helpers read them. Being declared last, this object is destroyed first and joins its
        // helpers while the vectors still exist.
        PayloadDigests digests(manifest.entries, inspection.payloads);
        try {
            for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
                const Identity identity = NativeManualTransfer::readSelectedInto(
                    manifest.entries[i].payload, folder.get(), NativeManualTransfer::maximumFileBytes,
                    inspection.payloads[i]);
                // The size is tested before publishing, so a payload of the wrong length is never
                // handed to the helpers.
                transferBundleInspectionRequire(static_cast<std::int64_t>(inspection.payloads[i].size()) ==
                                                manifest.entries[i].byteCount);
                inspection.fileIdentities.push_back(identity);
                digests.published(i + 1);
            }
            readPayloadsAgain(manifest, folder.get(), inspection);
        } catch (...) {
            // If payload 0 has a wrong digest and payload 2 cannot be read, this raises
            // invalidBundle and the read failure is dropped. If all published digests match, the
            // original failure goes on unchanged.
            digests.requireMatched();
            throw;
        }
        digests.requireMatched();
    }
    readAgain("manifest.json", folder.get(), manifestFile, maximumDocumentBytes);
    if (checksums) {
        readAgain("SHA256SUMS", folder.get(), *checksums, maximumChecksumBytes);
        inspection.fileIdentities.push_back(checksums->identity);
    }
    readAgain("receipt.json", folder.get(), receiptFile, maximumDocumentBytes);

    // Finds files added or removed while the reading went on, which rereading the known names
    // would not show.
    transferBundleInspectionRequire(inventory(folder.get()) == names, Failure::stalePlan);
    {
        const UniqueFd again = NativeManualTransfer::openDirectory(bundleURL);
        const Identity againIdentity = NativeManualTransfer::identity(again.get());
        // The first descriptor is still open, so its inode number cannot have been given to a new
        // folder; equal device and inode mean the path still leads to the same folder.
        transferBundleInspectionRequire(againIdentity.device == folderIdentity.device &&
                                            againIdentity.inode == folderIdentity.inode,
                                        Failure::stalePlan);
    }

    inspection.bundleURL = bundleURL;
    inspection.manifestSHA256 = manifestSHA256;
    inspection.receiptSHA256 = NativeManualTransfer::hash(receiptFile.bytes);
    inspection.originalPlanSHA256 = manifest.planSHA256;
    inspection.entries = manifest.entries;
    inspection.bundleIdentity = folderIdentity;
    // Records the consent passed by the caller, not the manifest's own field.
    inspection.sessionContentApproved = sessionContentApproved;
    return inspection;
}

} // namespace tavrix::NativeTransferBundle
