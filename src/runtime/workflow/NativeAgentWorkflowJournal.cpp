#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <linux/openat2.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace tavrix {

namespace {

using JournalError = NativeAgentWorkflowJournalError;
namespace fs = std::filesystem;

Error<JournalError> agentWorkflowJournalUnread() {
    return {JournalError::durabilityFailure, std::string(NativeAgentWorkflowJournal::unreadText)};
}
Error<JournalError> agentWorkflowJournalUnwritten(int error = 0) {
    return {JournalError::durabilityFailure,
            std::string(isFullDisk(error) ? NativeAgentWorkflowJournal::diskFullText
                                          : NativeAgentWorkflowJournal::unwrittenText),
            error};
}
Error<JournalError> agentWorkflowJournalCorruption() {
    return {JournalError::corrupt, std::string(NativeAgentWorkflowJournal::corruptText)};
}
[[noreturn]] void agentWorkflowJournalUnconfirmed() {
    fail(JournalError::writtenUnconfirmed, std::string(NativeAgentWorkflowJournal::writtenUnconfirmedText));
}
// A check that failed: unsafe storage, unless the call behind it failed for the storage (a full
// disk, an input/output error), which is a failed read or write and says nothing of the folder.
[[noreturn]] void agentWorkflowJournalUnsafe() {
    const int error = errno;
    if (isFullDisk(error)) throw agentWorkflowJournalUnwritten(error);
    if (isStorageFailure(error)) throw agentWorkflowJournalUnread();
    fail(JournalError::unsafeStorage, std::string(NativeAgentWorkflowJournal::unsafeText));
}
[[noreturn]] void agentWorkflowJournalCorrupt() { throw agentWorkflowJournalCorruption(); }
[[noreturn]] void agentWorkflowJournalDurability() { throw agentWorkflowJournalUnwritten(); }

std::string agentWorkflowJournalRunFileName(std::string_view runID) { return "run-" + std::string(runID) + ".json"; }

// Owned by this user, no group or other permission bits.
bool agentWorkflowJournalPrivateOwned(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The path equals itself with every link resolved (as far as it exists).
bool agentWorkflowJournalResolved(const fs::path& path) {
    std::error_code error;
    const auto canonical = fs::weakly_canonical(path, error);
    return !error && canonical == path;
}

// The folder at `path` opened for status only, when the path is absolute, in normal form and
// resolves with no link in any component (an invalid descriptor when it does not, or is no
// folder); nothing when this kernel cannot tell, and the caller must resolve the path itself.
std::optional<UniqueFd> openWithoutLinks(const fs::path& path) {
    const bool normal = path.is_absolute() && (path == path.root_path() || path.has_filename()) &&
                        path.native() == path.lexically_normal().native();
    if (!normal) return UniqueFd();
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno == EINTR || errno == EAGAIN) continue;
        // No openat2 here (an old kernel, or a filter that refuses it).
        if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG) return std::nullopt;
        return UniqueFd();
    }
}

