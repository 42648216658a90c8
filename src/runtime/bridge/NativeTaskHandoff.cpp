#include "bridge/NativeTaskHandoff.hpp"

#include "bridge/NativeTaskHandoffPacket.hpp"
#include "files/DescriptorWalk.hpp"
#include "foundation/Sha256.hpp"
#include "foundation/Sys.hpp"
#include "foundation/UniqueFd.hpp"
#include "json/NativeHandoffJSON.hpp"

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace tavrix::NativeTaskHandoff {

namespace {

namespace fs = std::filesystem;
using NativeManualTransfer::Identity;
namespace Packet = NativeTaskHandoffPacket;

void require(bool holds, Failure failure) {
    if (!holds) {
        fail(failure);
    }
}

bool sameFolder(const Identity& a, const Identity& b) { return a.device == b.device && a.inode == b.inode; }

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
    const UniqueFd reopened = NativeManualTransfer::openDirectory(parentPath);
    if (!sameFolder(NativeManualTransfer::identity(reopened.get()), parent)) {
        NativeManualTransfer::raise(NativeManualTransfer::Failure::stalePlan);
    }
}

// Reads a file for pinning into `buffer` (which may hold memory reserved for it).
PinnedFile pin(const fs::path& root, int rootDescriptor, const std::string& relativePath, std::int64_t limit,
               Bytes buffer = {}) {
    NativeManualTransfer::validateRelative(relativePath);
    const auto [parent, leaf] = openParent(rootDescriptor, relativePath);
    const Identity parentIdentity = NativeManualTransfer::identity(parent.get());
    const Identity identity = NativeManualTransfer::readSelectedInto(leaf, parent.get(), limit, buffer);
    requireParentStill(root, relativePath, parentIdentity);
    return PinnedFile{root, relativePath, std::move(buffer), identity, parentIdentity, limit};
}

// Buffers for the evidence files, reserved together at the sizes their names show now and made
// present in one step, which costs far less than faulting in up to 64 MiB page by page while
// reading. Only a hint: a name that cannot be looked at gets an empty buffer, and the reading
// checks everything itself.
std::vector<Bytes> evidenceBuffers(int repository, const std::vector<Packet::EvidenceEntry>& entries) {
    std::vector<Bytes> buffers(entries.size());
    std::vector<ByteView> spans;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        try {
            const auto [parent, leaf] = openParent(repository, entries[i].path);
            struct stat status {};
            if (sys::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode) && status.st_size > 0 && status.st_size <= maximumEvidenceBytes) {
                buffers[i].reserve(static_cast<std::size_t>(status.st_size));
                spans.emplace_back(buffers[i].data(), buffers[i].capacity());
            }
        } catch (const Error<Failure>&) {
            // the reading reports it
        }
    }
    NativeManualTransfer::makePresent(spans);
    return buffers;
}

// Reads a pinned file again as it was pinned; anything different is `changed`.
void readAgain(const PinnedFile& file, int rootDescriptor) {
    NativeManualTransfer::validateRelative(file.path);
    const auto [parent, leaf] = openParent(rootDescriptor, file.path);
    const Identity parentIdentity = NativeManualTransfer::identity(parent.get());
    const bool same =
        NativeManualTransfer::readSelectedAgain(leaf, parent.get(), file.maximumBytes, file.identity, file.data);
    requireParentStill(file.root, file.path, parentIdentity);
    require(same && sameFolder(parentIdentity, file.parentIdentity), Failure::changed);
}

// Second reading of every pinned file: the repository's through a duplicate of its open root,
// the others' through their root opened by path.
void readAllAgain(const std::vector<PinnedFile>& files, const fs::path& repositoryRoot, int repositoryDescriptor) {
    for (const PinnedFile& file : files) {
        if (file.root == repositoryRoot) {
            readAgain(file, repositoryDescriptor);
        } else {
            const UniqueFd root = NativeManualTransfer::openDirectory(file.root);
            readAgain(file, root.get());
        }
    }
}

