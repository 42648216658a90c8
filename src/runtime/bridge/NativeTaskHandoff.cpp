#include "runtime/bridge/NativeTaskHandoff.hpp"

#include "runtime/bridge/NativeTaskHandoffPacket.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/PageBlock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace tavrix::NativeTaskHandoff {

class HashedBytes {
  public:
    HashedBytes(SharedBytes hashedBytes, std::string digest)
        : bytes(std::move(hashedBytes)), sha256(std::move(digest)) {}

    // Kept alive with the memo, so no other bytes can come to lie where these do.
    const SharedBytes bytes;
    const std::string sha256;
};

namespace {

namespace fs = std::filesystem;
using ChosenFolder::Identity;
namespace Packet = NativeTaskHandoffPacket;

void require(bool holds, Failure failure) {
    if (!holds) {
        fail(failure);
    }
}

// A folder path without trailing "/" (a folder URL and its path name the same folder).
fs::path withoutTrailingSlash(const fs::path& folder) {
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(std::move(text));
}

std::vector<std::string> components(const std::string& relativePath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relativePath.find('/', start);
        parts.push_back(relativePath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The folder that directly holds a (validated) relative path, opened from a duplicate of the root
// descriptor without following links (changed when a step cannot be opened), with its leaf name.
std::pair<UniqueFd, std::string> openParent(int root, const std::string& relativePath) {
    std::vector<std::string> parts = components(relativePath);
    UniqueFd folder(sys::dup(root));
    require(static_cast<bool>(folder), Failure::changed);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder = DescriptorWalk::openChildDirectory(folder.get(), parts[i]);
        require(static_cast<bool>(folder), Failure::changed);
    }
    return {std::move(folder), std::move(parts.back())};
}

// The parent folder re-opened by its path must be the one the file was read from (stalePlan).
void requireParentStill(const fs::path& root, const std::string& relativePath, const Identity& parent) {
    const fs::path parentPath = (root / relativePath).parent_path();
    const UniqueFd reopened = ChosenFolder::openDirectory(parentPath);
    if (!ChosenFolder::identity(reopened.get()).sameFile(parent)) {
        ChosenFolder::raise(ChosenFolderError::changed);
    }
}

// Where a file's bytes go while pinning: room reserved for it (at the size its name showed
// before), or nowhere yet.
struct Room {
    std::shared_ptr<const void> owner;
    std::uint8_t* start = nullptr;
    std::size_t size = 0;
};

// Files at least this large that have no room of their own get mapped pages, not heap memory.
constexpr std::size_t mappedFileBytes = 128 << 10;

// Reads a file for pinning, into `room` when the file still has the size it was reserved for.
// A file that an earlier preparation pinned (`earlier`) is first read against its bytes: found
// with the same identity and bytes, it keeps them (shared, not held twice); otherwise it is read
// anew like any other.
PinnedFile pin(const fs::path& root, int rootDescriptor, const std::string& relativePath, std::int64_t limit,
               const Room& room = {}, const PinnedFile* earlier = nullptr) {
    ChosenFolder::validateRelative(relativePath);
    const auto [parent, leaf] = openParent(rootDescriptor, relativePath);
    const Identity parentIdentity = ChosenFolder::identity(parent.get());
    if (earlier != nullptr &&
        ChosenFolder::readSelectedAgain(leaf, parent.get(), limit, earlier->identity, earlier->data)) {
        requireParentStill(root, relativePath, parentIdentity);
        return PinnedFile{root, relativePath, earlier->data, earlier->identity, parentIdentity, limit, earlier->hashed};
    }
    Room used;
    const Identity identity = ChosenFolder::readSelectedPlaced(leaf, parent.get(), limit, [&](std::size_t count) {
        if (room.start != nullptr && count == room.size) {
            used = room;
        } else if (count >= mappedFileBytes) {
            auto block = std::make_shared<const PageBlock>(count);
            used = Room{block, block->data(), count};
        } else {
            auto bytes = std::make_shared<Bytes>(count);
            used = Room{bytes, bytes->data(), count};
        }
        return used.start;
    });
    requireParentStill(root, relativePath, parentIdentity);
    return PinnedFile{root,     relativePath,   SharedBytes(std::move(used.owner), ByteView(used.start, used.size)),
                      identity, parentIdentity, limit};
}

// The SHA-256 of a pinned file's bytes: the one its memo holds when the memo was made over these
// very bytes (the same memory, kept alive by the memo and never written after pinning), else
// computed here and kept in the memo. Bytes merely equal to hashed ones are hashed again.
const std::string& digestOf(PinnedFile& file) {
    const HashedBytes* const known = file.hashed.record.get();
    if (known == nullptr || known->bytes.data() != file.data.data() || known->bytes.size() != file.data.size()) {
        file.hashed.record = std::make_shared<const HashedBytes>(file.data, sha256Hex(ByteView(file.data)));
    }
    return file.hashed.record->sha256;
}

// Room for every evidence file in one block, at the sizes their names show now: mapped pages,
// huge ones where possible, made present together (or the block of an earlier preview given
// back), which costs far less than faulting in up to 64 MiB page by page while reading; every
// byte is then read over. Only a hint: a name that cannot be looked at gets no room, and the
// reading checks everything itself. Entries whose bytes an earlier preparation pinned (`known`)
// get none.
std::vector<Room> evidenceRooms(int repository, const std::vector<Packet::EvidenceEntry>& entries,
                                const std::vector<const PinnedFile*>& known) {
    std::vector<Room> rooms(entries.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (known[i] != nullptr) {
            continue;
        }
        try {
            const auto [parent, leaf] = openParent(repository, entries[i].path);
            struct stat status {};
            if (sys::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode) && status.st_size > 0 && status.st_size <= maximumEvidenceBytes) {
                rooms[i].size = static_cast<std::size_t>(status.st_size);
                total += rooms[i].size;
            }
        } catch (const Error<Failure>&) {
            // the reading reports it
            noteDroppedError("handoff evidence size");
        }
    }
    if (total == 0) {
        return rooms;
    }
    const auto block = std::make_shared<const PageBlock>(total);
    std::size_t offset = 0;
    for (Room& room : rooms) {
        if (room.size > 0) {
            room.owner = block;
            room.start = block->data() + offset;
            offset += room.size;
        }
    }
    return rooms;
}

// Reads a pinned file again as it was pinned; anything different is `changed`.
void readAgain(const PinnedFile& file, int rootDescriptor) {
    ChosenFolder::validateRelative(file.path);
    const auto [parent, leaf] = openParent(rootDescriptor, file.path);
    const Identity parentIdentity = ChosenFolder::identity(parent.get());
    const bool same = ChosenFolder::readSelectedAgain(leaf, parent.get(), file.maximumBytes, file.identity, file.data);
    requireParentStill(file.root, file.path, parentIdentity);
    require(same && parentIdentity.sameFile(file.parentIdentity), Failure::changed);
}

// Second reading of every pinned file: the repository's through a duplicate of its open root,
// the others' through their root opened by path.
void readAllAgain(const std::vector<PinnedFile>& files, const fs::path& repositoryRoot, int repositoryDescriptor) {
    for (const PinnedFile& file : files) {
        if (file.root == repositoryRoot) {
            readAgain(file, repositoryDescriptor);
        } else {
            const UniqueFd root = ChosenFolder::openDirectory(file.root);
            readAgain(file, root.get());
        }
    }
}

void requireSameRoot(const fs::path& root, const Identity& first) {
    const UniqueFd reopened = ChosenFolder::openDirectory(root);
    if (!ChosenFolder::identity(reopened.get()).sameFile(first)) {
        ChosenFolder::raise(ChosenFolderError::changed);
    }
}

std::string previewDigest(const Preview& preview, const std::vector<std::string>& fileDigests) {
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < preview.files.size(); ++i) {
        files.push_back({{"path", preview.files[i].path}, {"sha256", fileDigests[i]}});
    }
    nlohmann::json document = {
        {"schema", previewSchema},
        {"repository_root", preview.repositoryRoot.native()},
        {"handoff_ref", preview.handoffRelativePath},
        {"handoff_sha256", preview.handoffSHA256},
        {"contract_sha256", preview.contractSHA256},
        {"source_host", preview.sourceHost},
        {"source_session_sha256", preview.sourceSessionSHA256},
        {"source_observation_sha256", preview.source.receiptSHA256},
        {"target_host", preview.targetHost},
        {"target_session_sha256", preview.targetSessionSHA256},
        {"target_observation_sha256", preview.target.receiptSHA256},
        {"cwd_sha256", preview.cwdSHA256},
        {"files", std::move(files)},
    };
    if (preview.contractRoot != preview.repositoryRoot) {
        document["contract_root"] = preview.contractRoot.native();
    }
    return sha256Hex(ByteView(NativeHandoffJSON::canonical(document)));
}

