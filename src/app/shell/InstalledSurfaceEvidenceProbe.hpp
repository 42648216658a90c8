#pragma once
// An invisible, zero-size widget that fixture surfaces carry. Once placed (first shown), and
// 0.6 s later if it and its window still exist, it records that a build rendered this very
// fixture surface: a picture of the window's content ("installed-surface.png") and a receipt
// ("receipt.json", pretty JSON, keys sorted) in the evidence folder named by
// "TAVRIX_INSTALLED_SURFACE_EVIDENCE". It writes only when "TAVRIX_TEST_SURFACE" equals its
// surface, a validated test data root exists, and the folder is an existing, absolute folder
// strictly inside "<checkout>/runs/" whose path holds no link and no "receipt.json" yet. Both
// files are published under names that must not exist (never overwritten); a failed picture
// leaves no receipt. Every failure is silent. GUI thread only.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Environment.hpp"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

// Publishes `bytes` as the new file `name` in the open folder: written to a temporary, synced,
// renamed without replacing, folder synced. False (and nothing left behind) when `name`
// exists already or any step fails.
[[nodiscard]] bool publishNewFixtureFile(int folderFd, const std::string& name, ByteView bytes);

class InstalledSurfaceEvidenceProbe : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* evidenceEnvironmentKey = "TAVRIX_INSTALLED_SURFACE_EVIDENCE";
    static constexpr const char* pictureName = "installed-surface.png";
    static constexpr const char* receiptName = "receipt.json";
    static constexpr const char* schema = "tavrix.installed_surface_observation.v1";

    struct Options {
        // The validated test data root of the process.
        std::optional<std::filesystem::path> testDataRoot;
        // The source checkout whose "runs" folder may hold evidence; default: the checkout
        // this build was made from.
        std::optional<std::filesystem::path> checkoutRoot;
        // Read when the evidence step runs; default: the process environment.
        std::function<Environment()> environment;
        std::chrono::milliseconds delay = std::chrono::milliseconds(600);
    };

    InstalledSurfaceEvidenceProbe(std::string surface, Options options, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& surface() const { return surface_; }
    [[nodiscard]] bool attempted() const { return attempted_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& testDataRoot() const { return options_.testDataRoot; }
    // The checkout this build was made from.
    [[nodiscard]] static std::filesystem::path buildCheckoutRoot();

    // Runs the evidence step now (what the delayed step does).
    void writeEvidence();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void capture();

    std::string surface_;
    Options options_;
    bool attempted_ = false;
};

} // namespace tavrix
