/*
 * Keeps a ledger of permissions and results for counting the direct children of a workspace
 * folder, stored as one JSON file of grants, receipts and pending requests under root_. prepare
 * turns a folder into a scope whose digest covers its path and its device and inode numbers;
 * status, grant, inspect and revoke rebuild that scope and compare it before they open the ledger.
 * Reads run inside readAccess and changes inside mutateWithCheckpoint; both take the process
 * mutex, then a lock on the root folder, and then load and validate the file. inspect writes a
 * reservation with an unknown outcome before it counts and swaps in the finished receipt
 * afterwards, so an interrupted run leaves a trace that a repeat of the same request finds.
 */
#include "runtime/scopedfile/NativeWorkspaceInspectionAuthority.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_set>

namespace tavrix {

namespace {

using WorkspaceInspectionAuthorityFailure = NativeWorkspaceInspectionAuthorityError;
using Authority = NativeWorkspaceInspectionAuthorityRuntime;

// One leading letter or digit plus 2 to 127 further characters, so an identifier is 3 to 128
// characters long: "a-1" passes, while "a1" is too short and "-a1" starts wrongly. The same
// pattern checks incoming identifiers and stored ones, so tightening it would make load refuse
// ledgers that hold older identifiers.
constexpr std::string_view workspaceInspectionAuthorityIdentifierPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";

// Reading one document: every listed key present with its JSON type; anything else throws.
const nlohmann::json& field(const nlohmann::json& json, const char* key) {
    // The object check comes first because find is meant for objects; an array or a plain value is
    // refused here with the same exception type as a missing key.
    if (!json.is_object()) throw std::invalid_argument("not an object");
    const auto found = json.find(key);
    if (found == json.end()) throw std::invalid_argument("missing key");
    return *found;
}
std::string text(const nlohmann::json& json, const char* key) {
    const auto& value = field(json, key);
    if (!value.is_string()) throw std::invalid_argument("not a string");
    return value.get<std::string>();
}
bool flag(const nlohmann::json& json, const char* key) {
    const auto& value = field(json, key);
    if (!value.is_boolean()) throw std::invalid_argument("not a boolean");
    return value.get<bool>();
}
std::int64_t count(const nlohmann::json& json, const char* key) {
    // The conversion yields an empty optional for a value it does not accept as an integer, which
    // becomes an exception here, so a bad count is never read as zero.
    const auto value = NativeHandoffJSON::integer(&field(json, key));
    if (!value) throw std::invalid_argument("not an integer");
    return *value;
}

nlohmann::json scopeUnsigned(const NativeWorkspaceInspectionScope& scope) {
    // The digest itself is left out because prepare hashes exactly this object to make it; toJSON
    // adds scopeDigest afterwards. Adding or renaming a key here changes the digest of each scope,
    // and grants already stored would no longer match.
    return nlohmann::json{{"schema", scope.schema},
                          {"permissionID", scope.permissionID},
                          {"handlerID", scope.handlerID},
                          {"handlerVersion", scope.handlerVersion},
                          {"effect", scope.effect},
                          {"workspacePath", scope.workspacePath},
                          {"workspaceIdentity", scope.workspaceIdentity}};
}

// "/" and every component opened as a folder without following a link (invalidWorkspace).
UniqueFd openWorkspace(const std::string& path) {
    // A relative path would depend on the current directory, and an embedded NUL would cut the
    // name short once it reaches a C call, so both are refused before the path is split.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    const auto components = DescriptorWalk::absoluteComponents(path);
    if (!components) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder.valid()) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    return folder;
}

// Device and inode together name a folder independently of its path: device 5 and inode 42 give
// "dev:5;ino:42". The text goes into the scope digest and is compared as a string, so its spelling
// must stay the same.
std::string identityOf(const struct stat& st) {
    return "dev:" + std::to_string(static_cast<std::uint64_t>(st.st_dev)) +
           ";ino:" + std::to_string(static_cast<std::uint64_t>(st.st_ino));
}

// The numbers come from fstat on the opened descriptor, not from a second lookup of the path, so
// they belong to the folder that openWorkspace actually reached.
std::string workspaceIdentity(const std::string& path) {
    const UniqueFd folder = openWorkspace(path);
    struct stat st {};
    if (sys::fstat(folder.get(), &st) != 0) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    return identityOf(st);
}

// The standardized form: components joined under "/" (no repeated or trailing slash).
std::string standardizedPath(const std::string& path) {
    const auto components = DescriptorWalk::absoluteComponents(path);
    if (!components) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    std::string result;
    for (const auto& component : *components)
        result += "/" + component;
    // With components a and b the loop has built "/a/b"; the root folder has no components and
    // would give an empty string, hence the special case.
    return result.empty() ? "/" : result;
}

// Tallies by entry type, without following links: a symbolic link counts under others even when it
// points at a folder. The zero defaults are what inspect relies on when it passes {} for receipts
// that carry no result.
struct Counts {
    std::int64_t directories = 0;
    std::int64_t files = 0;
    std::int64_t others = 0;
};

// Counts the entries one level deep and does not descend. The path is opened afresh and the
// identity is compared on that descriptor, which is then the one listed, so a folder swapped in
// under the same path ends in staleScope and is not counted in place of the granted one.
Counts directChildCounts(const std::string& path, const std::string& expectedIdentity) {
    const UniqueFd folder = openWorkspace(path);
    struct stat st {};
    if (sys::fstat(folder.get(), &st) != 0 || identityOf(st) != expectedIdentity)
        fail(WorkspaceInspectionAuthorityFailure::staleScope);
    // fdopendir takes over the descriptor it is given and closedir closes it, while folder is
    // still needed for fstatat below. The duplicate gives each owner its own descriptor to close.
    UniqueFd listingFd(sys::dup(folder.get()));
    if (!listingFd.valid()) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    DIR* listing = ::fdopendir(listingFd.get());
    // On failure fdopendir has not taken the descriptor, so listingFd still owns it and closes it
    // during unwinding. That is why release happens only after this check.
    if (listing == nullptr) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
    (void)listingFd.release(); // the listing owns it now
    const auto closeListing = [&] { ::closedir(listing); };
    Counts counts;
    try {
        while (true) {
            // readdir returns null both at the end of the folder and on an error, and errno is the
            // one thing that tells them apart. It has to be cleared on each pass, because an
            // earlier call may have left it set and a normal end would then look like a failure.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat child {};
            // The name is looked up relative to the open folder, so the path is not walked again.
            // An entry that disappears between readdir and this call fails the whole count; no
            // partial tally is returned.
            if (sys::fstatat(folder.get(), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace);
            }
            if (S_ISDIR(child.st_mode)) {
                ++counts.directories;
            } else if (S_ISREG(child.st_mode)) {
                ++counts.files;
            } else {
                ++counts.others;
            }
        }
    } catch (...) {
        // DIR* has no owning wrapper here, so the failure path closes the listing by hand before
        // passing the exception on; the normal path does it after the try block.
        closeListing();
        throw;
    }
    closeListing();
    return counts;
}

std::string newReceiptID() { return "inspection-" + Uuid::random().lowercaseString(); }

// The store read straight from its bytes by the strict pull reader, building no document: strict
// JSON (valid UTF-8, no byte-order mark, no key twice in any object), every number an int64
// integer, a top-level object whose "grants", "receipts" and "pending" are arrays of objects
// holding every listed key with its JSON type. Other keys are read through and dropped. Throws
// on any fault; the caller turns that into storedRecordInvalid.
class StoreReader {
  public:
    // The reader works on a view of the caller's bytes, so they must outlive this object. load
    // keeps them in a local variable for the whole read.
    explicit StoreReader(const Bytes& bytes)
        : reader_(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  NativeJSONSetting::maximumDepth) {}

