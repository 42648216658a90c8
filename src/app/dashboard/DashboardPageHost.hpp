#pragma once
// What the dashboard runtime needs of the view that shows a surface page: load a local file
// (with read access to one folder), reload, the current URL, and a script run in the page
// without waiting for its result. loadFinished and loadFailed end a load.

#include <QObject>
#include <QString>
#include <QUrl>

namespace tavrix {

class DashboardPageHost : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~DashboardPageHost() override = default;

    virtual void loadFile(const QString& path, const QString& readAccessFolder) = 0;
    virtual void reload() = 0;
    [[nodiscard]] virtual QUrl currentURL() const = 0;
    virtual void evaluateScript(const QString& text) = 0;

  Q_SIGNALS:
    void loadFinished();
    void loadFailed();
};

} // namespace tavrix
