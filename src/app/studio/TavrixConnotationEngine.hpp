#pragma once
// The connotation engine the conversation page hands each accepted prompt to. The dictionary
// lookup behind it is not connected yet: a scan finds nothing, publishes nothing and writes
// nothing.

#include <QObject>

#include <string>

namespace tavrix {

class TavrixConnotationEngine : public QObject {
    Q_OBJECT
  public:
    explicit TavrixConnotationEngine(QObject* parent = nullptr) : QObject(parent) {}

    // The application's engine, created on first use.
    [[nodiscard]] static TavrixConnotationEngine& shared();

    [[nodiscard]] bool autoExtractionEnabled() const { return autoExtractionEnabled_; }
    void setAutoExtractionEnabled(bool enabled) { autoExtractionEnabled_ = enabled; }

    // Looks the text and its words up in the dictionary; `context` is not used.
    virtual void scanTextAndExtractAll(const std::string& text, const std::string& context);

  private:
    bool autoExtractionEnabled_ = true;
};

} // namespace tavrix