    // Fills the store in whatever order the three keys appear in the file. The index handed to the
    // callback is the position in names, so the order of that array and the branches below must
    // change together.
    Authority::Store read() {
        static constexpr std::array<std::string_view, 3> names{"grants", "receipts", "pending"};
        Authority::Store store;
        members(names, [&](std::size_t index) {
            if (index == 0) {
                list([&] { store.grants.push_back(grant()); });
            } else if (index == 1) {
                list([&] { store.receipts.push_back(receipt()); });
            } else {
                list([&] { store.pending.push_back(pending()); });
            }
        });
        reader_.finish();
        return store;
    }

  private:
    using Kind = StrictJSONReader::Kind;

    [[noreturn]] static void refuse() { throw std::invalid_argument("not a store"); }

    // Looks at the kind of the next value without consuming it, so that a wrong type is refused
    // before the matching read call is made.
    void expect(Kind kind) {
        if (reader_.peek() != kind) refuse();
    }

    // An object's members: each listed key, at most once, to `read` by its index; any other key
    // (not repeated either) with its value read through. Every listed key must be present.
    template <std::size_t N, class Read>
    void members(const std::array<std::string_view, N>& names, Read&& read) {
        // The callback must consume exactly one value for its key, otherwise the next nextKey call
        // would start in the wrong place.
        expect(Kind::object);
        reader_.beginObject();
        // One bit per listed key, which limits N to fewer than 32, since shifting a 32-bit value
        // by 32 is undefined.
        std::uint32_t seen = 0;
        std::vector<std::string> others;
        while (const auto key = reader_.nextKey()) {
            const auto found = std::find(names.begin(), names.end(), *key);
            if (found == names.end()) {
                // The key is copied before skip moves the reader on, and the copies are kept so
                // that a repeated unknown key is refused just like a repeated listed one.
                std::string other(*key);
                if (std::find(others.begin(), others.end(), other) != others.end()) refuse();
                others.push_back(std::move(other));
                skip();
                continue;
            }
            const auto index = static_cast<std::size_t>(found - names.begin());
            const std::uint32_t bit = std::uint32_t{1} << index;
            if ((seen & bit) != 0) refuse();
            seen |= bit;
            read(index);
        }
        // All N low bits must be set. For the three top-level keys the mask is (1 << 3) - 1 = 7; a
        // file without "pending" ends with seen = 3 and is refused. An empty list must therefore
        // still be written as an empty array.
        if (seen != (std::uint32_t{1} << N) - 1) refuse();
    }

    // Calls element once per array item; the callback has to read that item completely before
    // nextElement is asked again.
    template <class Element>
    void list(Element&& element) {
        expect(Kind::array);
        reader_.beginArray();
        while (reader_.nextElement())
            element();
    }

    void text(std::string& out) {
        expect(Kind::string);
        reader_.readString(out);
    }
    bool flag() {
        expect(Kind::boolean);
        return reader_.boolean();
    }
    std::int64_t count() {
        expect(Kind::number);
        const auto value = StrictJSONReader::int64(reader_.number());
        // A number that does not convert to an int64 refuses the whole store. Negative values pass
        // here and are caught later by validate.
        if (!value) refuse();
        return *value;
    }

    // A value nobody reads, checked as the rest: no repeated key, integers only.
    void skip() {
        // Recurses through nested objects and arrays. Numbers go through count as well, so a
        // fraction under an unknown key makes the store unreadable even though nobody uses the
        // value.
        switch (reader_.peek()) {
        case Kind::object: {
            reader_.beginObject();
            std::vector<std::string> keys;
            while (const auto key = reader_.nextKey()) {
                std::string name(*key);
                if (std::find(keys.begin(), keys.end(), name) != keys.end()) refuse();
                keys.push_back(std::move(name));
                skip();
            }
            break;
        }
        case Kind::array:
            reader_.beginArray();
            while (reader_.nextElement())
                skip();
            break;
        case Kind::string:
            reader_.readString(scratch_);
            break;
        case Kind::number:
            (void)count();
            break;
        case Kind::boolean:
            (void)reader_.boolean();
            break;
        case Kind::null:
            if (!reader_.skipNull()) refuse();
            break;
        }
    }

