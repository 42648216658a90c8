/*
 * Generates throwaway signing keys in memory and builds an update manifest as editable JSON. The
 * manifest starts with an empty signature list, so a test edits the document first, then signs it,
 * then takes its bytes. A signature covers only the "signed" member, in the compact sorted form
 * that PlatformJSON gives, so a later change to that member leaves the stored signature stale,
 * which is also how a test gets a bad one.
 */
#pragma once
// Ed25519 key pairs made by the test itself (never a product key) and a builder of signed
// update manifests that pass every check of the verifier until a test changes one field.

#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>

namespace tavrix::test {

// Each instance generates its own pair, so a signature from one does not verify under the public
// key of another. The class can be moved but not copied, because it holds its key through a
// unique_ptr.
class Ed25519TestKey {
  public:
    Ed25519TestKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        // The checks run left to right and stop at the first failure, so a null context never
        // reaches keygen. Freeing a null context is a no-op in OpenSSL, so one cleanup path serves
        // all three failures.
        if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
            EVP_PKEY_CTX_free(context);
            throw std::runtime_error("Ed25519 key generation failed");
        }
        EVP_PKEY_CTX_free(context);
        key_.reset(key);
    }

    [[nodiscard]] Bytes publicKey() const {
        Bytes raw(32);
        // In and out parameter: the buffer's capacity goes in and the written size comes back,
        // which the check compares with the 32 bytes of a raw Ed25519 key.
        std::size_t length = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != 32) {
            throw std::runtime_error("Ed25519 public key export failed");
        }
        return raw;
    }

    [[nodiscard]] Bytes sign(ByteView message) const {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        Bytes signature(64);
        std::size_t length = signature.size();
        // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL
        // rejects a named digest here. For the same reason the whole message goes through one
        // EVP_DigestSign call, not through update steps.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return signature;
    }

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// A manifest for channel "stable", origin "https://updates.example.test", a macOS arm64
// artifact, version 1.2.0 build 120, published 2026-01-01 and expiring 2026-12-31.
struct ManifestFixture {
    static constexpr const char* origin = "https://updates.example.test";
    static constexpr const char* keyID = "key-2026";
    static constexpr const char* teamID = "TEAM123456";

    nlohmann::json document;

    ManifestFixture() {
        const std::string nativeSignature = Base64::encode(Bytes(64, 7));
        // The value of "artifacts" has one more brace level than an object needs, which makes it
        // an array holding one object.
        document = {{"schema", "tavrix.server_update_manifest.v1"},
                    {"signed",
                     {{"manifest_id", "m-2026-01"},
                      {"sequence", 5},
                      {"channel", "stable"},
                      {"status", "active"},
                      {"product",
                       {{"id", "tavrix"},
                        {"macos_bundle_id", "me.pelor.tavrix"},
                        {"windows_product_id", "com.morlenn.tavrix"}}},
                      {"version", {{"semver", "1.2.0"}, {"build", 120}}},
                      {"published_at", "2026-01-01T00:00:00Z"},
                      {"expires_at", "2026-12-31T00:00:00Z"},
                      {"minimum_updater_protocol", 1},
                      {"policy",
                       {{"requires_explicit_enablement", true},
                        {"preserve_user_data", true},
                        {"required_permissions", {"updates.check", "updates.download", "updates.apply"}}}},
                      {"artifacts",
                       {{{"artifact_id", "mac-arm64"},
                         {"platform", "macos"},
                         {"arch", "arm64"},
                         {"target", "macos-arm64"},
                         {"package_type", "zip"},
                         {"content_type", "application/zip"},
                         {"minimum_os", "13.0"},
                         {"native_signature_format", "sparkle-ed25519"},
                         {"native_signature", nativeSignature},
                         {"url", "https://updates.example.test/v1/artifacts/tavrix-1.2.0.zip"},
                         {"sha256", std::string(64, 'b')},
                         {"size_bytes", 1048576},
                         {"signing_policy",
                          {{"developer_id_team_id", teamID},
                           {"require_hardened_runtime", true},
                           {"require_notarization", true},
                           {"require_stapled_ticket", true},
                           {"require_gatekeeper", true}}}}}}}},
                    {"signatures", nlohmann::json::array()}};
    }

    nlohmann::json& signedPart() { return document["signed"]; }
    // An index past the end does not fail: the JSON library grows the array with nulls, so
    // artifact(1) on a new fixture adds a second, null entry.
    nlohmann::json& artifact(std::size_t index = 0) { return document["signed"]["artifacts"][index]; }

    // Replaces the signatures with one entry of `key` over the current signed payload.
    void signWith(const Ed25519TestKey& key, const std::string& id = keyID) {
        document["signatures"] = nlohmann::json::array({signatureEntry(key, id)});
    }

    // Leaves the document unchanged, so a test can append entries from several keys or under a
    // mismatched id.
    [[nodiscard]] nlohmann::json signatureEntry(const Ed25519TestKey& key, const std::string& id = keyID) const {
        const std::string payload = PlatformJSON::compactSorted(document.at("signed"));
        return {{"key_id", id}, {"algorithm", "ed25519"}, {"signature", Base64::encode(key.sign(asBytes(payload)))}};
    }

    // Serializes the document as it stands, signed or not.
    [[nodiscard]] Bytes bytes() const { return toBytes(document.dump()); }
};

} // namespace tavrix::test
