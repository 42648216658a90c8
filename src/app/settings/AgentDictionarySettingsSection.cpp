/*
 * Builds a scrolling page of rows bound to the settings hub, which holds the state while the
 * widgets mirror it. Each row reads the hub once when it is built and again when its change signal
 * fires. Read-only rows share one helper that pairs a getter with its signal; editable controls
 * also send user input to the hub. Loops between the two are stopped by comparing values, by
 * blocking signals or by listening to a signal that user input alone raises. All wiring is done in
 * the constructor.
 */
#include "app/settings/AgentDictionarySettingsSection.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavrix {

namespace {

using Hub = TavrixSettingsHubManager;
// One constant feeds the base class, the page title and the control names, so these cannot come to
// name different pages.
constexpr auto dictionaryCategory = Hub::SettingsCategory::agentDictionary;

// The object name joins the page's case name and the member, so "coreVerbs" gives
// "settings.agentDictionary.coreVerbs". The case name is passed with its length and so needs no
// terminating null.
QString dictionaryControlName(const char* member) {
    const auto page = caseName(dictionaryCategory);
    return QStringLiteral("settings.") + QString::fromLatin1(page.data(), static_cast<qsizetype>(page.size())) +
           QLatin1Char('.') + QString::fromLatin1(member);
}

// A wrapped secondary line showing `show(hub)` whenever `changed` fires.
template <class Show, class Signal>
QLabel* dictionaryLine(QWidget* page, Hub& hub, const char* member, Show show, Signal changed) {
    auto* line = new QLabel(page);
    line->setObjectName(dictionaryControlName(member));
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setFont(TavrixTypography::font(12));
    // The whole field's width and the height its wrapped text needs there.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // setSizePolicy replaces the whole policy, so the flag that ties height to width has to be on
    // the new policy before it is installed.
    policy.setHeightForWidth(true);
    line->setSizePolicy(policy);
    StudioViewKit::tintText(line, TavrixDesign::Palette::textSecondary);
    // The hub is held through a guarded pointer: once it is gone a refresh does nothing and the
    // line keeps its last text. The getter is copied into the lambda because the lambda outlives
    // this call.
    const auto refresh = [line, hub = QPointer<Hub>(&hub), show] {
        if (hub) line->setText(show(*hub));
    };
    // The label is the connection's context, so the connection ends with the label and the raw
    // pointer in the lambda is not used after that.
    QObject::connect(&hub, changed, line, refresh);
    refresh();
    return line;
}

// Returns a button with no click handler; the caller connects it to the hub operation whose name
// it carries.
QPushButton* dictionaryAction(QWidget* page, const char* operation, const QString& title) {
    auto* button = new QPushButton(title, page);
    applyStudioAccessibility(button, {dictionaryControlName(operation), title});
    tavrixButtonStyle(button, true, false, false);
    return button;
}

// Two values a and b give "a · b"; an empty list gives an empty string, which leaves the row's
// value blank.
QString joined(const QStringList& values) { return values.join(QStringLiteral(" · ")); }

} // namespace

