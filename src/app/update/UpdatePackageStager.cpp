/*
 * Takes one package from an address to a verified file, with `stage` as the path through nearly
 * all of this code. It checks its arguments before touching disk or network, then lets the
 * transport push the body through callbacks that share one byte count, one hasher and one write
 * buffer. Length and digest are judged on the bytes received, the signature on the file read back,
 * and publishing follows only after those checks. Errors from the writer and the transport are
 * logged and turned into an `UpdatePackageStagerError` by `failWith`.
 */
#include "app/update/UpdatePackageStager.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Ed25519.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace tavrix {

namespace {

// 1 MiB (1,048,576 bytes). It is a flush threshold, not a cap: a chunk is appended first and the
// size tested after, so the buffer can exceed it by part of one chunk.
constexpr std::size_t writeChunkBytes = 1 << 20;

[[noreturn]] void failWith(UpdatePackageStagerError error) {
    throw Error<UpdatePackageStagerError>(error, UpdatePackageStager::describe(error));
}

// Accepts 1 to 64 characters. Neither '_' nor '/' passes, so a part cannot blur the separators of
// the file name or lead out of the folder. The lambda takes `unsigned char` because the `<cctype>`
// tests are undefined for negative values.
bool packageNamePart(std::string_view text, bool digitsOnly) {
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [&](unsigned char c) {
        if (digitsOnly) return std::isdigit(c) != 0;
        return std::isalnum(c) != 0 || c == '.' || c == '+' || c == '~' || c == '-';
    });
}

// Prefix (7) and suffix (4) make 11 characters, so "more than 11" demands at least one between
// them and keeps the second `substr` from starting below zero.
bool isPackageName(std::string_view name) {
    return name.size() > 11 && name.substr(0, 7) == "tavrix_" && name.substr(name.size() - 4) == ".deb";
}

// A private read-only mapping of a whole file.
class Mapping {
  public:
    Mapping(int fd, std::size_t length) : length_(length) {
        // mmap refuses a zero length, so an empty file stays unmapped: `data_` is null and the
        // destructor skips the munmap.
        if (length_ == 0) return;
        void* address = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) failWith(UpdatePackageStagerError::writeFailed);
        data_ = static_cast<const std::uint8_t*>(address);
        (void)::madvise(address, length_, MADV_SEQUENTIAL);
    }
    ~Mapping() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), length_);
    }
    // A copy would unmap the same address twice.
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    // The view is valid only while this object lives.
    [[nodiscard]] ByteView bytes() const { return ByteView(data_, length_); }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t length_;
};

} // namespace

UpdatePackageStager::UpdatePackageStager(std::filesystem::path dataRoot) : dataRoot_(std::move(dataRoot)) {}

std::filesystem::path UpdatePackageStager::stagingFolder() const { return dataRoot_ / "updates" / "staging"; }