    // The switch follows the order of names, with the last entry, active, in the default branch. A
    // new key needs an entry in names and its own case, or it would fall into default and be read
    // as the active flag.
    NativeWorkspaceInspectionGrant grant() {
        static constexpr std::array<std::string_view, 7> names{"schema",        "grantID",   "scopeDigest", "requestID",
                                                               "correlationID", "grantedAt", "active"};
        NativeWorkspaceInspectionGrant g;
        members(names, [&](std::size_t index) {
            switch (index) {
            case 0:
                text(g.schema);
                break;
            case 1:
                text(g.grantID);
                break;
            case 2:
                text(g.scopeDigest);
                break;
            case 3:
                text(g.requestID);
                break;
            case 4:
                text(g.correlationID);
                break;
            case 5:
                text(g.grantedAt);
                break;
            default:
                g.active = flag();
                break;
            }
        });
        return g;
    }

    // Reads the 17 members by their position in names, the last one through default. Only types
    // are checked here; whether the counts, flags and digest make sense is decided by validate.
    NativeWorkspaceInspectionReceipt receipt() {
        static constexpr std::array<std::string_view, 17> names{
            "schema",         "receiptID",         "requestID",   "correlationID",  "status",
            "scopeDigest",    "directoryCount",    "fileCount",   "otherCount",     "observedAt",
            "receiptDigest",  "idempotentReplay",  "sidecarUsed", "processStarted", "networkCalled",
            "providerCalled", "credentialAccessed"};
        NativeWorkspaceInspectionReceipt r;
        members(names, [&](std::size_t index) {
            switch (index) {
            case 0:
                text(r.schema);
                break;
            case 1:
                text(r.receiptID);
                break;
            case 2:
                text(r.requestID);
                break;
            case 3:
                text(r.correlationID);
                break;
            case 4:
                text(r.status);
                break;
            case 5:
                text(r.scopeDigest);
                break;
            case 6:
                r.directoryCount = count();
                break;
            case 7:
                r.fileCount = count();
                break;
            case 8:
                r.otherCount = count();
                break;
            case 9:
                text(r.observedAt);
                break;
            case 10:
                text(r.receiptDigest);
                break;
            case 11:
                r.idempotentReplay = flag();
                break;
            case 12:
                r.sidecarUsed = flag();
                break;
            case 13:
                r.processStarted = flag();
                break;
            case 14:
                r.networkCalled = flag();
                break;
            case 15:
                r.providerCalled = flag();
                break;
            default:
                r.credentialAccessed = flag();
                break;
            }
        });
        return r;
    }

    // Reads the five text members of a pending request; createdAt takes the default branch. The
    // form of the path and the timestamp is left to validate.
    NativeWorkspaceInspectionPendingRequest pending() {
        static constexpr std::array<std::string_view, 5> names{"requestID", "correlationID", "scopeDigest",
                                                               "workspacePath", "createdAt"};
        NativeWorkspaceInspectionPendingRequest p;
        members(names, [&](std::size_t index) {
            switch (index) {
            case 0:
                text(p.requestID);
                break;
            case 1:
                text(p.correlationID);
                break;
            case 2:
                text(p.scopeDigest);
                break;
            case 3:
                text(p.workspacePath);
                break;
            default:
                text(p.createdAt);
                break;
            }
        });
        return p;
    }

    StrictJSONReader reader_;
    // Receives strings that skip reads past; the content is not used, and keeping one buffer saves
    // a new string for each of them.
    std::string scratch_;
};

} // namespace

// Shared by all instances in the process, whatever their root. It is not recursive, so an
// operation running inside readAccess or mutateWithCheckpoint must not call another public method
// that takes it again.
std::mutex NativeWorkspaceInspectionAuthorityRuntime::lock;

// MARK: documents

nlohmann::json NativeWorkspaceInspectionScope::toJSON() const {
    nlohmann::json json = scopeUnsigned(*this);
    json["scopeDigest"] = scopeDigest;
    return json;
}

nlohmann::json NativeWorkspaceInspectionGrantStatus::toJSON() const {
    nlohmann::json json{{"scopeDigest", scopeDigest}, {"active", active}};
    // The key is left out when there is no active grant; it is not written as null.
    if (grantedAt) json["grantedAt"] = *grantedAt;
    return json;
}

nlohmann::json NativeWorkspaceInspectionGrant::toJSON() const {
    return nlohmann::json{{"schema", schema},
                          {"grantID", grantID},
                          {"scopeDigest", scopeDigest},
                          {"requestID", requestID},
                          {"correlationID", correlationID},
                          {"grantedAt", grantedAt},
                          {"active", active}};
}

NativeWorkspaceInspectionGrant NativeWorkspaceInspectionGrant::fromJSON(const nlohmann::json& json) {
    // The values are matched to the struct by position, so this list has to follow the order in
    // which the members are declared.
    return NativeWorkspaceInspectionGrant{
        text(json, "schema"),        text(json, "grantID"),   text(json, "scopeDigest"), text(json, "requestID"),
        text(json, "correlationID"), text(json, "grantedAt"), flag(json, "active")};
}

// The unsigned receipt's compact sorted form, written in its fixed key order (the same bytes
// as digest() of the payload object, without building one per receipt of a large store).
std::string NativeWorkspaceInspectionReceipt::computedDigest() const {
    // Covers nine fields and leaves out schema, receiptDigest and the boolean flags. Because
    // idempotentReplay is not covered, a replayed copy still matches its digest. Adding a field or
    // changing the order would give receipts already on disk a different digest, and validate
    // would refuse the ledger.
    std::string out;
    out.reserve(384);
    const auto textField = [&](const char* key, const std::string& value) {
        out += key;
        PlatformJSON::appendQuoted(out, value);
    };
    // The opening brace is part of the first key and the commas are part of the later ones, so
    // this call has to stay first.
    textField("{\"correlationID\":", correlationID);
    out += ",\"directoryCount\":" + std::to_string(directoryCount);
    out += ",\"fileCount\":" + std::to_string(fileCount);
    textField(",\"observedAt\":", observedAt);
    out += ",\"otherCount\":" + std::to_string(otherCount);
    textField(",\"receiptID\":", receiptID);
    textField(",\"requestID\":", requestID);
    textField(",\"scopeDigest\":", scopeDigest);
    textField(",\"status\":", status);
    out += "}";
    return sha256Hex(out);
}