// Rows are added in display order. The base class's hub_ is tested before each use in the handlers
// below, while the dictionaryLine rows guard the hub themselves.
AgentDictionarySettingsSection::AgentDictionarySettingsSection(TavrixSettingsHubManager& hub, QWidget* parent)
    : SettingsSection(hub, dictionaryCategory, parent) {
    // The page scrolls instead of squeezing its rows into one another.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Makes the content take the viewport's width, so wrapped lines reflow with the window and
    // only missing height leads to scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    const auto titleText = rawValue(dictionaryCategory);
    auto* title = new QLabel(QString::fromUtf8(titleText.data(), static_cast<qsizetype>(titleText.size())), content);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    column->addLayout(form);

    // The lines start as children of the page; adding them to the form moves them under the
    // content widget, so they scroll with the other rows.
    form->addRow(QStringLiteral("사용 중인 항목"),
                 dictionaryLine(
                     this, hub, "customDictionaryEntriesCount",
                     [](const Hub& h) { return QString::number(h.customDictionaryEntriesCount()); },
                     &Hub::customDictionaryEntriesCountChanged));
    form->addRow(QStringLiteral("정본 항목"),
                 dictionaryLine(
                     this, hub, "canonicalDictionaryEntriesCount",
                     [](const Hub& h) { return QString::number(h.canonicalDictionaryEntriesCount()); },
                     &Hub::canonicalDictionaryEntriesCountChanged));
    form->addRow(QStringLiteral("원장 후보"),
                 dictionaryLine(
                     this, hub, "localDictionaryCandidatesCount",
                     [](const Hub& h) { return QString::number(h.localDictionaryCandidatesCount()); },
                     &Hub::localDictionaryCandidatesCountChanged));
    form->addRow(QStringLiteral("상태별"), dictionaryLine(
                                               this, hub, "dictionaryStatusCounts",
                                               [](const Hub& h) {
                                                   // One part per status, in the container's own order:
                                                   // counts of 3 for "draft" and 5 for "active" read
                                                   // "draft 3 · active 5". No statuses give an empty
                                                   // line.
                                                   QStringList parts;
                                                   const auto& counts = h.dictionaryStatusCounts();
                                                   for (auto it = counts.begin(); it != counts.end(); ++it)
                                                       parts << it.key() + QStringLiteral(" ") +
                                                                    QString::number(it.value());
                                                   return joined(parts);
                                               },
                                               &Hub::dictionaryStatusCountsChanged));
    form->addRow(
        QStringLiteral("핵심 동사"),
        dictionaryLine(
            this, hub, "coreVerbs", [](const Hub& h) { return joined(h.coreVerbs()); }, &Hub::coreVerbsChanged));
    form->addRow(QStringLiteral("사실 경로"),
                 dictionaryLine(
                     this, hub, "factIntentRoutes", [](const Hub& h) { return joined(h.factIntentRoutes()); },
                     &Hub::factIntentRoutesChanged));
    form->addRow(QStringLiteral("결정 경로"),
                 dictionaryLine(
                     this, hub, "decisionIntentRoutes", [](const Hub& h) { return joined(h.decisionIntentRoutes()); },
                     &Hub::decisionIntentRoutesChanged));

    auto* entries = new QListWidget(content);
    entries->setObjectName(dictionaryControlName("dictionaryEntries"));
    entries->setMinimumHeight(120);
    // Rebuilds the whole list on each change, so a selection in it is lost. The clear comes after
    // the hub test, so without a hub the old rows stay.
    const auto showEntries = [entries, this] {
        if (!hub_) return;
        entries->clear();
        for (const auto& entry : hub_->dictionaryEntries())
            entries->addItem(QString::fromStdString(entry.term) + QStringLiteral(" — ") +
                             QString::fromStdString(entry.status));
    };
    connect(&hub, &Hub::dictionaryEntriesChanged, entries, showEntries);
    showEntries();
    form->addRow(QStringLiteral("항목"), entries);

    // Shows the property only; a click asks the hub, and the box follows the ledger's answer.
    auto* drift = new QCheckBox(QStringLiteral("등록된 잘못된 정의 검사"), content);
    drift->setObjectName(dictionaryControlName("semanticDriftDetectionActive"));
    const auto showDrift = [drift, this] {
        if (!hub_) return;
        // Silences the box's own change signals while it is set from the hub. The handler below
        // listens to clicked, which setChecked does not raise, so showing a value never sends a
        // request.
        const QSignalBlocker quiet(drift);
        drift->setChecked(hub_->semanticDriftDetectionActive());
    };
    connect(&hub, &Hub::semanticDriftDetectionActiveChanged, drift, showDrift);
    connect(drift, &QCheckBox::clicked, this, [this, showDrift](bool active) {
        if (!hub_) return;
        hub_->setSemanticDriftDetectionActive(active);
        // The click has already flipped the box, so it is put back to what the hub holds now.
        // Without this a refused request would leave the box showing a value the hub does not
        // have; a later acceptance arrives through the change signal.
        showDrift();
    });
    showDrift();
    form->addRow(QString(), drift);

    auto* definition = new QPlainTextEdit(content);
    definition->setObjectName(dictionaryControlName("dictionaryDefinitionInput"));
    definition->setMaximumHeight(96);
    // setPlainText moves the cursor to the start and drops the undo history, so it runs only when
    // the texts differ. While the user types, the hub's echo equals the box and is skipped.
    const auto showDefinition = [definition, this] {
        if (hub_ && definition->toPlainText() != hub_->dictionaryDefinitionInput())
            definition->setPlainText(hub_->dictionaryDefinitionInput());
    };
    connect(&hub, &Hub::dictionaryDefinitionInputChanged, definition, showDefinition);
    // textChanged is raised by setPlainText as well as by typing. The comparison ends the loop:
    // once the box holds the hub's text, nothing is written back.
    connect(definition, &QPlainTextEdit::textChanged, this, [this, definition] {
        if (hub_ && hub_->dictionaryDefinitionInput() != definition->toPlainText())
            hub_->setDictionaryDefinitionInput(definition->toPlainText());
    });
    showDefinition();
    auto* check = dictionaryAction(content, "checkDictionaryDefinition", QStringLiteral("검사"));
    // The operation takes no text because each edit has already been handed to the hub by the
    // handler above.
    connect(check, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->checkDictionaryDefinition();
    });
    auto* definitionRow = new QHBoxLayout;
    definitionRow->addWidget(definition, 1);
    definitionRow->addWidget(check, 0, Qt::AlignTop);
    form->addRow(QStringLiteral("정의 검사"), definitionRow);
    form->addRow(QString(),
                 dictionaryLine(
                     this, hub, "dictionaryConflictResult", [](const Hub& h) { return h.dictionaryConflictResult(); },
                     &Hub::dictionaryConflictResultChanged));

    auto* legacy = new QLineEdit(content);
    legacy->setObjectName(dictionaryControlName("legacyDictionaryPath"));
    // QLineEdit's setText moves the cursor to the end, so rewriting an equal path would pull it
    // away from a user editing in the middle.
    const auto showLegacy = [legacy, this] {
        if (hub_ && legacy->text() != hub_->legacyDictionaryPath()) legacy->setText(hub_->legacyDictionaryPath());
    };
    connect(&hub, &Hub::legacyDictionaryPathChanged, legacy, showLegacy);
    // textEdited is raised by user input and not by setText, so no comparison is needed here to
    // stop an echo.
    connect(legacy, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (hub_) hub_->setLegacyDictionaryPath(value);
    });
    showLegacy();
    auto* preview = dictionaryAction(content, "previewLegacyDictionary", QStringLiteral("미리 보기"));
    // As with the definition check, the path is not passed: the hub already has it from the edits.
    connect(preview, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->previewLegacyDictionary();
    });
    auto* legacyRow = new QHBoxLayout;
    legacyRow->addWidget(legacy, 1);
    legacyRow->addWidget(preview);
    form->addRow(QStringLiteral("기존 원장"), legacyRow);

    form->addRow(QString(), dictionaryLine(
                                this, hub, "dictionaryFeedback", [](const Hub& h) { return h.dictionaryFeedback(); },
                                &Hub::dictionaryFeedbackChanged));
    // Spare height goes below the form, so the rows stay together at the top of a tall window.
    column->addStretch(1);
}

} // namespace tavrix
