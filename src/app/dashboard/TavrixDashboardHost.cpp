/*
 * Finds the dashboard's paths off the GUI thread and then builds the dashboard in place of a
 * placeholder. Showing the widget starts prepare, whose worker returns either the paths, with the
 * surface documents when pages are wanted, or an error text. The callback then creates the runtime
 * and the shell and, given a page host maker, the tabs. A failure to read the documents costs only
 * the page, since the observation shell needs just the paths.
 */
#include "app/dashboard/TavrixDashboardHost.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/dashboard/DashboardShellView.hpp"
#include "app/dashboard/DashboardWebView.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "runtime/dashboard/SurfaceStateLoader.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QLabel>
#include <QStackedLayout>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>
#include <system_error>
#include <variant>

namespace tavrix {
namespace {

const QString checkingText = QStringLiteral("제품 관찰 경로를 확인하는 중입니다.");
const QString failedText = QStringLiteral("제품 경로를 확인하지 못했습니다. 다른 작업공간으로 우회하지 않습니다.");

// The colour goes into the label's own copy of the palette, so other widgets keep theirs. The
// label has no parent until a layout takes it.
QLabel* coloured(const QString& text, const QColor& colour, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

AppPaths TavrixDashboardHost::resolveLive(const std::optional<std::filesystem::path>& dataRoot) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
    // If the executable's path cannot be resolved, error is set, the install check is skipped and
    // the application counts as not packaged.
    const bool packaged = !error && DesktopSessionReadiness::applicationIsInstalled(executable);
    return AppPaths::resolve(std::nullopt, NativeSkillCatalog::applicationResources(), packaged, dataRoot);
}

TavrixDashboardHost::TavrixDashboardHost(std::optional<std::filesystem::path> dataRoot, Options options,
                                         QWidget* parent)
    : QWidget(parent), dataRoot_(std::move(dataRoot)), options_(std::move(options)) {
    if (!options_.resolve) options_.resolve = &TavrixDashboardHost::resolveLive;
    setObjectName(QLatin1String(identifier));
    stack_ = new QStackedLayout(this);

    placeholder_ = new QWidget;
    placeholder_->setObjectName(QStringLiteral("tavrix.dashboard-host.placeholder"));
    placeholder_->setAutoFillBackground(true);
    QPalette background = placeholder_->palette();
    background.setColor(QPalette::Window, TavrixDesign::Palette::rootBackground());
    placeholder_->setPalette(background);
    auto* outer = new QVBoxLayout(placeholder_);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* headline = coloured(QStringLiteral("로컬 관찰을 열 수 없습니다"), TavrixDesign::Palette::textPrimary(),
                              TavrixTypography::headline());
    headline->setObjectName(QStringLiteral("tavrix.dashboard-host.headline"));
    detail_ = coloured(checkingText, TavrixDesign::Palette::textSecondary(), TavrixTypography::body());
    detail_->setObjectName(QStringLiteral("tavrix.dashboard-host.detail"));
    auto* caption = coloured(
        QStringLiteral("Tavrix packaged dashboard"), TavrixDesign::Palette::textSecondary(),
        TavrixTypography::font(TavrixTypography::captionSize, QFont::Normal, TavrixTypography::Design::monospaced));
    caption->setObjectName(QStringLiteral("tavrix.dashboard-host.caption"));
    caption->setWordWrap(false);
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    for (QLabel* label : {headline, detail_, caption})
        column->addWidget(label);
    outer->addStretch(1);
    outer->addLayout(column);
    outer->addStretch(1);
    stack_->addWidget(placeholder_);
}

TavrixDashboardHost::~TavrixDashboardHost() = default;

void TavrixDashboardHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    prepare();
}

void TavrixDashboardHost::prepare() {
    // A widget can be shown many times. A finished runtime, a kept failure or a running worker
    // each stop a new start, so two shows during one resolution leave the count at 1.
    // errorMessage_ is tested for presence, so even an empty error text blocks a retry.
    if (runtime_ || errorMessage_ || resolving_) return;
    resolving_ = true;
    ++resolutions_;
    struct Ready {
        AppPaths paths;
        std::optional<LoadedSurfaceState> state;
        QString stateError;
    };
    // The resolved paths, or why they could not be found.
    using Resolution = std::variant<Ready, QString>;
    GuiWorker::run(
        this,
        [resolve = options_.resolve, dataRoot = dataRoot_, withPages = bool(options_.pageHost)]() -> Resolution {
            Ready ready;
            try {
                ready.paths = resolve(dataRoot);
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            } catch (...) {
                return QStringLiteral("projectRootNotFound");
            }
            if (withPages) {
                try {
                    ready.state = SurfaceStateLoader::load(ready.paths);
                } catch (...) {
                    // Kept apart from a path error: the paths are still good, and the runtime can
                    // be made without the documents.
                    ready.stateError = DashboardRuntime::errorDescription(std::current_exception());
                }
            }
            return ready;
        },
        [this](Resolution resolution) {
            // Cleared on both outcomes; from here runtime_ or errorMessage_ takes over as the
            // guard in prepare.
            resolving_ = false;
            if (auto* message = std::get_if<QString>(&resolution)) {
                // The description is kept, not shown.
                errorMessage_ = *message;
                detail_->setText(failedText);
            } else {
                Ready& ready = std::get<Ready>(resolution);
                // The widget is the runtime's parent. The shell comes second because its
                // constructor reads the runtime's state.
                runtime_ = new DashboardRuntime(std::move(ready.paths), options_.runtime, this);
                shell_ = new DashboardShellView(*runtime_);
                if (options_.pageHost) {
                    showSurface(ready.state, ready.stateError);
                } else {
                    stack_->addWidget(shell_);
                    stack_->setCurrentWidget(shell_);
                }
            }
            // Sent after success and failure alike, so a listener has to look at runtime() or
            // errorMessage() to tell which it was.
            Q_EMIT prepared();
        });
}

void TavrixDashboardHost::showSurface(const std::optional<LoadedSurfaceState>& state, const QString& stateError) {
    // A host that could not be made (the web views failed to load): the observation alone.
    WebPageHost* host = options_.pageHost();
    if (host == nullptr) {
        stack_->addWidget(shell_);
        stack_->setCurrentWidget(shell_);
        return;
    }
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tavrix.dashboard-host.tabs"));
    auto* surface = new QWidget;
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    surfaceState_ = coloured(QString(), TavrixDesign::Palette::textSecondary(), TavrixTypography::body());
    surfaceState_->setObjectName(QStringLiteral("tavrix.dashboard-host.surface-state"));
    surfaceState_->setContentsMargins(24, 16, 24, 16);
    surfaceState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(surfaceState_);
    // This constructor makes host the runtime's page host, which showSelectedPage below relies on:
    // without one it loads nothing.
    webView_ = new DashboardWebView(*runtime_, host);
    column->addWidget(webView_, 1);
    tabs->addTab(surface, QStringLiteral("대시보드 화면"));
    tabs->addTab(shell_, QStringLiteral("로컬 관찰"));
    stack_->addWidget(tabs);
    stack_->setCurrentWidget(tabs);

    // The tabs are already in place, so each early return leaves the shell tab usable and the
    // reason above the empty page.
    if (!state) {
        setSurfaceState(QStringLiteral("대시보드 화면 문서를 읽지 못했습니다: ") + stateError);
        return;
    }
    runtime_->applyState(*state);
    if (!runtime_->selectedPage()) {
        setSurfaceState(QStringLiteral("대시보드 화면 문서에 보여 줄 페이지가 없습니다."));
        return;
    }
    setSurfaceState(QString());
    // Connected before the load is requested, so a failure reported at once is not missed. A later
    // finished load clears the line again.
    connect(host, &DashboardPageHost::loadFailed, this,
            [this] { setSurfaceState(QStringLiteral("대시보드 화면 페이지를 열지 못했습니다.")); });
    connect(host, &WebPageHost::provisionalLoadFailed, this,
            [this] { setSurfaceState(QStringLiteral("대시보드 화면 페이지를 열지 못했습니다.")); });
    connect(host, &DashboardPageHost::loadFinished, this, [this] { setSurfaceState(QString()); });
    runtime_->showSelectedPage();
}

// An empty text also hides the label, which gives its padding back to the page.
void TavrixDashboardHost::setSurfaceState(const QString& text) {
    surfaceState_->setText(text);
    surfaceState_->setVisible(!text.isEmpty());
}

// The label exists only once the tabs are built; before that, or without a page host, the answer
// is an empty string.
QString TavrixDashboardHost::surfaceState() const { return surfaceState_ ? surfaceState_->text() : QString(); }

} // namespace tavrix