nlohmann::json NativeWorkspaceInspectionReceipt::toJSON() const {
    return nlohmann::json{{"schema", schema},
                          {"receiptID", receiptID},
                          {"requestID", requestID},
                          {"correlationID", correlationID},
                          {"status", status},
                          {"scopeDigest", scopeDigest},
                          {"directoryCount", directoryCount},
                          {"fileCount", fileCount},
                          {"otherCount", otherCount},
                          {"observedAt", observedAt},
                          {"receiptDigest", receiptDigest},
                          {"idempotentReplay", idempotentReplay},
                          {"sidecarUsed", sidecarUsed},
                          {"processStarted", processStarted},
                          {"networkCalled", networkCalled},
                          {"providerCalled", providerCalled},
                          {"credentialAccessed", credentialAccessed}};
}

NativeWorkspaceInspectionReceipt NativeWorkspaceInspectionReceipt::fromJSON(const nlohmann::json& json) {
    // Fills the receipt by name and checks types only; a missing key or wrong type throws, and the
    // digest is copied without being recomputed.
    NativeWorkspaceInspectionReceipt receipt;
    receipt.schema = text(json, "schema");
    receipt.receiptID = text(json, "receiptID");
    receipt.requestID = text(json, "requestID");
    receipt.correlationID = text(json, "correlationID");
    receipt.status = text(json, "status");
    receipt.scopeDigest = text(json, "scopeDigest");
    receipt.directoryCount = count(json, "directoryCount");
    receipt.fileCount = count(json, "fileCount");
    receipt.otherCount = count(json, "otherCount");
    receipt.observedAt = text(json, "observedAt");
    receipt.receiptDigest = text(json, "receiptDigest");
    receipt.idempotentReplay = flag(json, "idempotentReplay");
    receipt.sidecarUsed = flag(json, "sidecarUsed");
    receipt.processStarted = flag(json, "processStarted");
    receipt.networkCalled = flag(json, "networkCalled");
    receipt.providerCalled = flag(json, "providerCalled");
    receipt.credentialAccessed = flag(json, "credentialAccessed");
    return receipt;
}

nlohmann::json NativeWorkspaceInspectionRevokeReceipt::toJSON() const {
    return nlohmann::json{{"schema", schema},           {"requestID", requestID}, {"correlationID", correlationID},
                          {"scopeDigest", scopeDigest}, {"status", status},       {"revokedAt", revokedAt}};
}

nlohmann::json NativeWorkspaceInspectionPendingRequest::toJSON() const {
    return nlohmann::json{{"requestID", requestID},
                          {"correlationID", correlationID},
                          {"scopeDigest", scopeDigest},
                          {"workspacePath", workspacePath},
                          {"createdAt", createdAt}};
}

NativeWorkspaceInspectionPendingRequest NativeWorkspaceInspectionPendingRequest::fromJSON(const nlohmann::json& json) {
    // Positional like the grant's reader: the five texts must stay in the order of the struct's
    // members.
    return NativeWorkspaceInspectionPendingRequest{text(json, "requestID"), text(json, "correlationID"),
                                                   text(json, "scopeDigest"), text(json, "workspacePath"),
                                                   text(json, "createdAt")};
}

// MARK: store

std::string Authority::digest(const nlohmann::json& payload) { return sha256Hex(PlatformJSON::compactSorted(payload)); }

// Parsing alone is not enough: the text must also come back unchanged when formatted again.
// Another spelling of the same instant is refused, so stored timestamps have a single form.
bool Authority::validTimestamp(std::string_view text) {
    const auto parsed = iso8601::parse(text);
    return parsed && iso8601::format(*parsed) == text;
}

void Authority::validate(const Store& store) { validate(store, nullptr); }