// The rest of the same-folder test, for a folder descriptor whose status is `held` (an open
// descriptor's device and inode never change): `root` is, now, a folder in its link-resolved
// form with that device and inode.
bool namesFolder(const fs::path& root, const struct stat& held) {
    struct stat named {};
    // Fast form: a path in normal form that the kernel resolves without meeting a link anywhere
    // equals its link-resolved form, and the folder it opens is the one the path names.
    if (const auto opened = openWithoutLinks(root)) {
        if (!opened->valid() || ::fstat(opened->get(), &named) != 0) return false;
        return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }
    if (::lstat(root.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return false;
    return agentWorkflowJournalResolved(root) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool validRevision(std::int64_t revision) {
    return revision >= 0 && revision < std::numeric_limits<std::int64_t>::max();
}

// mkdir -p with mode 0700 for the missing folders; the platform's error when it fails.
void createFolders(const fs::path& root) {
    fs::path prefix;
    for (const auto& part : root) {
        prefix /= part;
        if (prefix == prefix.root_path()) continue;
        if (sys::mkdirat(AT_FDCWD, prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            if (isStorageFailure(errno)) throw agentWorkflowJournalUnwritten(errno);
            agentWorkflowJournalUnsafe();
        }
    }
}

// The document built from the pull reader: strings are taken in runs instead of character
// by character, numbers go through the generic parser one token at a time, so the value is the
// one the generic parser gives. Keys are assumed distinct (the strict pass refused repeats).
nlohmann::json pulled(StrictJSONReader& reader) {
    switch (reader.peek()) {
    case StrictJSONReader::Kind::object: {
        auto object = nlohmann::json::object();
        reader.beginObject();
        while (const auto key = reader.nextKey()) {
            std::string name(*key);
            object[std::move(name)] = pulled(reader);
        }
        return object;
    }
    case StrictJSONReader::Kind::array: {
        auto array = nlohmann::json::array();
        reader.beginArray();
        while (reader.nextElement())
            array.push_back(pulled(reader));
        return array;
    }
    case StrictJSONReader::Kind::string:
        return reader.string();
    case StrictJSONReader::Kind::boolean:
        return reader.boolean();
    case StrictJSONReader::Kind::null:
        (void)reader.skipNull();
        return nullptr;
    case StrictJSONReader::Kind::number:
        break;
    }
    return reader.value();
}

// The stored bytes as a document. Whatever the pull reader does not take (deep nesting, an
// escape it refuses) goes to the generic parser, whose value or error is then the answer.
nlohmann::json parse(ByteView bytes) {
    constexpr std::size_t pulledDepth = 256;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        StrictJSONReader reader(text, pulledDepth);
        auto document = pulled(reader);
        reader.finish();
        return document;
    } catch (const Error<StrictJSONReaderError>&) {
        return nlohmann::json::parse(text.begin(), text.end());
    }
}

template <class T>
nlohmann::json mapJSON(const std::map<std::string, T>& values) {
    auto out = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        if constexpr (std::is_same_v<T, std::string>) {
            out[key] = value;
        } else {
            out[key] = value.toJSON();
        }
    }
    return out;
}

// ---- The checkpoint's text written from the record ------------------------------------------
//
// The same bytes as the journal's form of `toJSON()` (compact, keys sorted, "/" raw), without
// building the tree: the canonical writer's strings and key order are the journal form's for
// valid UTF-8, the large members (texts, prompts, skill instructions) are written straight from
// the record, and the small records inside are written through their own trees. Anything the
// canonical writer refuses (text that is not UTF-8) is left to the tree path, which then decides.

using AgentWorkflowJournalCanonicalWriter = NativeHandoffJSON::Writer;

// No hand-over: the text stays in one string.
struct Whole {
    void operator()() const noexcept {}
};

template <class T>
void writeRecords(AgentWorkflowJournalCanonicalWriter& writer, const std::vector<T>& records) {
    writer.beginArray();
    for (const auto& record : records)
        writer.rendered(PlatformJSON::compactSorted(record.toJSON(), PlatformJSON::Slash::unescaped));
    writer.endArray();
}

void writeSkill(AgentWorkflowJournalCanonicalWriter& writer, const NativeAgentWorkflowSkill& skill) {
    writer.beginObject();
    writer.key("id").string(skill.id);
    writer.key("instructions").string(skill.instructions);
    writer.key("sha256").string(skill.sha256);
    if (skill.sourceBinding)
        writer.key("sourceBinding")
            .rendered(PlatformJSON::compactSorted(skill.sourceBinding->toJSON(), PlatformJSON::Slash::unescaped));
    writer.endObject();
}

// The members of NativeAgentWorkflowRole::toJSON in key order.
template <class HandOver>
void writeRole(AgentWorkflowJournalCanonicalWriter& writer, const NativeAgentWorkflowRole& role,
               const HandOver& handOver) {
    writer.beginObject();
    if (role.acceptance) {
        writer.key("acceptance");
        writeRecords(writer, *role.acceptance);
    }
    writer.key("dependencies").beginArray();
    for (const auto& dependency : role.dependencies)
        writer.string(dependency);
    writer.endArray();
    writer.key("id").string(role.id);
    if (role.inputBindings) {
        writer.key("inputBindings");
        writeRecords(writer, *role.inputBindings);
    }
    writer.key("prompt").string(role.prompt);
    handOver();
    writer.key("provider").string(rawValue(role.provider));
    if (role.riskPolicy)
        writer.key("riskPolicy")
            .rendered(PlatformJSON::compactSorted(role.riskPolicy->toJSON(), PlatformJSON::Slash::unescaped));
    writer.key("skills").beginArray();
    for (const auto& skill : role.skills) {
        writeSkill(writer, skill);
        handOver();
    }
    writer.endArray();
    writer.key("stopOnFailure").boolean(role.stopOnFailure);
    writer.endObject();
}

// The members of NativeAgentWorkflowStoredCompletion::toJSON in key order.
void writeCompletion(AgentWorkflowJournalCanonicalWriter& writer,
                     const NativeAgentWorkflowStoredCompletion& completion) {
    writer.beginObject();
    writer.key("provider").string(completion.provider);
    if (completion.receipt)
        writer.key("receipt").rendered(
            PlatformJSON::compactSorted(completion.receipt->toJSON(), PlatformJSON::Slash::unescaped));
    writer.key("state").string(completion.state);
    writer.key("taskID").string(completion.taskID);
    writer.key("text").string(completion.text);
    writer.endObject();
}

// Where the values of a checkpoint text's large members ("completions", "roles", "states") lie in
// it: their offsets and lengths.
struct MemberSpans {
    std::pair<std::size_t, std::size_t> completions;
    std::pair<std::size_t, std::size_t> roles;
    std::pair<std::size_t, std::size_t> states;
};

// A text of a checkpoint written whole into one string (`out`, from `base` on) after an earlier
// text of it: a large member equal to the earlier checkpoint's is copied from the earlier text
// (the same bytes the writer gives). Says which were copied, and where the large members'
// values lie in the new text.
struct Copying {
    Copying(const NativeAgentWorkflowCheckpoint& earlierCheckpoint, std::string_view text, MemberSpans textSpans,
            const std::string& into, std::size_t from)
        : earlier(earlierCheckpoint), earlierText(text), earlierSpans(textSpans), out(into), base(from) {}

    const NativeAgentWorkflowCheckpoint& earlier;
    std::string_view earlierText;
    MemberSpans earlierSpans;
    const std::string& out;
    std::size_t base;

    MemberSpans spans;
    bool completions = false;
    bool roles = false;
    bool states = false;

    [[nodiscard]] std::string_view earlierValue(const std::pair<std::size_t, std::size_t>& span) const {
        return earlierText.substr(span.first, span.second);
    }
    [[nodiscard]] std::size_t at() const { return out.size() - base; }
};

// The members of NativeAgentWorkflowCheckpoint::toJSON in key order. `handOver` is called
// between records, where the text so far may be handed on and the writer's string emptied.
template <class HandOver>
void writeCheckpoint(AgentWorkflowJournalCanonicalWriter& writer, const NativeAgentWorkflowCheckpoint& checkpoint,
                     const HandOver& handOver, Copying* copying = nullptr) {
    writer.beginObject();
    writer.key("completions");
    if (copying) copying->spans.completions.first = copying->at();
    if (copying && copying->earlier.completions == checkpoint.completions) {
        writer.rendered(copying->earlierValue(copying->earlierSpans.completions));
        copying->completions = true;
        handOver();
    } else {
        writer.beginObject();
        for (const auto& [roleID, completion] : checkpoint.completions) {
            writer.key(roleID);
            writeCompletion(writer, completion);
            handOver();
        }
        writer.endObject();
    }
    if (copying) copying->spans.completions.second = copying->at() - copying->spans.completions.first;
    writer.key("goal").string(checkpoint.goal);
    if (checkpoint.replacementSource) {
        writer.key("replacementSource")
            .rendered(
                PlatformJSON::compactSorted(checkpoint.replacementSource->toJSON(), PlatformJSON::Slash::unescaped));
    }
    if (checkpoint.reviewedIntake)
        writer.key("reviewedIntake")
            .rendered(PlatformJSON::compactSorted(checkpoint.reviewedIntake->toJSON(), PlatformJSON::Slash::unescaped));
    handOver();
    writer.key("roles");
    if (copying) copying->spans.roles.first = copying->at();
    if (copying && copying->earlier.roles == checkpoint.roles) {
        writer.rendered(copying->earlierValue(copying->earlierSpans.roles));
        copying->roles = true;
        handOver();
    } else {
        writer.beginArray();
        for (const auto& role : checkpoint.roles) {
            writeRole(writer, role, handOver);
            handOver();
        }
        writer.endArray();
    }
    if (copying) copying->spans.roles.second = copying->at() - copying->spans.roles.first;
    writer.key("runID").string(checkpoint.runID);
    writer.key("states");
    if (copying) copying->spans.states.first = copying->at();
    if (copying && copying->earlier.states == checkpoint.states) {
        writer.rendered(copying->earlierValue(copying->earlierSpans.states));
        copying->states = true;
    } else {
        writer.beginObject();
        for (const auto& [roleID, state] : checkpoint.states)
            writer.key(roleID).string(state);
        writer.endObject();
    }
    if (copying) copying->spans.states.second = copying->at() - copying->spans.states.first;
    writer.key("stopped").boolean(checkpoint.stopped);
    writer.endObject();
    handOver();
}

// About the size of the checkpoint's text, so that it is written into one buffer.
std::size_t checkpointSizeHint(const NativeAgentWorkflowCheckpoint& checkpoint) {
    std::size_t size = 256 + checkpoint.goal.size() + checkpoint.runID.size();
    for (const auto& role : checkpoint.roles) {
        size += 512 + role.id.size() + role.prompt.size();
        for (const auto& skill : role.skills)
            size += 256 + skill.instructions.size();
    }
    for (const auto& [roleID, completion] : checkpoint.completions)
        size += 256 + roleID.size() + completion.text.size();
    for (const auto& [roleID, state] : checkpoint.states)
        size += 8 + roleID.size() + state.size();
    return size;
}

// Writes the checkpoint's text into `out` after what it holds, handing it over as it goes.
// Whatever stops the canonical writer, the tree path gives the answer (text or error), then
// handed over whole. Whether the canonical writer wrote it (else the text may be one no reader
// takes: text that is not UTF-8).
template <class HandOver>
bool writeCheckpointText(std::string& out, const NativeAgentWorkflowCheckpoint& checkpoint, const HandOver& handOver,
                         const std::function<void()>& restart) {
    const std::size_t start = out.size();
    try {
        AgentWorkflowJournalCanonicalWriter writer(out);
        writeCheckpoint(writer, checkpoint, handOver);
        return true;
    } catch (const std::exception&) {
        // The checkpoint is written again from the start below.
        noteDroppedError("workflow checkpoint encode");
    }
    restart();
    out.resize(std::min(out.size(), start));
    out += PlatformJSON::compactSorted(checkpoint.toJSON(), PlatformJSON::Slash::unescaped);
    handOver();
    return false;
}

void appendCheckpoint(std::string& out, const NativeAgentWorkflowCheckpoint& checkpoint) {
    (void)writeCheckpointText(out, checkpoint, Whole{}, [] {});
}

// Takes a checkpoint's text in pieces: compared with an expected text (when there is one) as
// long as it matches, hashed from the first piece that does not. Pieces go through one small
// buffer, so a large text is never held whole.
class CheckpointTextSink {
  public:
    explicit CheckpointTextSink(std::optional<std::string_view> expected) : expected_(expected) {
        if (!expected_) hasher_.emplace();
    }

    std::string& buffer() noexcept { return buffer_; }

    void handOver() {
        if (!hasher_) {
            const std::string_view rest = expected_->substr(matched_);
            if (rest.starts_with(buffer_)) {
                matched_ += buffer_.size();
                buffer_.clear();
                return;
            }
            // The text so far equals the expected one up to here.
            hasher_.emplace();
            hasher_->update(asBytes(expected_->substr(0, matched_)));
        }
        hasher_->update(asBytes(buffer_));
        buffer_.clear();
    }

    // Starts over (the text is written again from its beginning).
    void restart() {
        buffer_.clear();
        matched_ = 0;
        if (expected_)
            hasher_.reset();
        else
            hasher_.emplace();
    }

    // After the last piece: nothing when the text was exactly the expected one, else its digest.
    std::optional<std::string> finish() {
        if (!hasher_ && matched_ == expected_->size()) return std::nullopt;
        if (!hasher_) {
            hasher_.emplace();
            hasher_->update(asBytes(expected_->substr(0, matched_)));
        }
        return hexLower(hasher_->finish());
    }

  private:
    std::optional<std::string_view> expected_;
    std::string buffer_;
    std::size_t matched_ = 0;
    std::optional<Sha256Hasher> hasher_;
};

// How many of the first `length` bytes of two runs are equal, compared a block at a time.
std::size_t commonLength(const std::uint8_t* first, const char* second, std::size_t length) noexcept {
    constexpr std::size_t block = 256;
    std::size_t at = 0;
    while (at + block <= length && std::memcmp(first + at, second + at, block) == 0)
        at += block;
    while (at < length && static_cast<char>(first[at]) == second[at])
        ++at;
    return at;
}

// Writes a new checkpoint's text over a stored one inside the stored file's bytes, and gives the
// digests of both texts. Pieces equal to the stored text where they fall are left in place. Before
// the first byte that differs is overwritten, the stored text is hashed whole, and the new text's
// hash goes on from a copy of that hash taken where the two texts part: text a save leaves
// unchanged at the front is neither copied nor hashed a second time.
class OverwritingSink {
  public:
    // The stored text is `file[begin, end)`.
    OverwritingSink(Bytes& file, std::size_t begin, std::size_t end)
        : file_(file), begin_(begin), end_(end), at_(begin) {}

    std::string& buffer() noexcept { return piece_; }

    void handOver() {
        std::string_view piece(piece_);
        if (!fresh_) {
            const std::size_t room = end_ - at_;
            const std::size_t compared = std::min(room, piece.size());
            const std::size_t same = commonLength(file_.data() + at_, piece.data(), compared);
            at_ += same;
            piece.remove_prefix(same);
            if (!piece.empty()) diverge();
        }
        if (!piece.empty()) {
            if (at_ + piece.size() > file_.size()) file_.resize(at_ + piece.size());
            std::memcpy(file_.data() + at_, piece.data(), piece.size());
            fresh_->update(asBytes(piece));
            at_ += piece.size();
        }
        piece_.clear();
    }

    // The text is written again from its beginning: from here on every piece is written.
    void restart() {
        if (!fresh_) diverge();
        fresh_.emplace();
        at_ = begin_;
        piece_.clear();
    }

    // The stored text's digest. Before the first overwrite the stored text is still whole.
    Sha256Digest storedDigest() {
        if (!stored_) diverge();
        return *stored_;
    }

    // After the last piece: the file's bytes end with the new text, and its digest.
    Sha256Digest finish() {
        if (!fresh_) diverge();
        file_.resize(at_);
        return fresh_->finish();
    }

  private:
    // The stored text is hashed whole; the new text's hash starts from its state at `at_`.
    void diverge() {
        Sha256Hasher hasher;
        hasher.update(ByteView(file_.data() + begin_, at_ - begin_));
        fresh_.emplace(hasher);
        hasher.update(ByteView(file_.data() + at_, end_ - at_));
        stored_ = hasher.finish();
    }

    Bytes& file_;
    std::size_t begin_;
    std::size_t end_;
    std::size_t at_;
    std::string piece_;
    std::optional<Sha256Digest> stored_;
    std::optional<Sha256Hasher> fresh_;
};

// The digest of the checkpoint's text, or nothing when that text is exactly `expected`.
std::optional<std::string> checkpointDigestUnless(const NativeAgentWorkflowCheckpoint& checkpoint,
                                                  std::optional<std::string_view> expected) {
    CheckpointTextSink sink(expected);
    (void)writeCheckpointText(
        sink.buffer(), checkpoint, [&sink] { sink.handOver(); }, [&sink] { sink.restart(); });
    return sink.finish();
}

} // namespace

// ---- Records ------------------------------------------------------------------------------

NativeAgentWorkflowStoredCompletion::NativeAgentWorkflowStoredCompletion(const NativeStudioTaskCompletion& completion)
    : text(completion.text), provider(completion.provider), state(completion.state), taskID(completion.taskID),
      receipt(completion.receipt) {}

NativeStudioTaskCompletion NativeAgentWorkflowStoredCompletion::completion() const {
    NativeStudioTaskCompletion out;
    out.text = text;
    out.provider = provider;
    out.state = state;
    out.taskID = taskID;
    out.receipt = receipt;
    return out;
}

nlohmann::json NativeAgentWorkflowStoredCompletion::toJSON() const {
    nlohmann::json out = {{"text", text}, {"provider", provider}, {"state", state}, {"taskID", taskID}};
    if (receipt) out["receipt"] = receipt->toJSON();
    return out;
}

NativeAgentWorkflowStoredCompletion NativeAgentWorkflowStoredCompletion::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowStoredCompletion out;
    out.text = JSONDecoding::requiredString(object, "text");
    out.provider = JSONDecoding::requiredString(object, "provider");
    out.state = JSONDecoding::requiredString(object, "state");
    out.taskID = JSONDecoding::requiredString(object, "taskID");
    if (const auto* receipt = JSONDecoding::optional(object, "receipt")) {
        out.receipt = NativeTaskExecutionReceipt::fromJSON(*receipt);
    }
    return out;
}