// The file an earlier preparation pinned from `root` at `path`, if any.
const PinnedFile* pinnedBefore(const std::vector<PinnedFile>& earlier, const fs::path& root, const std::string& path) {
    for (const PinnedFile& file : earlier) {
        if (file.root == root && file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

// prepare, keeping the bytes of the `earlier` files that are found unchanged.
Preview prepareFrom(const fs::path& repositoryRoot, const std::string& handoffRelativePath,
                    const std::vector<std::string>& selectedEvidencePaths,
                    const NativeSessionObservation::Inspection& source,
                    const NativeSessionObservation::Inspection& target, double now, const AfterRead& afterRead,
                    const std::optional<fs::path>& contractRoot, const std::vector<PinnedFile>& earlier) {
    ChosenFolder::validateRelative(handoffRelativePath);
    require(!selectedEvidencePaths.empty() && selectedEvidencePaths.size() <= maximumEvidenceFiles &&
                std::set<std::string>(selectedEvidencePaths.begin(), selectedEvidencePaths.end()).size() ==
                    selectedEvidencePaths.size(),
            Failure::bindingMismatch);
    for (const std::string& path : selectedEvidencePaths) {
        ChosenFolder::validateRelative(path);
    }
    Preview preview;
    preview.repositoryRoot = withoutTrailingSlash(repositoryRoot);
    preview.contractRoot = contractRoot ? withoutTrailingSlash(*contractRoot) : preview.repositoryRoot;
    const fs::path receipts = withoutTrailingSlash(NativeSessionObservation::receiptDirectory(preview.repositoryRoot));
    require(withoutTrailingSlash(source.receiptDirectory) == receipts &&
                withoutTrailingSlash(target.receiptDirectory) == receipts && source.cwdSHA256 == target.cwdSHA256,
            Failure::bindingMismatch);

    preview.source = NativeSessionObservation::revalidate(source, now);
    preview.target = NativeSessionObservation::revalidate(target, now);

    const UniqueFd repository = ChosenFolder::openDirectory(preview.repositoryRoot);
    preview.rootIdentity = ChosenFolder::identity(repository.get());
    const UniqueFd contracts = ChosenFolder::openDirectory(preview.contractRoot);
    const Identity contractIdentity = ChosenFolder::identity(contracts.get());

    preview.files.reserve(3 + selectedEvidencePaths.size());
    std::vector<std::string> fileDigests;
    fileDigests.reserve(3 + selectedEvidencePaths.size());
    for (std::string_view name : {Packet::hostIntegrationFile, Packet::workContractFile}) {
        const std::string path(name);
        preview.files.push_back(pin(preview.contractRoot, contracts.get(), path, maximumContractFileBytes, {},
                                    pinnedBefore(earlier, preview.contractRoot, path)));
    }
    const nlohmann::json hostIntegration = Packet::block(preview.files[0].data, Packet::hostIntegrationBlock);
    const nlohmann::json work = Packet::block(preview.files[1].data, Packet::workContractBlock);
    Packet::checkWorkContract(work);
    Packet::checkHostIntegration(hostIntegration, preview.source.hostID);
    Packet::checkHostIntegration(hostIntegration, preview.target.hostID);
    preview.contractSHA256 = Packet::contractDigest(work, hostIntegration);
    preview.workContractBytes = NativeHandoffJSON::canonical(work);
    preview.hostIntegrationBytes = NativeHandoffJSON::canonical(hostIntegration);
    for (PinnedFile& file : preview.files) {
        fileDigests.push_back(digestOf(file));
    }

    preview.files.push_back(pin(preview.repositoryRoot, repository.get(), handoffRelativePath, maximumPacketBytes, {},
                                pinnedBefore(earlier, preview.repositoryRoot, handoffRelativePath)));
    preview.packetBytes = preview.files.back().data.copy();
    const nlohmann::json packet = NativeHandoffJSON::object(preview.packetBytes);
    Packet::Packet checked = Packet::check(packet, preview.contractSHA256, preview.source.hostID);
    const std::vector<Packet::EvidenceEntry> entries = Packet::evidence(packet, selectedEvidencePaths);
    preview.handoffSHA256 = digestOf(preview.files.back());
    fileDigests.push_back(preview.handoffSHA256);

    std::vector<const PinnedFile*> known;
    for (const Packet::EvidenceEntry& entry : entries) {
        known.push_back(pinnedBefore(earlier, preview.repositoryRoot, entry.path));
    }
    const std::vector<Room> rooms = evidenceRooms(repository.get(), entries, known);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Packet::EvidenceEntry& entry = entries[i];
        preview.files.push_back(
            pin(preview.repositoryRoot, repository.get(), entry.path, maximumEvidenceBytes, rooms[i], known[i]));
        PinnedFile& file = preview.files.back();
        const std::string& digest = digestOf(file);
        require(digest == entry.sha256, Failure::invalidPacket);
        preview.evidence.push_back(Evidence{entry.path, entry.sha256, static_cast<std::int64_t>(file.data.size())});
        fileDigests.push_back(digest);
    }

    if (afterRead) {
        afterRead();
    }
    readAllAgain(preview.files, preview.repositoryRoot, repository.get());
    requireSameRoot(preview.repositoryRoot, preview.rootIdentity);
    requireSameRoot(preview.contractRoot, contractIdentity);
    (void)NativeSessionObservation::revalidate(preview.source, now);
    (void)NativeSessionObservation::revalidate(preview.target, now);

    preview.taskID = std::move(checked.taskID);
    preview.sourceHost = preview.source.hostID;
    preview.targetHost = preview.target.hostID;
    preview.sourceSessionSHA256 = preview.source.sessionSHA256;
    preview.targetSessionSHA256 = preview.target.sessionSHA256;
    preview.cwdSHA256 = preview.source.cwdSHA256;
    preview.goal = std::move(checked.goal);
    preview.scope = std::move(checked.scope);
    preview.constraints = std::move(checked.constraints);
    preview.completed = std::move(checked.completed);
    preview.pending = std::move(checked.pending);
    preview.nextAction = std::move(checked.nextAction);
    preview.taskStates = std::move(checked.taskStates);
    preview.handoffRelativePath = handoffRelativePath;
    preview.selectedEvidencePaths = selectedEvidencePaths;
    preview.digest = previewDigest(preview, fileDigests);
    return preview;
}

} // namespace

Preview prepare(const fs::path& repositoryRoot, const std::string& handoffRelativePath,
                const std::vector<std::string>& selectedEvidencePaths,
                const NativeSessionObservation::Inspection& source, const NativeSessionObservation::Inspection& target,
                double now, const AfterRead& afterRead, const std::optional<fs::path>& contractRoot) {
    return prepareFrom(repositoryRoot, handoffRelativePath, selectedEvidencePaths, source, target, now, afterRead,
                       contractRoot, {});
}

Preview prepare(const fs::path& repositoryRoot, const std::string& handoffRelativePath,
                const std::vector<std::string>& selectedEvidencePaths,
                const NativeSessionObservation::Inspection& source, const NativeSessionObservation::Inspection& target,
                double now, const std::optional<fs::path>& contractRoot) {
    return prepare(repositoryRoot, handoffRelativePath, selectedEvidencePaths, source, target, now, AfterRead{},
                   contractRoot);
}

Preview revalidate(const Preview& earlier, double now) {
    {
        const UniqueFd repository = ChosenFolder::openDirectory(earlier.repositoryRoot);
        require(ChosenFolder::identity(repository.get()).sameFile(earlier.rootIdentity), Failure::changed);
        readAllAgain(earlier.files, earlier.repositoryRoot, repository.get());
    }
    requireSameRoot(earlier.repositoryRoot, earlier.rootIdentity);

    const std::optional<fs::path> contractRoot =
        earlier.contractRoot == earlier.repositoryRoot ? std::nullopt : std::optional<fs::path>(earlier.contractRoot);
    // Files found as they were keep the earlier bytes, and with them the digest computed over them;
    // the comparison below still covers them.
    Preview current = prepareFrom(earlier.repositoryRoot, earlier.handoffRelativePath, earlier.selectedEvidencePaths,
                                  earlier.source, earlier.target, now, AfterRead{}, contractRoot, earlier.files);
    require(current.digest == earlier.digest && current.rootIdentity.sameFile(earlier.rootIdentity) &&
                current.files.size() == earlier.files.size(),
            Failure::changed);
    for (std::size_t i = 0; i < current.files.size(); ++i) {
        const PinnedFile& fresh = current.files[i];
        const PinnedFile& then = earlier.files[i];
        require(fresh.root == then.root && fresh.path == then.path && fresh.identity == then.identity &&
                    fresh.parentIdentity.sameFile(then.parentIdentity) && fresh.data == then.data,
                Failure::changed);
    }
    return current;
}

} // namespace tavrix::NativeTaskHandoff
