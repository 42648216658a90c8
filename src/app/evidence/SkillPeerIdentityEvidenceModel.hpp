#pragma once
// What the skill peer identity scene holds: the audit of one named skill file against itself as
// its one explicit peer. The audit reads the file, so check runs it on the worker pool and the
// receipt comes back in one queued call, dropped once the model is gone. Each check replaces the
// receipt when it lands; an audit that could not finish at all leaves none.

#include <QObject>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class SkillPeerIdentityEvidenceModel : public QObject {
    Q_OBJECT
  public:
    explicit SkillPeerIdentityEvidenceModel(std::filesystem::path source, QObject* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& source() const { return source_; }
    [[nodiscard]] const std::optional<nlohmann::json>& result() const { return result_; }
    // Audits started and not yet applied.
    [[nodiscard]] int pending() const { return pending_; }

    void check();

  Q_SIGNALS:
    void resultApplied();

  private:
    std::filesystem::path source_;
    std::optional<nlohmann::json> result_;
    int pending_ = 0;
};

} // namespace tavrix
