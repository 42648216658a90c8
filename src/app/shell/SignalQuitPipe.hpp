#pragma once
// Turns SIGTERM and SIGINT into an orderly quit: the handler only writes one byte to a
// non-blocking self-pipe; the GUI thread reads it and calls QCoreApplication::quit(), so the
// usual quit steps run. One per process.

#include "runtime/foundation/UniqueFd.hpp"

#include <QObject>

class QSocketNotifier;

namespace tavrix {

class SignalQuitPipe : public QObject {
    Q_OBJECT
  public:
    explicit SignalQuitPipe(QObject* parent = nullptr);
    ~SignalQuitPipe() override;
    [[nodiscard]] bool installed() const { return notifier_ != nullptr; }

  private:
    void drain();

    UniqueFd read_;
    UniqueFd write_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tavrix
