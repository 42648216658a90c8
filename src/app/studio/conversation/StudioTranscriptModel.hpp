#pragma once
// The observable state of one transcript excerpt flow: the selection being written, the proposal
// waiting for approval, whether a call is running, the last packet and message. Fields only: a
// view fills them, runs the service's calls on a worker and uses `generation` to tell whether an
// answer still belongs to what it shows.

#include "app/studio/conversation/StudioTranscriptService.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tavrix {

class StudioTranscriptModel : public QObject {
    Q_OBJECT

  public:
    explicit StudioTranscriptModel(std::shared_ptr<StudioTranscriptService> service, QObject* parent = nullptr);

    [[nodiscard]] const StudioTranscriptSelection& selection() const noexcept { return selection_; }
    [[nodiscard]] const std::optional<StudioTranscriptProposal>& proposal() const noexcept { return proposal_; }
    [[nodiscard]] bool busy() const noexcept { return busy_; }
    [[nodiscard]] const QString& output() const noexcept { return output_; }
    [[nodiscard]] const QString& message() const noexcept { return message_; }
    [[nodiscard]] const Uuid& generation() const noexcept { return generation_; }
    [[nodiscard]] const std::shared_ptr<StudioTranscriptService>& service() const noexcept { return service_; }

    void setSelection(StudioTranscriptSelection selection);
    void setProposal(std::optional<StudioTranscriptProposal> proposal);
    void setBusy(bool busy);
    void setOutput(QString output);
    void setMessage(QString message);
    void setGeneration(Uuid generation) { generation_ = generation; }

  Q_SIGNALS:
    void selectionChanged();
    void proposalChanged();
    void busyChanged();
    void outputChanged();
    void messageChanged();

  private:
    std::shared_ptr<StudioTranscriptService> service_;
    StudioTranscriptSelection selection_;
    std::optional<StudioTranscriptProposal> proposal_;
    bool busy_ = false;
    QString output_;
    QString message_;
    Uuid generation_ = Uuid::random();
};

} // namespace tavrix
