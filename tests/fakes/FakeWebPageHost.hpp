#pragma once
// A web page host that records what the views ask of it and lets a test post page messages
// and end loads.

#include "app/dashboard/WebPageHost.hpp"

#include <QWidget>
#include <utility>
#include <vector>

namespace tavrix::test {

class FakeWebPageHost final : public WebPageHost {
  public:
    struct Load {
        QString target; // file path or URL text
        QString folder; // read access; empty for network loads
        int timeout = 0;
    };

    FakeWebPageHost() : widget_(new QWidget) {}
    ~FakeWebPageHost() override { delete widget_.data(); }

    QWidget* widget() override { return widget_; }
    void loadFile(const QString& path, const QString& folder) override {
        loads.push_back({path, folder, 0});
        url = QUrl::fromLocalFile(path);
    }
    void loadURL(const QUrl& target, int timeout) override {
        loads.push_back({target.toString(), QString(), timeout});
        url = target;
    }
    void reload() override { ++reloads; }
    QUrl currentURL() const override { return url; }
    void evaluateScript(const QString& text) override { scripts.push_back(text); }
    void addMessageHandler(const QString& name) override { handlers.push_back(name); }

    // A message posted by the page the host shows now.
    void post(const QString& handler, const QJsonValue& body) { Q_EMIT messageReceived(handler, body, url); }
    void failProvisionally() { Q_EMIT provisionalLoadFailed(); }

    std::vector<Load> loads;
    int reloads = 0;
    QUrl url;
    std::vector<QString> scripts;
    std::vector<QString> handlers;

  private:
    QPointer<QWidget> widget_;
};

} // namespace tavrix::test