nlohmann::json NativeAgentWorkflowCheckpoint::toJSON() const {
    auto roleList = nlohmann::json::array();
    for (const auto& role : roles)
        roleList.push_back(role.toJSON());
    nlohmann::json out = {{"runID", runID},
                          {"goal", goal},
                          {"roles", std::move(roleList)},
                          {"states", mapJSON(states)},
                          {"completions", mapJSON(completions)},
                          {"stopped", stopped}};
    if (replacementSource) out["replacementSource"] = replacementSource->toJSON();
    if (reviewedIntake) out["reviewedIntake"] = reviewedIntake->toJSON();
    return out;
}

namespace {

// NativeAgentWorkflowCheckpoint::fromJSON, calling `decoded` with each role and stored completion
// of the document once it was read.
template <class Decoded>
NativeAgentWorkflowCheckpoint decodeCheckpoint(const nlohmann::json& json, const Decoded& decoded) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowCheckpoint out;
    out.runID = JSONDecoding::requiredString(object, "runID");
    out.goal = JSONDecoding::requiredString(object, "goal");
    const auto& roles = JSONDecoding::required(object, "roles");
    if (!roles.is_array()) fail(JSONDecodingError::typeMismatch, "roles: Expected an array");
    for (const auto& role : roles) {
        out.roles.push_back(NativeAgentWorkflowRole::fromJSON(role));
        decoded(role);
    }
    for (const auto& [key, state] : JSONDecoding::object(JSONDecoding::required(object, "states")).items()) {
        out.states.emplace(key, JSONDecoding::string(state, "states"));
    }
    for (const auto& [key, stored] : JSONDecoding::object(JSONDecoding::required(object, "completions")).items()) {
        out.completions.emplace(key, NativeAgentWorkflowStoredCompletion::fromJSON(stored));
        decoded(stored);
    }
    out.stopped = JSONDecoding::boolean(JSONDecoding::required(object, "stopped"), "stopped");
    if (const auto* review = JSONDecoding::optional(object, "replacementSource")) {
        out.replacementSource = NativeAgentWorkflowReplacementReview::fromJSON(*review);
    }
    if (const auto* intake = JSONDecoding::optional(object, "reviewedIntake")) {
        out.reviewedIntake = NativeAgentWorkflowReviewedIntake::fromJSON(*intake);
    }
    return out;
}