// `verified`, when given, is a store that passed every rule; a receipt equal to the one at the
// same place in it keeps its verdict on the rules of a single receipt (fields, flags, digest).
// The rules across records are always checked in full.
void Authority::validate(const Store& store, const Store* verified) {
    // Fails on the first repeated key. The set holds views into the store's own strings, which is
    // fine because the store is not changed during validation.
    const auto distinct = [](const auto& items, auto key) {
        std::unordered_set<std::string_view> seen;
        seen.reserve(items.size());
        for (const auto& item : items) {
            if (!seen.insert(key(item)).second) fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
        }
    };
    // The explicit string_view return type matters: without it the lambda would return a copy of
    // the string, and the view kept in the set would point into a destroyed temporary.
    distinct(store.grants, [](const auto& g) -> std::string_view { return g.grantID; });
    distinct(store.receipts, [](const auto& r) -> std::string_view { return r.requestID; });
    distinct(store.pending, [](const auto& p) -> std::string_view { return p.requestID; });
    // At most one active grant may exist per scope digest, while inactive ones may pile up, as
    // happens after repeated grant and revoke. status and grant rely on this when they stop at the
    // first active match.
    std::unordered_set<std::string_view> activeDigests;
    for (const auto& grant : store.grants) {
        if (grant.active && !activeDigests.insert(grant.scopeDigest).second)
            fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
    }
    for (const auto& grant : store.grants) {
        if (grant.schema != schema || !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, grant.grantID) ||
            !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, grant.requestID) ||
            !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, grant.correlationID) ||
            !isSha256Hex(grant.scopeDigest) || !validTimestamp(grant.grantedAt)) {
            fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
        }
    }
    for (const auto& request : store.pending) {
        if (!matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, request.requestID) ||
            !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, request.correlationID) ||
            !isSha256Hex(request.scopeDigest) || request.workspacePath.empty() ||
            request.workspacePath.front() != '/' || !validTimestamp(request.createdAt)) {
            fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
        }
    }
    for (std::size_t index = 0; index < store.receipts.size(); ++index) {
        const auto& receipt = store.receipts[index];
        // Checked before the shortcut below because it depends on another list: a receipt can be
        // unchanged while its pending entry has been removed. An unknown outcome must carry zero
        // counts and be backed by a pending request with the same request, correlation and scope.
        if (receipt.status == NativeWorkspaceInspectionReceipt::outcomeUnknown) {
            const bool zero = receipt.directoryCount == 0 && receipt.fileCount == 0 && receipt.otherCount == 0;
            const bool reserved = std::any_of(store.pending.begin(), store.pending.end(), [&](const auto& p) {
                return p.requestID == receipt.requestID && p.correlationID == receipt.correlationID &&
                       p.scopeDigest == receipt.scopeDigest;
            });
            if (!zero || !reserved) fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
        }
        // Comparison is by position, which works because inspect appends receipts or replaces the
        // one it has just appended. With 100 receipts loaded and one added, the first 100 are
        // skipped and the one at index 100 is checked in full.
        if (verified != nullptr && index < verified->receipts.size() && verified->receipts[index] == receipt) continue;
        // heldPermission is missing from this list because such receipts are handed to the caller
        // and not stored; a ledger containing one is refused.
        const bool knownStatus = receipt.status == NativeWorkspaceInspectionReceipt::completedVerified ||
                                 receipt.status == NativeWorkspaceInspectionReceipt::outcomeUnknown ||
                                 receipt.status == NativeWorkspaceInspectionReceipt::blockedIdentityChanged;
        // The flags must all be false in the stored form. That includes idempotentReplay, which
        // inspect sets on the returned copy, not on the stored receipt.
        if (receipt.schema != schema ||
            !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, receipt.receiptID) ||
            !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, receipt.requestID) ||
            !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, receipt.correlationID) || !knownStatus ||
            !isSha256Hex(receipt.scopeDigest) || receipt.directoryCount < 0 || receipt.fileCount < 0 ||
            receipt.otherCount < 0 || !validTimestamp(receipt.observedAt) || receipt.idempotentReplay ||
            receipt.sidecarUsed || receipt.processStarted || receipt.networkCalled || receipt.providerCalled ||
            receipt.credentialAccessed) {
            fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
        }
        if (receipt.receiptDigest != receipt.computedDigest())
            fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
    }
}

// Returns a store that has passed every rule, or an empty one when the leaf cannot be opened with
// a SecureDirectoryError. An unsafeFilesystem failure has a different error type and is passed on,
// so an unsafe file is not mistaken for an empty ledger.
Authority::Store Authority::load(int rootDescriptor) const {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(storeFileName), rootDescriptor,
                                                        WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return {}; // nothing stored yet
    }
    const Bytes bytes = SecureDirectory::readBounded(file.get(), maximumStoreBytes,
                                                     WorkspaceInspectionAuthorityFailure::durabilityFailure,
                                                     WorkspaceInspectionAuthorityFailure::durabilityFailure);
    Store store;
    // Errors that already carry an authority code keep it; whatever else the reader throws, such
    // as invalid_argument from refuse, becomes storedRecordInvalid.
    try {
        store = StoreReader(bytes).read();
    } catch (const Error<WorkspaceInspectionAuthorityFailure>&) {
        throw;
    } catch (const std::exception&) {
        fail(WorkspaceInspectionAuthorityFailure::storedRecordInvalid);
    }
    // mutateWithCheckpoint passes this result on as the verified store, so the full check must not
    // be dropped here.
    validate(store);
    return store;
}

namespace {
// The store's compact sorted form, written in the documents' fixed key order (byte order of the
// keys: upper-case letters before lower-case). The same bytes as compactSorted of the store's
// JSON object, without building a tree of a large store twice per change.
class StoreEncoder {
  public:
    // Good for one call per object, because the buffer is moved out at the end. An empty store
    // becomes {"grants":[],"pending":[],"receipts":[]}, with all three keys present as StoreReader
    // requires.
    std::string finish(const Authority::Store& store) {
        // An estimate to avoid repeated growth, not a limit; longer records still fit because the
        // string grows when needed.
        out_.reserve(256 + store.receipts.size() * 640 + store.grants.size() * 320 + store.pending.size() * 320);
        out_ += "{\"grants\":[";
        for (std::size_t i = 0; i < store.grants.size(); ++i)
            grant(store.grants[i], i == 0);
        out_ += "],\"pending\":[";
        for (std::size_t i = 0; i < store.pending.size(); ++i)
            pending(store.pending[i], i == 0);
        out_ += "],\"receipts\":[";
        for (std::size_t i = 0; i < store.receipts.size(); ++i)
            receipt(store.receipts[i], i == 0);
        out_ += "]}";
        // out_ is a member, so a plain return would copy the whole encoded ledger; the move hands
        // the buffer over.
        return std::move(out_);
    }