void requireSameRoot(const fs::path& root, const Identity& first) {
    const UniqueFd reopened = NativeManualTransfer::openDirectory(root);
    if (!sameFolder(NativeManualTransfer::identity(reopened.get()), first)) {
        NativeManualTransfer::raise(NativeManualTransfer::Failure::stalePlan);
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

} // namespace

Preview prepare(const fs::path& repositoryRoot, const std::string& handoffRelativePath,
                const std::vector<std::string>& selectedEvidencePaths, const NativeSessionObservation::Inspection& source,
                const NativeSessionObservation::Inspection& target, double now, const AfterRead& afterRead,
                const std::optional<fs::path>& contractRoot) {
    NativeManualTransfer::validateRelative(handoffRelativePath);
    require(!selectedEvidencePaths.empty() && selectedEvidencePaths.size() <= maximumEvidenceFiles &&
                std::set<std::string>(selectedEvidencePaths.begin(), selectedEvidencePaths.end()).size() ==
                    selectedEvidencePaths.size(),
            Failure::bindingMismatch);
    for (const std::string& path : selectedEvidencePaths) {
        NativeManualTransfer::validateRelative(path);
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

    const UniqueFd repository = NativeManualTransfer::openDirectory(preview.repositoryRoot);
    preview.rootIdentity = NativeManualTransfer::identity(repository.get());
    const UniqueFd contracts = NativeManualTransfer::openDirectory(preview.contractRoot);
    const Identity contractIdentity = NativeManualTransfer::identity(contracts.get());

    preview.files.reserve(3 + selectedEvidencePaths.size());
    std::vector<std::string> fileDigests;
    fileDigests.reserve(3 + selectedEvidencePaths.size());
    for (std::string_view name : {Packet::hostIntegrationFile, Packet::workContractFile}) {
        preview.files.push_back(pin(preview.contractRoot, contracts.get(), std::string(name), maximumContractFileBytes));
    }
    const nlohmann::json hostIntegration = Packet::block(preview.files[0].data, Packet::hostIntegrationBlock);
    const nlohmann::json work = Packet::block(preview.files[1].data, Packet::workContractBlock);
    Packet::checkWorkContract(work);
    Packet::checkHostIntegration(hostIntegration, preview.source.hostID);
    Packet::checkHostIntegration(hostIntegration, preview.target.hostID);
    preview.contractSHA256 = Packet::contractDigest(work, hostIntegration);
    preview.workContractBytes = NativeHandoffJSON::canonical(work);
    preview.hostIntegrationBytes = NativeHandoffJSON::canonical(hostIntegration);
    for (const PinnedFile& file : preview.files) {
        fileDigests.push_back(sha256Hex(ByteView(file.data)));
    }

    preview.files.push_back(pin(preview.repositoryRoot, repository.get(), handoffRelativePath, maximumPacketBytes));
    const nlohmann::json packet = NativeHandoffJSON::object(preview.files.back().data);
    Packet::Packet checked = Packet::check(packet, preview.contractSHA256, preview.source.hostID);
    const std::vector<Packet::EvidenceEntry> entries = Packet::evidence(packet, selectedEvidencePaths);
    preview.packetBytes = preview.files.back().data;
    preview.handoffSHA256 = sha256Hex(ByteView(preview.packetBytes));
    fileDigests.push_back(preview.handoffSHA256);

    std::vector<Bytes> buffers = evidenceBuffers(repository.get(), entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Packet::EvidenceEntry& entry = entries[i];
        preview.files.push_back(
            pin(preview.repositoryRoot, repository.get(), entry.path, maximumEvidenceBytes, std::move(buffers[i])));
        const Bytes& data = preview.files.back().data;
        std::string digest = sha256Hex(ByteView(data));
        require(digest == entry.sha256, Failure::invalidPacket);
        preview.evidence.push_back(Evidence{entry.path, entry.sha256, static_cast<std::int64_t>(data.size())});
        fileDigests.push_back(std::move(digest));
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

Preview prepare(const fs::path& repositoryRoot, const std::string& handoffRelativePath,
                const std::vector<std::string>& selectedEvidencePaths, const NativeSessionObservation::Inspection& source,
                const NativeSessionObservation::Inspection& target, double now,
                const std::optional<fs::path>& contractRoot) {
    return prepare(repositoryRoot, handoffRelativePath, selectedEvidencePaths, source, target, now, AfterRead{},
                   contractRoot);
}

Preview revalidate(const Preview& earlier, double now) {
    {
        const UniqueFd repository = NativeManualTransfer::openDirectory(earlier.repositoryRoot);
        require(sameFolder(NativeManualTransfer::identity(repository.get()), earlier.rootIdentity), Failure::changed);
        readAllAgain(earlier.files, earlier.repositoryRoot, repository.get());
    }
    requireSameRoot(earlier.repositoryRoot, earlier.rootIdentity);

    const std::optional<fs::path> contractRoot =
        earlier.contractRoot == earlier.repositoryRoot ? std::nullopt : std::optional<fs::path>(earlier.contractRoot);
    Preview current = prepare(earlier.repositoryRoot, earlier.handoffRelativePath, earlier.selectedEvidencePaths,
                              earlier.source, earlier.target, now, AfterRead{}, contractRoot);
    require(current.digest == earlier.digest && sameFolder(current.rootIdentity, earlier.rootIdentity) &&
                current.files.size() == earlier.files.size(),
            Failure::changed);
    for (std::size_t i = 0; i < current.files.size(); ++i) {
        const PinnedFile& fresh = current.files[i];
        const PinnedFile& then = earlier.files[i];
        require(fresh.root == then.root && fresh.path == then.path && fresh.identity == then.identity &&
                    sameFolder(fresh.parentIdentity, then.parentIdentity) && fresh.data == then.data,
                Failure::changed);
    }
    return current;
}

} // namespace tavrix::NativeTaskHandoff