// The checkpoint read out of a document that is not needed afterwards: each role and completion
// is dropped from the document once decoded, so a large checkpoint is not held twice over.
NativeAgentWorkflowCheckpoint decodeCheckpointOutOf(nlohmann::json& document) {
    // Only values inside the caller's own, non-constant document are dropped.
    return decodeCheckpoint(document,
                            [](const nlohmann::json& value) { const_cast<nlohmann::json&>(value) = nullptr; });
}

} // namespace

NativeAgentWorkflowCheckpoint NativeAgentWorkflowCheckpoint::fromJSON(const nlohmann::json& json) {
    return decodeCheckpoint(json, [](const nlohmann::json&) {});
}

// ---- Role lease ---------------------------------------------------------------------------

NativeAgentWorkflowRoleLease::NativeAgentWorkflowRoleLease(fs::path root, std::string name, UniqueFd directory,
                                                           FileLock lock)
    : root_(std::move(root)), name_(std::move(name)), directory_(std::move(directory)), lock_(std::move(lock)) {}

NativeAgentWorkflowRoleLease::~NativeAgentWorkflowRoleLease() { release(); }

void NativeAgentWorkflowRoleLease::release() noexcept {
    lock_.reset();
    directory_.reset();
}

void NativeAgentWorkflowRoleLease::validate() const {
    if (!lock_ || !directory_.valid() || !agentWorkflowJournalResolved(root_)) agentWorkflowJournalUnsafe();
    struct stat rootStatus {};
    struct stat held {};
    if (::lstat(root_.c_str(), &rootStatus) != 0 || !S_ISDIR(rootStatus.st_mode) ||
        !agentWorkflowJournalPrivateOwned(rootStatus))
        agentWorkflowJournalUnsafe();
    if (sys::fstat(directory_.get(), &held) != 0 || held.st_dev != rootStatus.st_dev ||
        held.st_ino != rootStatus.st_ino) {
        agentWorkflowJournalUnsafe();
    }
    struct stat named {};
    struct stat open {};
    if (sys::fstatat(directory_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        !agentWorkflowJournalPrivateOwned(named) || named.st_nlink != 1) {
        agentWorkflowJournalUnsafe();
    }
    if (sys::fstat(lock_->fd(), &open) != 0 || open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        agentWorkflowJournalUnsafe();
}

// ---- Journal ------------------------------------------------------------------------------

fs::path NativeAgentWorkflowJournal::defaultRoot() {
    return NativeRuntimeDataRoot::tavrixRoot() / "studio" / "agent-workflows";
}

NativeAgentWorkflowJournal::NativeAgentWorkflowJournal(fs::path root, FileLock::Pacing lockPacing)
    : root_(root.lexically_normal()), lockPacing_(std::move(lockPacing)) {
    if (!root_.has_filename() && root_.has_relative_path()) root_ = root_.parent_path();
}

std::string NativeAgentWorkflowJournal::encode(const nlohmann::json& value) {
    return PlatformJSON::compactSorted(value, PlatformJSON::Slash::unescaped);
}

std::string NativeAgentWorkflowJournal::encodeCheckpoint(const NativeAgentWorkflowCheckpoint& checkpoint) {
    std::string text;
    text.reserve(checkpointSizeHint(checkpoint));
    appendCheckpoint(text, checkpoint);
    return text;
}

std::string NativeAgentWorkflowJournal::digest(const NativeAgentWorkflowCheckpoint& checkpoint) {
    return *checkpointDigestUnless(checkpoint, std::nullopt);
}

std::string NativeAgentWorkflowJournal::draftDigest(std::string_view text) { return sha256Hex(text); }

std::string NativeAgentWorkflowJournal::leaseName(std::string_view runID, std::string_view roleID) {
    std::string basis(runID);
    basis.push_back('\0');
    basis += roleID;
    return ".role-lease-" + sha256Hex(basis) + ".lock";
}

bool NativeAgentWorkflowJournal::sameRoot(int directory) const {
    struct stat held {};
    return sys::fstat(directory, &held) == 0 && namesFolder(root_, held);
}

template <class Body>
auto NativeAgentWorkflowJournal::locked(std::string_view runID, bool create, Body&& body) const {
    // The checks below tell a failed call by its errno: none is left from before this operation.
    errno = 0;
    if (!NativeAgentWorkflowIdentifier::valid(runID)) agentWorkflowJournalUnsafe();
    if (!root_.is_absolute() || !agentWorkflowJournalResolved(root_)) agentWorkflowJournalUnsafe();
    struct stat status {};
    if (::lstat(root_.c_str(), &status) != 0) {
        if (errno != ENOENT) agentWorkflowJournalUnsafe();
        if (!create) return body(-1);
        createFolders(root_);
    }
    UniqueFd directory(sys::openat(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) agentWorkflowJournalUnsafe();
    struct stat opened {};
    if (sys::fstat(directory.get(), &opened) != 0 || !agentWorkflowJournalPrivateOwned(opened) ||
        !sameRoot(directory.get()))
        agentWorkflowJournalUnsafe();
    // Another operation holds the lock for one step at most: that is waited out, up to lockWait,
    // and no longer once the process quits (the wait then ends as a busy lock).
    FileLock::Pacing pacing;
    pacing.now = [clock = lockPacing_.now] {
        if (ProcessQuit::requested()) return std::chrono::steady_clock::time_point::max();
        return clock ? clock() : std::chrono::steady_clock::now();
    };
    pacing.pause = lockPacing_.pause;
    if (!pacing.pause) {
        pacing.pause = [](std::chrono::milliseconds pause) { (void)cancellableSleep(pause, ProcessQuit::token()); };
    }
    if (ProcessQuit::requested()) fail(JournalError::busy, std::string(quittingText));
    const FileLock lock = LockFile::acquire(
        directory.get(), std::string(lockName), FileLock::Mode::exclusive,
        LockFile::Wait::within(lockWait, lockPoll, std::move(pacing)), [](LockFile::Refusal refusal, int error) {
            if (refusal != LockFile::Refusal::busy) {
                errno = error;
                agentWorkflowJournalUnsafe();
            }
            fail(JournalError::busy, std::string(ProcessQuit::requested() ? quittingText : busyText));
        });
    if (!sameRoot(directory.get())) agentWorkflowJournalUnsafe();
    // The lock is released, then the folder closed, when these go out of scope.
    return body(directory.get());
}

void NativeAgentWorkflowJournal::lockedSection(std::string_view runID, bool create,
                                               const std::function<void(int)>& body) const {
    locked(runID, create, [&](int directory) { body(directory); });
}

namespace {

constexpr std::string_view envelopeHead = "{\"checkpoint\":";

// The envelope's members in key order after the checkpoint: with `envelopeHead` and the
// checkpoint's text before them, the same bytes as encoding the whole envelope.
void appendEnvelopeTail(std::string& bytes, std::string_view encodedDigest, std::int64_t revision) {
    bytes.append(",\"revision\":").append(std::to_string(revision));
    bytes.append(",\"schema\":");
    PlatformJSON::appendQuoted(bytes, NativeAgentWorkflowJournal::checkpointSchema);
    bytes.append(",\"sha256\":");
    PlatformJSON::appendQuoted(bytes, encodedDigest);
    bytes.push_back('}');
}

// The envelope up to the end of its checkpoint, with room kept for the rest.
std::string envelopeStart(const NativeAgentWorkflowCheckpoint& checkpoint) {
    std::string bytes;
    bytes.reserve(envelopeHead.size() + checkpointSizeHint(checkpoint) + 256);
    bytes.append(envelopeHead);
    appendCheckpoint(bytes, checkpoint);
    return bytes;
}

// The checkpoint's text as a file in the journal's own form holds it: after `envelopeHead`, up to
// the last ",\"revision\":". Only a guess: what counts is whether it equals the text encoded again.
std::string_view storedCheckpointText(ByteView bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.starts_with(envelopeHead)) return {};
    const auto tail = text.rfind(",\"revision\":");
    if (tail == std::string_view::npos || tail < envelopeHead.size()) return {};
    return text.substr(envelopeHead.size(), tail - envelopeHead.size());
}

// The run files this process saved last, each with its bytes and revision, trusted while the
// file's identity is the one it had after that save (whose bytes were read back then): a save
// over such a file neither reads, decodes nor proves it again. A few are kept, the last saved,
// and never more than a run file's bound in all.
struct KeptRun {
    FileIdentity mark;
    std::int64_t revision = 0;
    std::string bytes;                        // the envelope as written
    NativeAgentWorkflowCheckpoint checkpoint; // the checkpoint it holds
    std::optional<MemberSpans> spans;         // in the checkpoint's text
    std::vector<Sha256Hasher> points;         // the text's digest after each hashChunk bytes
};

// How far apart the kept states of a text's digest lie.
constexpr std::size_t hashChunk = 64 * 1024;

// The checkpoint's text in an envelope the journal wrote.
std::string_view checkpointTextOf(std::string_view envelope) {
    const auto tail = envelope.rfind(",\"revision\":");
    return envelope.substr(envelopeHead.size(), tail - envelopeHead.size());
}

std::string_view keptText(const KeptRun& run) { return checkpointTextOf(run.bytes); }

// The end of the string that starts at `at` (one past its closing quote), or npos.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    std::size_t from = at + 1;
    while (true) {
        const std::size_t quote = text.find('"', from);
        if (quote == std::string_view::npos) return quote;
        std::size_t backslashes = 0;
        while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        from = quote + 1;
    }
}

// The end of the compact JSON value that starts at `at`, or npos.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    const char first = text[at];
    if (first == '"') return stringEnd(text, at);
    if (first != '{' && first != '[') {
        const std::size_t end = text.find_first_of(",}]", at);
        return end == std::string_view::npos ? text.size() : end;
    }
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

// Where the large members' values lie in a checkpoint's compact text; nothing when the text
// is not an object holding all three.
std::optional<MemberSpans> memberSpans(std::string_view text) {
    if (text.empty() || text.front() != '{') return std::nullopt;
    MemberSpans spans;
    int found = 0;
    for (std::size_t at = 1; at < text.size() && text[at] != '}';) {
        if (text[at] == ',') ++at;
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        const std::size_t keyEnd = stringEnd(text, at);
        if (keyEnd == std::string_view::npos || keyEnd >= text.size() || text[keyEnd] != ':') return std::nullopt;
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        const std::size_t begin = keyEnd + 1;
        const std::size_t end = valueEnd(text, begin);
        if (end == std::string_view::npos) return std::nullopt;
        const std::pair<std::size_t, std::size_t> span{begin, end - begin};
        if (key == "completions") {
            spans.completions = span;
            ++found;
        } else if (key == "roles") {
            spans.roles = span;
            ++found;
        } else if (key == "states") {
            spans.states = span;
            ++found;
        }
        at = end;
    }
    if (found != 3) return std::nullopt;
    return spans;
}

// The digest of `text`, going on from `earlier`'s kept states where `text` begins as the text
// they were taken of (`earlierText`); `points` gets the states of `text`.
Sha256Digest digestGoingOn(std::string_view text, std::string_view earlierText,
                           const std::vector<Sha256Hasher>& earlier, std::vector<Sha256Hasher>& points) {
    const std::size_t compared = std::min(text.size(), earlierText.size());
    std::size_t same = 0;
    while (same + 4096 <= compared && std::memcmp(text.data() + same, earlierText.data() + same, 4096) == 0)
        same += 4096;
    while (same < compared && text[same] == earlierText[same])
        ++same;
    std::size_t kept = earlier.empty() ? 0 : std::min(same / hashChunk, earlier.size() - 1);
    points.clear();
    for (std::size_t i = 0; i <= kept && i < earlier.size(); ++i)
        points.emplace_back(earlier[i]);
    if (points.empty()) {
        points.emplace_back();
        kept = 0;
    }
    Sha256Hasher hasher(points.back());
    for (std::size_t at = kept * hashChunk; at < text.size(); at += hashChunk) {
        hasher.update(asBytes(text.substr(at, hashChunk)));
        if (at + hashChunk <= text.size()) points.emplace_back(hasher);
    }
    return hasher.finish();
}

// What is kept of an envelope just published.
KeptRun keptRunOf(FileIdentity mark, std::int64_t revision, std::string bytes,
                  const NativeAgentWorkflowCheckpoint& checkpoint, std::vector<Sha256Hasher> points) {
    KeptRun run{mark, revision, std::move(bytes), checkpoint, std::nullopt, std::move(points)};
    run.spans = memberSpans(keptText(run));
    return run;
}

class KeptRuns {
  public:
    // The run kept for `key`, taken out, when the file there now has its identity; nothing
    // otherwise (what was kept for `key` is dropped).
    std::optional<KeptRun> take(const std::string& key, const std::optional<FileIdentity>& mark) {
        const std::lock_guard guard(lock_);
        const auto found = std::find_if(runs_.begin(), runs_.end(), [&](const auto& run) { return run.first == key; });
        if (found == runs_.end()) return std::nullopt;
        KeptRun run = std::move(found->second);
        runs_.erase(found);
        if (!mark || !(run.mark == *mark)) return std::nullopt;
        return run;
    }

    void keep(std::string key, KeptRun run) {
        const std::lock_guard guard(lock_);
        std::erase_if(runs_, [&](const auto& kept) { return kept.first == key; });
        runs_.emplace_back(std::move(key), std::move(run));
        std::size_t bytes = 0;
        for (const auto& kept : runs_)
            bytes += kept.second.bytes.size();
        while (runs_.size() > capacity || (runs_.size() > 1 && bytes > byteCapacity)) {
            bytes -= runs_.front().second.bytes.size();
            runs_.erase(runs_.begin());
        }
    }

  private:
    static constexpr std::size_t capacity = 4;
    static constexpr std::size_t byteCapacity = static_cast<std::size_t>(NativeAgentWorkflowJournal::maximumBytes);
    std::mutex lock_;
    std::vector<std::pair<std::string, KeptRun>> runs_; // the last saved last
};

KeptRuns& keptRuns() {
    static KeptRuns runs;
    return runs;
}

} // namespace

std::string NativeAgentWorkflowJournal::envelopeBytes(const NativeAgentWorkflowCheckpoint& checkpoint,
                                                      std::int64_t revision) {
    auto bytes = envelopeStart(checkpoint);
    const auto digest = sha256Hex(std::string_view(bytes).substr(envelopeHead.size()));
    appendEnvelopeTail(bytes, digest, revision);
    return bytes;
}

UniqueFd NativeAgentWorkflowJournal::openData(const std::string& filename, int directory,
                                              std::uint64_t requiredLinkCount) const {
    UniqueFd file(sys::openat(directory, filename.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return file;
        agentWorkflowJournalUnsafe();
    }
    struct stat status {};
    if (sys::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !agentWorkflowJournalPrivateOwned(status) ||
        status.st_nlink != requiredLinkCount || status.st_size > maximumBytes) {
        agentWorkflowJournalUnsafe();
    }
    return file;
}

std::optional<Bytes> NativeAgentWorkflowJournal::readData(const std::string& filename, int directory,
                                                          std::uint64_t requiredLinkCount) const {
    const UniqueFd file = openData(filename, directory, requiredLinkCount);
    if (!file.valid()) return std::nullopt;
    auto bytes = SecureDirectory::readBounded(file.get(), static_cast<std::size_t>(maximumBytes),
                                              agentWorkflowJournalCorruption(), agentWorkflowJournalUnread());
    if (!sameRoot(directory)) agentWorkflowJournalUnsafe();
    return bytes;
}

std::optional<NativeAgentWorkflowJournal::Envelope>
NativeAgentWorkflowJournal::read(std::string_view runID, int directory, std::uint64_t requiredLinkCount) const {
    if (directory < 0) return std::nullopt;
    const auto bytes = readData(agentWorkflowJournalRunFileName(runID), directory, requiredLinkCount);
    if (!bytes) return std::nullopt;
    return decodeEnvelope(*bytes, runID);
}

NativeAgentWorkflowJournal::Envelope NativeAgentWorkflowJournal::decodeEnvelope(ByteView bytes,
                                                                                std::string_view runID) {
    auto envelope = decodeRun(bytes);
    // The digest check hashes the decoded checkpoint encoded again; when that text is exactly the
    // stored one, the digest is that of the stored text.
    checkRun(envelope, runID, [&] {
        const auto stored = storedCheckpointText(bytes);
        if (auto digest = checkpointDigestUnless(envelope.checkpoint, stored)) return std::move(*digest);
        return sha256Hex(stored);
    });
    return envelope;
}

NativeAgentWorkflowJournal::Envelope NativeAgentWorkflowJournal::decodeRun(ByteView bytes) {
    NativeJSONSetting::validateObject(bytes);
    auto parsed = parse(bytes);
    if (parsed.is_object()) {
        const auto checkpoint = parsed.find("checkpoint");
        if (checkpoint != parsed.end() && checkpoint->is_object()) {
            const auto intake = checkpoint->find("reviewedIntake");
            if (intake != checkpoint->end() && !intake->is_object()) agentWorkflowJournalCorrupt();
        }
    }
    Envelope envelope;
    try {
        const auto& object = JSONDecoding::object(parsed);
        envelope.schema = JSONDecoding::requiredString(object, "schema");
        envelope.revision = JSONDecoding::int64(JSONDecoding::required(object, "revision"), "revision");
        envelope.checkpoint =
            decodeCheckpointOutOf(const_cast<nlohmann::json&>(JSONDecoding::required(object, "checkpoint")));
        envelope.sha256 = JSONDecoding::requiredString(object, "sha256");
    } catch (const Error<NativeAgentWorkflowError>&) {
        throw;
    } catch (const std::exception&) {
        agentWorkflowJournalCorrupt();
    }
    return envelope;
}

void NativeAgentWorkflowJournal::checkRun(const Envelope& envelope, std::string_view runID,
                                          const std::function<std::string()>& checkpointDigest) {
    if (envelope.schema != checkpointSchema || envelope.revision < 1 || envelope.checkpoint.runID != runID ||
        checkpointDigest() != envelope.sha256) {
        agentWorkflowJournalCorrupt();
    }
    const auto& checkpoint = envelope.checkpoint;
    if (checkpoint.reviewedIntake)
        checkpoint.reviewedIntake->validate(checkpoint.runID, checkpoint.goal, checkpoint.roles);
}

std::optional<NativeAgentWorkflowJournal::DraftEnvelope> NativeAgentWorkflowJournal::readDraft(int directory) const {
    if (directory < 0) return std::nullopt;
    const auto bytes = readData(std::string(draftName), directory, 1);
    if (!bytes) return std::nullopt;
    DraftEnvelope envelope;
    try {
        const auto parsed = parse(*bytes);
        const auto& object = JSONDecoding::object(parsed);
        envelope.schema = JSONDecoding::requiredString(object, "schema");
        envelope.revision = JSONDecoding::int64(JSONDecoding::required(object, "revision"), "revision");
        envelope.text = JSONDecoding::requiredString(object, "text");
        envelope.sha256 = JSONDecoding::requiredString(object, "sha256");
    } catch (const std::exception&) {
        agentWorkflowJournalCorrupt();
    }
    if (envelope.schema != draftSchema || envelope.revision < 1 || envelope.text.size() > maximumDraftBytes ||
        draftDigest(envelope.text) != envelope.sha256) {
        agentWorkflowJournalCorrupt();
    }
    return envelope;
}

std::vector<std::string> NativeAgentWorkflowJournal::catalogIDs(int directory) const {
    if (directory < 0) return {};
    // Reading stops at the first entry past the limit: a crowded folder is not read whole.
    const auto names = directoryNames(directory, maximumEntries - 2);
    if (!names) agentWorkflowJournalUnsafe();
    std::vector<std::string> ids;
    std::size_t entries = 2; // "." and ".."
    for (const auto& entry : *names) {
        if (++entries > maximumEntries) fail(JournalError::catalogLimit);
        const std::string_view name(entry);
        if (!name.starts_with("run-") || !name.ends_with(".json") || name.size() < 9) continue;
        const auto id = name.substr(4, name.size() - 9);
        if (!NativeAgentWorkflowIdentifier::valid(id)) agentWorkflowJournalUnsafe();
        struct stat status {};
        if (sys::fstatat(directory, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            !agentWorkflowJournalPrivateOwned(status) || status.st_nlink != 1 || status.st_size > maximumBytes) {
            agentWorkflowJournalUnsafe();
        }
        ids.emplace_back(id);
        if (ids.size() > maximumRuns) fail(JournalError::catalogLimit);
    }
    if (!sameRoot(directory)) agentWorkflowJournalUnsafe();
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

// What the replacement test needs of a run's checkpoint: the record naming the run it replaces.
struct ReplacementMark {
    std::string sourceRunID;
    std::string candidateRunID;
    std::optional<std::int64_t> sourceCheckpointRevision;
};

// A run file found valid: its replacement record, when it has one.
struct VerifiedRun {
    std::optional<ReplacementMark> replacement;
};

// Run files this process has read in full and found to be valid checkpoints, by the run id they
// were read as and the SHA-256 of their exact bytes, with what their replacement record says.
// Whether bytes are a valid checkpoint of a run, and that record, depend on those bytes and
// that id alone, so a file whose bytes hash the same needs no second decoding to give the same
// answer. Only files that passed are kept: one that fails is decoded again each time and fails
// the same way.
class VerifiedRuns {
  public:
    static std::string key(std::string_view runID, const Sha256Digest& digest) {
        std::string key(runID);
        key.push_back('\0');
        key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        return key;
    }

    // Set when the bytes were found valid before.
    std::optional<VerifiedRun> find(const std::string& key) const {
        const std::lock_guard guard(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }

    void remember(std::string key, VerifiedRun run) {
        const std::lock_guard guard(mutex_);
        if (entries_.size() >= capacity) entries_.clear();
        entries_.insert_or_assign(std::move(key), std::move(run));
    }

  private:
    // Eight journals' worth of runs; more only costs decoding again.
    static constexpr std::size_t capacity = 8 * NativeAgentWorkflowJournal::maximumRuns;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, VerifiedRun> entries_;
};

VerifiedRuns& verifiedRuns() {
    static VerifiedRuns runs;
    return runs;
}

} // namespace

// Every listed run is read as `readData` reads it (bounded, link count 1, the folder still the
// root after the read), into one buffer for the whole listing; its bytes pass the checks of
// `read` unless the same bytes of the same run already did.
bool NativeAgentWorkflowJournal::hasReplacement(std::string_view runID, int directory) const {
    const auto ids = catalogIDs(directory);
    struct stat held {};
    if (!ids.empty() && sys::fstat(directory, &held) != 0) agentWorkflowJournalUnsafe();
    Bytes buffer;
    for (const auto& id : ids) {
        std::size_t size = 0;
        {
            const UniqueFd file = openData(agentWorkflowJournalRunFileName(id), directory, 1);
            if (!file.valid()) agentWorkflowJournalCorrupt();
            size = SecureDirectory::readBoundedInto(file.get(), buffer, static_cast<std::size_t>(maximumBytes),
                                                    agentWorkflowJournalCorruption(), agentWorkflowJournalUnread());
        }
        if (!namesFolder(root_, held)) agentWorkflowJournalUnsafe();
        const ByteView bytes(buffer.data(), size);
        auto key = VerifiedRuns::key(id, sha256(bytes));
        auto known = verifiedRuns().find(key);
        if (!known) {
            const auto envelope = decodeEnvelope(bytes, id);
            known.emplace();
            if (const auto& source = envelope.checkpoint.replacementSource) {
                known->replacement =
                    ReplacementMark{source->sourceRunID, source->candidateRunID, source->sourceCheckpointRevision};
            }
            verifiedRuns().remember(std::move(key), *known);
        }
        const auto& source = known->replacement;
        if (!source || source->sourceRunID != runID) continue;
        if (source->candidateRunID != id || !source->sourceCheckpointRevision ||
            *source->sourceCheckpointRevision < 1) {
            agentWorkflowJournalCorrupt();
        }
        return true;
    }
    return false;
}

void NativeAgentWorkflowJournal::write(ByteView bytes, const std::string& filename, int directory,
                                       bool exclusive) const {
    if (bytes.size() > static_cast<std::size_t>(maximumBytes)) agentWorkflowJournalCorrupt();
    // Every writer holds the journal lock while its temporary exists, so one found now was left
    // by a writer that was killed. One that still shares its file with a run file is an
    // interrupted replacement publication, kept for its repair. Tidying is best effort: a
    // leftover that stays is never read.
    (void)NativeLeftoverTemporaries::removeSingleLinkLeftovers(directory, [](std::string_view name) {
        return NativeLeftoverTemporaries::isUppercaseUuidName(name, temporaryPrefix, temporarySuffix);
    });
    const auto temporary = NativeLeftoverTemporaries::uppercaseUuidName(temporaryPrefix, temporarySuffix);
    std::optional<AtomicFileWriter> writer;
    try {
        writer.emplace(directory, temporary, filename);
    } catch (const Error<AtomicFileWriterError>& error) {
        // A name already taken, or a file that is not one: the folder is not as it must be. A
        // storage that cannot take the file (a full disk) is a failed write.
        if (error.code() == AtomicFileWriterError::temporaryUnavailable ||
            error.code() == AtomicFileWriterError::notRegularFile) {
            fail(JournalError::unsafeStorage, std::string(unsafeText));
        }
        throw agentWorkflowJournalUnwritten(error.errorNumber());
    }
    try {
        writer->write(bytes);
        writer->sync();
        if (!sameRoot(directory)) agentWorkflowJournalDurability();
        if (exclusive) {
            writer->publishLinked();
        } else {
            writer->publish();
        }
        writer->flushFolder();
    } catch (const Error<AtomicFileWriterError>& error) {
        // The new file is in place and only the folder's flush failed: written, not confirmed.
        if (error.code() == AtomicFileWriterError::directoryFlushFailed) agentWorkflowJournalUnconfirmed();
        throw agentWorkflowJournalUnwritten(error.errorNumber());
    }
}

// The published file read back must hold exactly the bytes written: then its revision, text and
// digest are the ones just encoded, without decoding them again.
void NativeAgentWorkflowJournal::readBack(const std::string& filename, int directory, std::string_view written) const {
    // The new file was renamed into place: a read-back that cannot be made leaves it written, not
    // confirmed. One that finds other bytes did not see this write land.
    bool same = false;
    try {
        const UniqueFd file = openData(filename, directory, 1);
        if (!file.valid()) agentWorkflowJournalDurability();
        // Compared as it is read, without holding a second copy.
        same = SecureDirectory::readBoundedEquals(file.get(), static_cast<std::size_t>(maximumBytes), asBytes(written),
                                                  agentWorkflowJournalCorruption(), agentWorkflowJournalUnread());
        if (!sameRoot(directory)) agentWorkflowJournalUnsafe();
    } catch (const Error<JournalError>&) {
        agentWorkflowJournalUnconfirmed();
    }
    if (!same) agentWorkflowJournalDurability();
}

std::optional<NativeAgentWorkflowJournal::LoadedCheckpoint>
NativeAgentWorkflowJournal::load(std::string_view runID) const {
    return locked(runID, false, [&](int directory) -> std::optional<LoadedCheckpoint> {
        auto envelope = read(runID, directory, 1);
        if (!envelope) return std::nullopt;
        return LoadedCheckpoint{std::move(envelope->checkpoint), envelope->revision};
    });
}

std::int64_t NativeAgentWorkflowJournal::save(const NativeAgentWorkflowCheckpoint& checkpoint,
                                              std::int64_t expectedRevision) const {
    if (checkpoint.reviewedIntake)
        checkpoint.reviewedIntake->validate(checkpoint.runID, checkpoint.goal, checkpoint.roles);
    return locked(checkpoint.runID, true, [&](int directory) {
        const auto filename = agentWorkflowJournalRunFileName(checkpoint.runID);
        const std::string keptKey = root_.string() + '\n' + filename;
        // When the stored checkpoint's text is the journal's own encoding of it, the new checkpoint
        // is written over that text, in the stored file's bytes, as part of the stored one's digest
        // check (see OverwritingSink); what that encoding throws waits until the checks that come
        // before it in a save have passed. A file this process saved and nobody changed since is
        // taken as kept, without reading or proving it again.
        std::optional<Bytes> current;
        std::optional<KeptRun> kept;
        {
            const UniqueFd file = openData(filename, directory, 1);
            kept = keptRuns().take(keptKey, file.valid() ? FileIdentity::ofDescriptor(file.get()) : std::nullopt);
            if (!kept && file.valid()) {
                current = SecureDirectory::readBounded(file.get(), static_cast<std::size_t>(maximumBytes),
                                                       JournalError::corrupt, JournalError::corrupt);
                if (!sameRoot(directory)) agentWorkflowJournalUnsafe();
            }
        }
        const auto publish = [&](std::string_view envelope) {
            write(asBytes(envelope), filename, directory, false);
            readBack(filename, directory, envelope);
        };
        if (kept) {
            if (!validRevision(expectedRevision) || expectedRevision != kept->revision) {
                keptRuns().keep(keptKey, std::move(*kept)); // nothing was changed
                fail(JournalError::staleRevision);
            }
            // The new envelope copies the large members equal to the kept checkpoint's from its
            // text, and its digest goes on from where the two texts part.
            const std::string_view earlierText = keptText(*kept);
            std::string envelope(envelopeHead);
            envelope.reserve(kept->bytes.size() + 4096);
            std::optional<Copying> copying;
            if (kept->spans) {
                copying.emplace(kept->checkpoint, earlierText, *kept->spans, envelope, envelope.size());
                try {
                    AgentWorkflowJournalCanonicalWriter writer(envelope);
                    writeCheckpoint(writer, checkpoint, Whole{}, &*copying);
                } catch (const std::exception&) {
                    // Written again whole below, as the writer's own fallback decides.
                    noteDroppedError("workflow checkpoint encode");
                    copying.reset();
                    envelope.resize(envelopeHead.size());
                }
            }
            const bool canonical = copying || writeCheckpointText(envelope, checkpoint, Whole{}, [] {});
            std::vector<Sha256Hasher> points;
            const Sha256Digest digest = digestGoingOn(std::string_view(envelope).substr(envelopeHead.size()),
                                                      earlierText, kept->points, points);
            appendEnvelopeTail(envelope, hexLower(digest), expectedRevision + 1);
            // What is kept next: the kept checkpoint brought up to this one, member by member.
            KeptRun next{{}, expectedRevision + 1, {}, std::move(kept->checkpoint), std::nullopt, std::move(points)};
            NativeAgentWorkflowCheckpoint& held = next.checkpoint;
            if (!copying || !copying->completions) held.completions = checkpoint.completions;
            if (!copying || !copying->roles) held.roles = checkpoint.roles;
            if (!copying || !copying->states) held.states = checkpoint.states;
            held.runID = checkpoint.runID;
            held.goal = checkpoint.goal;
            held.stopped = checkpoint.stopped;
            held.replacementSource = checkpoint.replacementSource;
            held.reviewedIntake = checkpoint.reviewedIntake;
            if (copying) next.spans = copying->spans;
            kept.reset();
            publish(envelope);
            if (const auto mark = canonical ? FileIdentity::ofName(directory, filename.c_str()) : std::nullopt) {
                next.mark = *mark;
                next.bytes = std::move(envelope);
                if (!next.spans) next.spans = memberSpans(keptText(next));
                keptRuns().keep(keptKey, std::move(next));
            }
            return expectedRevision + 1;
        }
        std::int64_t currentRevision = 0;
        std::optional<Sha256Digest> newDigest;
        std::exception_ptr encodingFailed;
        bool canonicalText = false;
        if (current) {
            Bytes& bytes = *current;
            const auto stored = storedCheckpointText(bytes);
            // Only the stored revision is kept, not the stored checkpoint.
            const auto envelope = decodeRun(bytes);
            checkRun(envelope, checkpoint.runID, [&] {
                if (auto digest = checkpointDigestUnless(envelope.checkpoint, stored)) return std::move(*digest);
                const std::size_t begin = envelopeHead.size();
                OverwritingSink sink(bytes, begin, begin + stored.size());
                try {
                    canonicalText = writeCheckpointText(
                        sink.buffer(), checkpoint, [&sink] { sink.handOver(); }, [&sink] { sink.restart(); });
                    newDigest = sink.finish();
                } catch (...) {
                    encodingFailed = std::current_exception();
                }
                return hexLower(sink.storedDigest());
            });
            currentRevision = envelope.revision;
        }
        if (!validRevision(expectedRevision) || expectedRevision != currentRevision) fail(JournalError::staleRevision);
        if (encodingFailed) std::rethrow_exception(encodingFailed);
        std::string published;
        if (newDigest) {
            // The stored file's bytes now end with the new checkpoint.
            std::string tail;
            appendEnvelopeTail(tail, hexLower(*newDigest), expectedRevision + 1);
            current->insert(current->end(), tail.begin(), tail.end());
            published.assign(reinterpret_cast<const char*>(current->data()), current->size());
            current.reset();
        } else {
            // No stored file, or one whose checkpoint is spelt otherwise than the journal spells it.
            published.reserve(envelopeHead.size() + checkpointSizeHint(checkpoint) + 256);
            published.append(envelopeHead);
            canonicalText = writeCheckpointText(published, checkpoint, Whole{}, [] {});
            const auto digest = sha256Hex(std::string_view(published).substr(envelopeHead.size()));
            appendEnvelopeTail(published, digest, expectedRevision + 1);
        }
        publish(published);
        // Kept for the next save, with the states of its text's digest (taken once here): only a
        // text the canonical writer wrote, which its reader takes.
        if (const auto mark = canonicalText ? FileIdentity::ofName(directory, filename.c_str()) : std::nullopt) {
            std::vector<Sha256Hasher> points;
            (void)digestGoingOn(checkpointTextOf(published), {}, {}, points);
            keptRuns().keep(
                keptKey, keptRunOf(*mark, expectedRevision + 1, std::move(published), checkpoint, std::move(points)));
        }
        return expectedRevision + 1;
    });
}

std::optional<NativeAgentWorkflowJournal::LoadedDraft> NativeAgentWorkflowJournal::loadDraft() const {
    return locked("draft", false, [&](int directory) -> std::optional<LoadedDraft> {
        auto envelope = readDraft(directory);
        if (!envelope) return std::nullopt;
        return LoadedDraft{std::move(envelope->text), envelope->revision};
    });
}

std::int64_t NativeAgentWorkflowJournal::saveDraft(std::string_view text, std::int64_t expectedRevision) const {
    if (text.size() > maximumDraftBytes) agentWorkflowJournalCorrupt();
    return locked("draft", true, [&](int directory) {
        const auto current = readDraft(directory);
        if (!validRevision(expectedRevision) || expectedRevision != (current ? current->revision : 0)) {
            fail(JournalError::staleRevision);
        }
        const auto sha256 = draftDigest(text);
        const nlohmann::json envelope = {
            {"schema", draftSchema}, {"revision", expectedRevision + 1}, {"text", text}, {"sha256", sha256}};
        const auto bytes = encode(envelope);
        write(asBytes(bytes), std::string(draftName), directory, false);
        readBack(std::string(draftName), directory, bytes);
        return expectedRevision + 1;
    });
}

std::vector<std::string> NativeAgentWorkflowJournal::listRunIDs() const {
    return locked("catalog", false, [&](int directory) { return catalogIDs(directory); });
}

std::unique_ptr<NativeAgentWorkflowRoleLease>
NativeAgentWorkflowJournal::acquireRoleLease(std::string_view runID, std::string_view roleID) const {
    if (!NativeAgentWorkflowIdentifier::valid(roleID)) agentWorkflowJournalUnsafe();
    return locked(runID, true, [&](int directory) {
        if (hasReplacement(runID, directory)) fail(JournalError::superseded);
        const auto name = leaseName(runID, roleID);
        // A lease left with a looser mode is refused, not re-moded.
        UniqueFd file = LockFile::open(directory, name, JournalError::unsafeStorage);
        struct stat status {};
        if (sys::fstat(file.get(), &status) != 0 || !agentWorkflowJournalPrivateOwned(status))
            agentWorkflowJournalUnsafe();
        auto lock = FileLock::tryLock(std::move(file));
        if (!lock) {
            if (errno == EWOULDBLOCK) fail(JournalError::leaseBusy);
            agentWorkflowJournalUnsafe();
        }
        const int duplicate = sys::dup(directory);
        if (duplicate < 0) agentWorkflowJournalUnsafe();
        UniqueFd folder(duplicate);
        if (::fcntl(folder.get(), F_SETFD, FD_CLOEXEC) != 0) agentWorkflowJournalUnsafe();
        std::unique_ptr<NativeAgentWorkflowRoleLease> lease(
            new NativeAgentWorkflowRoleLease(root_, name, std::move(folder), std::move(*lock)));
        lease->validate();
        return lease;
    });
}

} // namespace tavrix
