#pragma once
// Downloads one update package into the staging folder and publishes it only once it is proven.
//
//   <data root>/updates/staging/                     0700, made when missing
//     .tavrix-download-<UUID>.tmp                    the download in progress, 0600, exclusive
//     tavrix_<version>_<build>_<arch>.deb            a verified package, 0600
//
// The archive is streamed (https only, at most 2,147,483,648 bytes, and never more than the
// length the transaction expects) into the exclusive temporary while its SHA-256 is computed;
// then the length and the digest must be the transaction's, and the Ed25519 signature (the
// archive key) must verify over the whole file, read through a private read-only mapping. Only
// then is the file published under its final name (renameat2 RENAME_NOREPLACE after removing a
// stale file of that name, then a folder flush), so a package under that name is always
// complete and verified; older packages are removed after that (best effort). Any failure
// removes the temporary and publishes nothing; older packages stay until a success. Leftover
// temporaries of a killed download are removed at the next staging. Installs nothing and
// starts no process. Blocking: call it from a worker.

#include "app/update/UpdateHTTPTransport.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(UpdatePackageStagerError,
                   insecureAddress,  // the archive address is not https
                   badName,          // version, build or architecture unfit for a package name
                   transferFailed,   // the origin did not answer 200 with the whole archive
                   tooLarge,         // more bytes than allowed or expected
                   lengthMismatch,   // fewer bytes than the transaction's length
                   digestMismatch,   // SHA-256 other than the transaction's
                   signatureInvalid, // the Ed25519 signature does not verify
                   unsafeFolder,     // the staging folder cannot be opened safely
                   writeFailed,      // the package could not be written or published
                   cancelled)        // stopped (quitting)

class UpdatePackageStager {
  public:
    static constexpr std::uint64_t maximumBytes = 2147483648ULL;
    static constexpr const char* temporaryPrefix = ".tavrix-download-";
    static constexpr const char* temporarySuffix = ".tmp";

    struct Expectation {
        std::string version;      // [0-9A-Za-z.+~-]+
        std::string build;        // decimal digits
        std::string architecture; // "x86_64" or "arm64"
        std::uint64_t length = 0;
        std::string sha256; // lower-case hex
        Bytes signature;    // 64 bytes
        Bytes publicKey;    // 32 bytes
    };

    explicit UpdatePackageStager(std::filesystem::path dataRoot);

    // "tavrix_<version>_<build>_<arch>.deb", or badName.
    [[nodiscard]] static std::string packageName(const Expectation& expectation);
    [[nodiscard]] std::filesystem::path stagingFolder() const;
    // The published package's path.
    [[nodiscard]] std::filesystem::path stage(const std::string& url, UpdateHTTPTransport& transport,
                                              const Expectation& expectation, std::stop_token stop = {});
    // Removes a published package again (best effort).
    void remove(const std::string& name) const;
    // The Korean sentence for a failure of `stage`.
    [[nodiscard]] static std::string describe(UpdatePackageStagerError error);

  private:
    std::filesystem::path dataRoot_;
};

} // namespace tavrix