  private:
    // For the first member it writes the opening brace as well, later ones get a comma: a member
    // named a gives {"a": when first and ,"a": otherwise.
    void key(const char* name, bool first) {
        out_ += first ? "{\"" : ",\"";
        out_ += name;
        out_ += "\":";
    }
    void text(const char* name, const std::string& value, bool first = false) {
        key(name, first);
        PlatformJSON::appendQuoted(out_, value);
    }
    void flag(const char* name, bool value) {
        key(name, false);
        out_ += value ? "true" : "false";
    }
    void number(const char* name, std::int64_t value) {
        key(name, false);
        out_ += std::to_string(value);
    }
    // Separates array elements. The caller passes i == 0, so no comma comes before the first
    // record or after the last.
    void separator(bool first) {
        if (!first) out_ += ',';
    }
    void grant(const NativeWorkspaceInspectionGrant& g, bool first) {
        separator(first);
        out_ += "{\"active\":";
        out_ += g.active ? "true" : "false";
        text("correlationID", g.correlationID);
        text("grantID", g.grantID);
        text("grantedAt", g.grantedAt);
        text("requestID", g.requestID);
        text("schema", g.schema);
        text("scopeDigest", g.scopeDigest);
        out_ += '}';
    }
    void pending(const NativeWorkspaceInspectionPendingRequest& p, bool first) {
        separator(first);
        text("correlationID", p.correlationID, true);
        text("createdAt", p.createdAt);
        text("requestID", p.requestID);
        text("scopeDigest", p.scopeDigest);
        text("workspacePath", p.workspacePath);
        out_ += '}';
    }
    // Writes all 17 members that StoreReader demands; one left out here would make the next load
    // refuse the file. Note receiptDigest before receiptID and schema before scopeDigest.
    void receipt(const NativeWorkspaceInspectionReceipt& r, bool first) {
        separator(first);
        text("correlationID", r.correlationID, true);
        flag("credentialAccessed", r.credentialAccessed);
        number("directoryCount", r.directoryCount);
        number("fileCount", r.fileCount);
        flag("idempotentReplay", r.idempotentReplay);
        flag("networkCalled", r.networkCalled);
        text("observedAt", r.observedAt);
        number("otherCount", r.otherCount);
        flag("processStarted", r.processStarted);
        flag("providerCalled", r.providerCalled);
        text("receiptDigest", r.receiptDigest);
        text("receiptID", r.receiptID);
        text("requestID", r.requestID);
        text("schema", r.schema);
        text("scopeDigest", r.scopeDigest);
        flag("sidecarUsed", r.sidecarUsed);
        text("status", r.status);
        out_ += '}';
    }

    std::string out_;
};

std::string encodeStore(const Authority::Store& store) { return StoreEncoder().finish(store); }
// Shared by atomicReplace, which names its temporaries with it, and by the tidying in
// mutateWithCheckpoint, which looks for them. With two different prefixes, leftovers would not be
// found.
constexpr TemporaryPrefix kWorkspaceInspectionAuthorityTemporaries{".inspection-"};

} // namespace

void Authority::write(const Store& store, int rootDescriptor, const Store* verified) const {
    // Confirms again that root_ still names the locked folder, since time may have passed since
    // the lock was taken, for example while inspect was counting.
    if (!SecureDirectory::matchesRoot(root_, rootDescriptor))
        fail(WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    // Runs before anything is encoded or written, so a store that breaks a rule throws and leaves
    // the previous file in place.
    validate(store, verified);
    const std::string bytes = encodeStore(store);
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(storeFileName), kWorkspaceInspectionAuthorityTemporaries,
                                   rootDescriptor, WorkspaceInspectionAuthorityFailure::unsafeFilesystem,
                                   WorkspaceInspectionAuthorityFailure::durabilityFailure);
}

// Both locks, in this order: the process-wide one, then a waiting flock on the root folder.
template <class Operation>
auto Authority::readAccess(Operation&& operation) const {
    // Threads of one process queue here even for reads; the shared folder lock lets readers in
    // other processes run at the same time. The locals are destroyed in reverse order, so the
    // folder lock goes before the mutex.
    std::unique_lock<std::mutex> process(lock);
    UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    std::optional<FileLock> folder = FileLock::lock(std::move(root), FileLock::Mode::shared);
    if (!folder) fail(WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    // Waiting for the lock can take a while, and the path may by then lead to another folder.
    // Without this check the ledger would be read from a folder that root_ no longer names.
    if (!SecureDirectory::matchesRoot(root_, folder->fd())) fail(WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    const Store store = load(folder->fd());
    // The store dies with this call, so operation has to return a value of its own; the auto
    // return type drops references and makes a copy if needed.
    return operation(store);
}

// Runs a change under both locks and lets it save intermediate states through persist. The final
// write happens even if the operation changed nothing. If the operation throws, that write is
// skipped and the file keeps what persist last wrote, or its old content if persist was not
// called.
template <class Operation>
auto Authority::mutateWithCheckpoint(Operation&& operation) {
    std::unique_lock<std::mutex> process(lock);
    UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    std::optional<FileLock> folder = FileLock::lock(std::move(root), FileLock::Mode::exclusive);
    if (!folder) fail(WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    if (!SecureDirectory::matchesRoot(root_, folder->fd())) fail(WorkspaceInspectionAuthorityFailure::unsafeFilesystem);
    // Every writer holds the exclusive lock while its temporary exists, so one found now was
    // left by a writer that was killed; tidying is best effort.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder->fd(),
                                                                  kWorkspaceInspectionAuthorityTemporaries);
    Store store = load(folder->fd());
    // A separate copy is needed because operation edits store in place. persist refers to it, so
    // it has to outlive both the operation and the final write.
    const Store loaded = store; // passed validate: its unchanged receipts need no second digest check
    const int descriptor = folder->fd();
    const Persist persist = [this, descriptor, &loaded](const Store& snapshot) {
        write(snapshot, descriptor, &loaded);
    };
    auto result = operation(store, persist);
    // If this write fails, the exception replaces result, so the caller does not receive a receipt
    // or grant that was not saved.
    write(store, descriptor, &loaded);
    return result;
}

template <class Operation>
auto Authority::mutate(Operation&& operation) {
    // For changes that need a single write: the operation does not see persist, so the file
    // changes once at the end or, on an exception, not at all.
    return mutateWithCheckpoint([&](Store& store, const Persist&) { return operation(store); });
}

// MARK: operations

NativeWorkspaceInspectionAuthorityRuntime::NativeWorkspaceInspectionAuthorityRuntime(
    std::optional<std::filesystem::path> rootURL, std::function<WallTime()> now)
    : root_(rootURL ? std::move(*rootURL)
                    : NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) / "Tavrix" /
                          std::string(defaultFolderName)),
      now_(now ? std::move(now) : [] { return SystemClock::shared().now(); }) {}

std::string Authority::timestamp() const { return iso8601::format(now_()); }

NativeWorkspaceInspectionScope Authority::prepare(const std::filesystem::path& workspace) const {
    const std::string path = workspace.string();
    NativeWorkspaceInspectionScope scope;
    // Done first so that a path that cannot be opened as a folder fails before anything is built.
    // The identity is part of the digest: if /work is deleted and created again with another
    // inode, it gets a new digest and the old grant no longer applies.
    scope.workspaceIdentity = workspaceIdentity(path);
    scope.schema = schema;
    scope.permissionID = permissionID;
    scope.handlerID = handlerID;
    scope.handlerVersion = handlerVersion;
    scope.effect = effect;
    scope.workspacePath = standardizedPath(path);
    try {
        scope.scopeDigest = digest(scopeUnsigned(scope));
    } catch (const Error<PlatformJSONError>&) {
        fail(WorkspaceInspectionAuthorityFailure::invalidWorkspace); // a scope the platform writer refuses
    }
    return scope;
}

void Authority::validateScope(const NativeWorkspaceInspectionScope& scope) const {
    // Catches scopes made for another permission, handler version or effect before the file system
    // is touched.
    if (scope.schema != schema || scope.permissionID != permissionID || scope.handlerID != handlerID ||
        scope.handlerVersion != handlerVersion || scope.effect != effect) {
        fail(WorkspaceInspectionAuthorityFailure::staleScope);
    }
    // Rebuilding and comparing the whole scope also checks the path form, the folder's present
    // identity and the digest. A scope with path "/work/" is stale because prepare yields "/work".
    // A folder that can no longer be opened fails inside prepare with invalidWorkspace instead.
    if (!(prepare(scope.workspacePath) == scope)) fail(WorkspaceInspectionAuthorityFailure::staleScope);
}

namespace {
// Checks form only, and needs no lock or file access, so malformed identifiers are refused before
// the ledger is opened.
void validateRequest(std::string_view requestID, std::string_view correlationID) {
    if (!matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, requestID) ||
        !matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, correlationID))
        fail(WorkspaceInspectionAuthorityFailure::invalidIdentifier);
}

