#pragma once
// The entry view of the packaged local dashboard. Each time it comes on screen it resolves the
// project and surface paths on a worker (unless a runtime or a failure is already there: a
// failed resolution is not retried while the view lives); on success it makes one
// DashboardRuntime, whose creation starts the first observation read, and shows the
// DashboardShellView; until then, or after a failure, a placeholder says so.
// Resolution: AppPaths::resolve with no override, `resources` = applicationResources(),
// `packagedApp` = applicationIsInstalled of /proc/self/exe resolved, and the given data root.
//
// Given a page host maker, the ready host shows two tabs: "대시보드 화면", the selected surface
// page in a DashboardWebView (the surface documents are read on the same worker as the paths,
// then applied and the page loaded), and "로컬 관찰", the shell. Above the page a line
// ("tavrix.dashboard-host.surface-state") says why none is shown: the surface documents could
// not be read (their error follows), they list no page, or the page failed to load.

#include "app/dashboard/DashboardRuntime.hpp"
#include "runtime/dashboard/AppPaths.hpp"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace tavrix {

class DashboardShellView;
class DashboardWebView;
class WebPageHost;

class TavrixDashboardHost : public QWidget {
    Q_OBJECT
  public:
    struct Options {
        // Runs on a worker; throws when the paths cannot be resolved. Default: see above.
        std::function<AppPaths(const std::optional<std::filesystem::path>& dataRoot)> resolve;
        DashboardRuntime::Options runtime;
        // Makes the host of the dashboard pages; none: the shell only.
        std::function<WebPageHost*()> pageHost;
    };

    static constexpr const char* identifier = "tavrix.dashboard-host";

    explicit TavrixDashboardHost(std::optional<std::filesystem::path> dataRoot, Options options = {},
                                 QWidget* parent = nullptr);
    ~TavrixDashboardHost() override;

    // The live resolution described above.
    [[nodiscard]] static AppPaths resolveLive(const std::optional<std::filesystem::path>& dataRoot);

    [[nodiscard]] DashboardRuntime* runtime() const { return runtime_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] DashboardShellView* shell() const { return shell_; }
    [[nodiscard]] DashboardWebView* webView() const { return webView_; }
    // The surface line's text; empty while a page is shown.
    [[nodiscard]] QString surfaceState() const;
    // How many resolutions were started.
    [[nodiscard]] int resolutions() const { return resolutions_; }

  Q_SIGNALS:
    void prepared();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void prepare();
    void showSurface(const std::optional<LoadedSurfaceState>& state, const QString& stateError);
    void setSurfaceState(const QString& text);

    std::optional<std::filesystem::path> dataRoot_;
    Options options_;
    DashboardRuntime* runtime_ = nullptr;
    std::optional<QString> errorMessage_;
    bool resolving_ = false;
    int resolutions_ = 0;
    QStackedLayout* stack_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* detail_ = nullptr;
    DashboardShellView* shell_ = nullptr;
    DashboardWebView* webView_ = nullptr;
    QLabel* surfaceState_ = nullptr;
};

} // namespace tavrix