std::string UpdatePackageStager::describe(UpdatePackageStagerError error) {
    switch (error) {
    case UpdatePackageStagerError::insecureAddress:
        return "업데이트 패키지 주소가 HTTPS가 아닙니다.";
    case UpdatePackageStagerError::badName:
        return "업데이트 패키지의 버전·빌드·아키텍처 이름이 올바르지 않습니다.";
    case UpdatePackageStagerError::transferFailed:
        return "업데이트 패키지를 끝까지 내려받지 못했습니다.";
    case UpdatePackageStagerError::tooLarge:
        return "업데이트 패키지가 허용된 크기를 넘었습니다.";
    case UpdatePackageStagerError::lengthMismatch:
        return "업데이트 패키지의 크기가 서명 manifest와 다릅니다.";
    case UpdatePackageStagerError::digestMismatch:
        return "업데이트 패키지의 SHA-256이 서명 manifest와 다릅니다.";
    case UpdatePackageStagerError::signatureInvalid:
        return "업데이트 패키지의 Ed25519 서명을 확인하지 못했습니다.";
    case UpdatePackageStagerError::unsafeFolder:
        return "업데이트 준비 폴더를 안전하게 열지 못했습니다.";
    case UpdatePackageStagerError::writeFailed:
        return "업데이트 패키지를 저장하지 못했습니다.";
    case UpdatePackageStagerError::cancelled:
        return "업데이트 내려받기를 중단했습니다.";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled cases can point at a newly added one.
    return "업데이트 패키지를 준비하지 못했습니다.";
}

// Version "1.4.0", build "52" and architecture "x86_64" give "tavrix_1.4.0_52_x86_64.deb".
// `isPackageName` recognises this same prefix and suffix during cleanup, so the two must change
// together.
std::string UpdatePackageStager::packageName(const Expectation& expectation) {
    if (!packageNamePart(expectation.version, false) || !packageNamePart(expectation.build, true) ||
        (expectation.architecture != "x86_64" && expectation.architecture != "arm64")) {
        failWith(UpdatePackageStagerError::badName);
    }
    return "tavrix_" + expectation.version + "_" + expectation.build + "_" + expectation.architecture + ".deb";
}

// Reports nothing to the caller: the results of unlink and fsync are dropped, and an exception
// from opening the folder is only logged.
void UpdatePackageStager::remove(const std::string& name) const {
    try {
        UniqueFd folder =
            SecureDirectory::openRoot(stagingFolder(), false, 0700, UpdatePackageStagerError::unsafeFolder);
        (void)sys::unlinkat(folder.get(), name.c_str(), 0);
        (void)sys::fsync(folder.get());
    } catch (const std::exception&) {
        // nothing staged there, or nothing that can be reached safely
        GuiWorker::logFailure("update package removal", std::current_exception());
    }
}

std::filesystem::path UpdatePackageStager::stage(const std::string& url, UpdateHTTPTransport& transport,
                                                 const Expectation& expectation, std::stop_token stop) {
    const auto address = HttpURL::parse(url);
    if (!address || address->scheme != "https" || address->host.empty()) {
        failWith(UpdatePackageStagerError::insecureAddress);
    }
    const std::string name = packageName(expectation);
    // A length of zero is reported as tooLarge as well. The limit itself is inclusive: exactly
    // 2,147,483,648 bytes is accepted.
    if (expectation.length == 0 || expectation.length > maximumBytes) failWith(UpdatePackageStagerError::tooLarge);
    // Malformed digest, signature or key values fail here, before a long download; a malformed
    // digest also counts as signatureInvalid.
    if (!isSha256Hex(expectation.sha256) || expectation.signature.size() != Ed25519::signatureBytes ||
        expectation.publicKey.size() != Ed25519::publicKeyBytes) {
        failWith(UpdatePackageStagerError::signatureInvalid);
    }
    // The steps below work relative to this descriptor, so they stay in the same directory even if
    // its path is renamed meanwhile.
    UniqueFd folder = SecureDirectory::openRoot(stagingFolder(), true, 0700, UpdatePackageStagerError::unsafeFolder);
    // The sweep looks for the same prefix and suffix the writer uses, so it must run before the
    // writer creates its own temporary.
    const TemporaryPrefix temporaries{temporaryPrefix, temporarySuffix};
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), temporaries);

    // Optional so that construction can sit inside the try while the writer lives to the end of
    // the function. There is no cleanup of the temporary here; a failure relies on the writer
    // going out of scope.
    std::optional<AtomicFileWriter> writer;
    try {
        writer.emplace(folder.get(), temporaries, name);
    } catch (const std::exception&) {
        GuiWorker::logFailure("update package temporary file", std::current_exception());
        failWith(UpdatePackageStagerError::writeFailed);
    }

    // Stream: head checked before any byte is kept, the body bounded by the expected length.
    Sha256Hasher hasher;
    std::uint64_t received = 0;
    std::string pending;
    pending.reserve(writeChunkBytes);
    // The callbacks below capture locals by reference, so the transport must not call them after
    // `get` has returned.
    const auto flushPending = [&] {
        try {
            writer->write(ByteView(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()));
        } catch (const std::exception&) {
            GuiWorker::logFailure("update package write", std::current_exception());
            failWith(UpdatePackageStagerError::writeFailed);
        }
        pending.clear();
    };
    bool headSeen = false;
    UpdateHTTPTransport::Sink sink;
    sink.stop = stop;
    sink.head = [&](const UpdateHTTPResponseHead& head) {
        headSeen = true;
        // The answering address must equal the requested one exactly, so a response from
        // elsewhere, as after a redirect, is refused even with status 200.
        if (head.status != 200 || head.url != url) failWith(UpdatePackageStagerError::transferFailed);
        // An oversized announcement ends the transfer early. A missing or smaller one passes here,
        // and the count of received bytes decides later.
        if (head.contentLength && *head.contentLength > expectation.length)
            failWith(UpdatePackageStagerError::tooLarge);
    };
    sink.body = [&](std::string_view chunk) {
        if (stop.stop_requested()) failWith(UpdatePackageStagerError::cancelled);
        // Comparing with the remainder avoids overflow in a sum, and since `received` never passes
        // the expected length the subtraction cannot wrap. With length 100 and 90 received, a
        // chunk of 10 passes and one of 11 fails before any of it is hashed or buffered.
        if (chunk.size() > expectation.length - received) failWith(UpdatePackageStagerError::tooLarge);
        received += chunk.size();
        hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        pending.append(chunk);
        if (pending.size() >= writeChunkBytes) flushPending();
    };
    try {
        // Errors thrown by the callbacks come out through this call. The typed handler comes first
        // so that tooLarge, cancelled or writeFailed keeps its own code instead of becoming
        // transferFailed.
        transport.get(url, "application/vnd.debian.binary-package", sink);
    } catch (const Error<UpdatePackageStagerError>&) {
        throw;
    } catch (const std::exception&) {
        GuiWorker::logFailure("update package transfer", std::current_exception());
        // Once a stop is requested, any other transport error is taken as its result.
        failWith(stop.stop_requested() ? UpdatePackageStagerError::cancelled
                                       : UpdatePackageStagerError::transferFailed);
    }
    // A transport that returns without delivering a head has had neither status nor address
    // checked.
    if (!headSeen) failWith(UpdatePackageStagerError::transferFailed);
    // The tail below the flush threshold is still in memory; without this the file on disk would
    // be short.
    flushPending();
    // The body callback has already refused anything longer, so a difference here means a short
    // body.
    if (received != expectation.length) failWith(UpdatePackageStagerError::lengthMismatch);
    const Sha256Digest digest = hasher.finish();
    // A plain text comparison: an upper-case expected digest would never match.
    if (hexLower(ByteView(digest)) != expectation.sha256) failWith(UpdatePackageStagerError::digestMismatch);
    try {
        writer->sync();
    } catch (const std::exception&) {
        GuiWorker::logFailure("update package sync", std::current_exception());
        failWith(UpdatePackageStagerError::writeFailed);
    }

    // The signature over the bytes on disk, as the package manager will read them.
    {
        // O_NOFOLLOW refuses a symbolic link under the temporary name, and O_NONBLOCK keeps the
        // open from hanging on a FIFO before the regular-file test can reject it. The enclosing
        // block unmaps and closes the file before publishing.
        UniqueFd file(
            sys::openat(folder.get(), writer->temporaryName().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        // Size is confirmed before mapping because touching pages past the end of a file raises
        // SIGBUS.
        if (!file || sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) != expectation.length) {
            failWith(UpdatePackageStagerError::writeFailed);
        }
        const Mapping mapped(file.get(), static_cast<std::size_t>(st.st_size));
        if (!Ed25519::verify(ByteView(expectation.publicKey), mapped.bytes(), ByteView(expectation.signature))) {
            failWith(UpdatePackageStagerError::signatureInvalid);
        }
    }
    // The last point where a stop is honoured; from here publishing runs to its end.
    if (stop.stop_requested()) failWith(UpdatePackageStagerError::cancelled);

    // A stale file of this very name (an earlier staging of the same release) makes way; older
    // packages go only once the new one is in place.
    struct stat existing {};
    // The entry itself is examined, not a link's target, and anything but a regular file is left
    // alone and fails the staging. A failed fstatat counts as "no such file"; if something is
    // there after all, the no-replace rename refuses it.
    if (sys::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode) || sys::unlinkat(folder.get(), name.c_str(), 0) != 0) {
            failWith(UpdatePackageStagerError::writeFailed);
        }
    }
    try {
        writer->publishNew();
    } catch (const std::exception&) {
        GuiWorker::logFailure("update package publish", std::current_exception());
        failWith(UpdatePackageStagerError::writeFailed);
    }
    try {
        // The rename can be lost in a crash until the folder itself is flushed.
        writer->flushFolder();
    } catch (const std::exception&) {
        GuiWorker::logFailure("update package folder flush", std::current_exception());
        // Not durable: not offered either.
        (void)sys::unlinkat(folder.get(), name.c_str(), 0);
        failWith(UpdatePackageStagerError::writeFailed);
    }
    // The new package already stands, so an unreadable listing or a failed unlink here does not
    // change the result.
    if (const auto names = directoryNames(folder.get())) {
        for (const auto& other : *names) {
            // No versions are compared: every other regular file with a package name goes, even
            // one with a higher version. Files with other names stay.
            if (other == name || !isPackageName(other)) continue;
            struct stat st {};
            if (sys::fstatat(folder.get(), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                (void)sys::unlinkat(folder.get(), other.c_str(), 0);
            }
        }
        (void)sys::fsync(folder.get());
    }
    return stagingFolder() / name;
}

} // namespace tavrix