void refuseReusedRequest(const Authority::Store& store, std::string_view requestID, std::string_view correlationID,
                         const std::string& scopeDigest) {
    // A pending request ID is bound to its scope and correlation ID: reuse with the same pair
    // passes, so a held request can be granted and retried, while any difference is staleScope.
    // IDs that already have a receipt are checked by inspect itself.
    for (const auto& request : store.pending) {
        if (request.requestID == requestID &&
            (request.scopeDigest != scopeDigest || request.correlationID != correlationID)) {
            fail(WorkspaceInspectionAuthorityFailure::staleScope);
        }
    }
}
} // namespace

NativeWorkspaceInspectionGrantStatus Authority::status(const NativeWorkspaceInspectionScope& scope) const {
    // Runs before readAccess, so the workspace is examined without holding the ledger locks.
    validateScope(scope);
    return readAccess([&](const Store& store) {
        // Starts as inactive without a time, which is also the answer when the scope was never
        // granted or has been revoked.
        NativeWorkspaceInspectionGrantStatus result{scope.scopeDigest, false, std::nullopt};
        for (const auto& grant : store.grants) {
            if (grant.scopeDigest == scope.scopeDigest && grant.active) {
                result.active = true;
                result.grantedAt = grant.grantedAt;
                break;
            }
        }
        return result;
    });
}

std::vector<NativeWorkspaceInspectionPendingRequest> Authority::pendingRequests() const {
    return readAccess([](const Store& store) {
        // The store passed in is const, so a copy is sorted and the order in the file stays as it
        // is. Timestamps are compared as text, and the stable sort keeps requests with equal times
        // in stored order.
        auto pending = store.pending;
        std::stable_sort(pending.begin(), pending.end(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        return pending;
    });
}

std::optional<NativeWorkspaceInspectionReceipt> Authority::recordedReceipt(std::string_view requestID) const {
    // A malformed ID is an error, whereas a well-formed one without a receipt gives nullopt. That
    // includes a request still held for permission, as its receipt is not stored.
    if (!matchesAnchored(workspaceInspectionAuthorityIdentifierPattern, requestID))
        fail(WorkspaceInspectionAuthorityFailure::invalidIdentifier);
    return readAccess([&](const Store& store) -> std::optional<NativeWorkspaceInspectionReceipt> {
        for (const auto& receipt : store.receipts) {
            // The first match is the only one, since validate refuses two receipts with the same
            // requestID. It may be an outcomeUnknown receipt if the run did not finish.
            if (receipt.requestID == requestID) return receipt;
        }
        return std::nullopt;
    });
}

NativeWorkspaceInspectionGrant Authority::grant(const NativeWorkspaceInspectionScope& scope,
                                                std::string_view expectedDigest, bool explicitConfirmation,
                                                std::string_view requestID, std::string_view correlationID) {
    // Comes before all other checks, so without confirmation neither the workspace nor the ledger
    // is touched.
    if (!explicitConfirmation) fail(WorkspaceInspectionAuthorityFailure::confirmationRequired);
    validateRequest(requestID, correlationID);
    validateScope(scope);
    // The caller states the digest it confirmed separately from the scope it passes; if the two
    // differ, the confirmation was for something else.
    if (expectedDigest != scope.scopeDigest) fail(WorkspaceInspectionAuthorityFailure::staleScope);
    return mutate([&](Store& store) {
        refuseReusedRequest(store, requestID, correlationID, scope.scopeDigest);
        for (const auto& existing : store.grants) {
            // Granting twice is harmless: the existing grant comes back with its original request
            // ID and time. Adding a second active one would break the rule in validate. A revoked
            // grant does not match, so granting again after revoke appends a new record.
            if (existing.scopeDigest == scope.scopeDigest && existing.active) return existing;
        }
        NativeWorkspaceInspectionGrant made{std::string(schema),
                                            "grant-" + Uuid::random().lowercaseString(),
                                            scope.scopeDigest,
                                            std::string(requestID),
                                            std::string(correlationID),
                                            timestamp(),
                                            true};
        store.grants.push_back(made);
        return made;
    });
}

// A request ends in one of four ways: an earlier receipt is replayed, the request is held for lack
// of a grant, it is blocked because the folder changed, or it is counted. The grant is not used
// up, so further requests with new IDs can run under it.
NativeWorkspaceInspectionReceipt Authority::inspect(const NativeWorkspaceInspectionScope& scope,
                                                    std::string_view requestID, std::string_view correlationID,
                                                    std::string_view expectedDigest) {
    validateRequest(requestID, correlationID);
    validateScope(scope);
    if (expectedDigest != scope.scopeDigest) fail(WorkspaceInspectionAuthorityFailure::staleScope);
    const auto makeReceipt = [&](std::string_view status, Counts counts) {
        NativeWorkspaceInspectionReceipt receipt;
        receipt.schema = schema;
        receipt.receiptID = newReceiptID();
        receipt.requestID = requestID;
        receipt.correlationID = correlationID;
        receipt.status = status;
        receipt.scopeDigest = scope.scopeDigest;
        receipt.directoryCount = counts.directories;
        receipt.fileCount = counts.files;
        receipt.otherCount = counts.others;
        receipt.observedAt = timestamp();
        // Must stay the last assignment, because the digest covers the fields set above it and
        // validate recomputes it when the ledger is written.
        receipt.receiptDigest = receipt.computedDigest();
        return receipt;
    };
    const auto addPending = [&](Store& store) {
        // A held request may be retried many times; the entry is added once and keeps its first
        // createdAt. A second entry with the same ID would make validate refuse the store.
        const bool known = std::any_of(store.pending.begin(), store.pending.end(),
                                       [&](const auto& p) { return p.requestID == requestID; });
        if (!known) {
            store.pending.push_back(
                NativeWorkspaceInspectionPendingRequest{std::string(requestID), std::string(correlationID),
                                                        scope.scopeDigest, scope.workspacePath, timestamp()});
        }
    };
    return mutateWithCheckpoint([&](Store& store, const Persist& persist) {
        for (const auto& stored : store.receipts) {
            if (stored.requestID != requestID) continue;
            // A known request ID with another scope or correlation ID is not a repeat but a
            // different request, so it gets no receipt.
            if (stored.scopeDigest != scope.scopeDigest || stored.correlationID != correlationID) {
                fail(WorkspaceInspectionAuthorityFailure::staleScope);
            }
            // The folder is not counted again, even if its content has changed since. This also
            // holds for an interrupted run: its stored outcomeUnknown receipt is replayed and the
            // request is not resumed, so a fresh count needs a new request ID.
            NativeWorkspaceInspectionReceipt replay = stored;
            replay.idempotentReplay = true;
            return replay;
        }
        refuseReusedRequest(store, requestID, correlationID, scope.scopeDigest);
        const bool granted = std::any_of(store.grants.begin(), store.grants.end(),
                                         [&](const auto& g) { return g.scopeDigest == scope.scopeDigest && g.active; });
        // The request is recorded as pending, but the held receipt is not stored. If it were, the
        // loop above would replay it, and the same request ID could not run after the grant is
        // given.
        if (!granted) {
            addPending(store);
            return makeReceipt(NativeWorkspaceInspectionReceipt::heldPermission, {});
        }
        // validateScope ran before the locks were taken, and waiting for them may have left time
        // for the folder to be replaced. The blocked receipt is stored, so repeating the request
        // returns it.
        if (workspaceIdentity(scope.workspacePath) != scope.workspaceIdentity) {
            auto blocked = makeReceipt(NativeWorkspaceInspectionReceipt::blockedIdentityChanged, {});
            store.receipts.push_back(blocked);
            return blocked;
        }
        // The pending entry and the outcomeUnknown receipt belong together, as validate refuses
        // the receipt without its entry. Both are saved before the count starts, so a process
        // killed in between leaves the reservation on disk.
        addPending(store);
        store.receipts.push_back(makeReceipt(NativeWorkspaceInspectionReceipt::outcomeUnknown, {}));
        persist(store);
        // Runs with both locks held, so code reached from here must not call back into a method
        // that takes them.
        executionCheckpoint(ExecutionCheckpoint::reservationPersisted);
        // Compares the identity once more on the descriptor it lists. If it throws, the final
        // write is skipped and the reservation already saved remains as an unknown outcome.
        const Counts counts = directChildCounts(scope.workspacePath, scope.workspaceIdentity);
        executionCheckpoint(ExecutionCheckpoint::inspectionFinished);
        auto completed = makeReceipt(NativeWorkspaceInspectionReceipt::completedVerified, counts);
        // The reservation is still the last element because nothing was appended since. Replacing
        // it, not adding another, keeps one receipt per request ID; the finished receipt has its
        // own receiptID and time.
        store.receipts.back() = completed;
        // Removed in the same final write that replaces the unknown outcome, so the file does not
        // show a finished request as pending.
        std::erase_if(store.pending, [&](const auto& p) { return p.requestID == requestID; });
        return completed;
    });
}

// Switches off the scope's grants but keeps their records. Pending requests and receipts are
// untouched, and the returned receipt is not stored. With no matching grant the answer is still
// "revoked", so a repeat succeeds with a new time.
NativeWorkspaceInspectionRevokeReceipt Authority::revoke(const NativeWorkspaceInspectionScope& scope,
                                                         std::string_view requestID, std::string_view correlationID) {
    validateRequest(requestID, correlationID);
    validateScope(scope);
    return mutate([&](Store& store) {
        for (auto& grant : store.grants) {
            if (grant.scopeDigest == scope.scopeDigest) grant.active = false;
        }
        return NativeWorkspaceInspectionRevokeReceipt{
            std::string(schema), std::string(requestID), std::string(correlationID), scope.scopeDigest, "revoked",
            timestamp()};
    });
}

} // namespace tavrix
