/*
 * Turns the actions of the authoring page into catalog calls and their answers into state the page
 * can show. A job copies the folder and its input, builds its own Catalog on the worker and hands
 * back an Outcome; a second lambda then stores the value or the error text in the model and emits
 * changed. busy_ is shared by registering and card saving, so one excludes the other. Reloads
 * ignore busy_ and are kept in order by reloadGeneration_ instead.
 */
#include "app/pattern/PatternTemplateAuthoringModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <utility>

namespace tavrix {

namespace {

using Catalog = NativePatternCatalogRuntime;
using Folder = std::optional<std::filesystem::path>;

// A catalog call's value, or what it threw (logged with its case under `where`).
template <class Call>
auto attempt(std::string_view where, Call call) {
    return GuiWorker::attempt(where, call);
}

// The description of a failed catalog call.
QString errorText(const std::exception_ptr& failure) {
    // failure must not be null, since rethrowing a null exception_ptr is undefined; callers come
    // here only when an Outcome has no value.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return PatternTemplateAuthoringModel::describe(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString trimmedField(const QString& text) { return QString::fromStdString(Catalog::trimmed(text.toStdString())); }

std::vector<std::string> utf8List(const QStringList& items) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(items.size()));
    for (const QString& item : items)
        out.push_back(item.toStdString());
    return out;
}

QString quotedText(const std::string& text) { return QStringLiteral("\"") + QString::fromStdString(text) + "\""; }

// Keeps the saved entry apart from the result of the list read after it, so a failed read shows up
// as a read error and not as a failed save.
struct CardSaved {
    NativePatternTemplateEntry entry;
    Outcome<std::vector<NativePatternTemplateEntry>> stored;
};

} // namespace

PatternTemplateAuthoringModel::PatternTemplateAuthoringModel(std::optional<std::filesystem::path> catalogFolder,
                                                             QObject* parent)
    : QObject(parent), catalogFolder_(std::move(catalogFolder)) {}

// For example "a, b\n\nc" gives a, b and c: the empty piece between the two line feeds is dropped
// by flush. "a\r\nb" stays one item with the pair inside, because trimming touches only the ends.
QStringList PatternTemplateAuthoringModel::parseLines(const QString& text) {
    QStringList items;
    QString piece;
    const auto flush = [&] {
        const QString item = QString::fromStdString(unicode::trimWhiteSpaceAndNewlines(piece.toStdString()));
        if (!item.isEmpty()) items.push_back(item);
        piece.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A CR LF pair is one character: its line feed splits nothing.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            piece += QStringLiteral("\r\n");
            // Steps over the line feed as well; otherwise the next pass would see it alone and
            // split there.
            ++i;
            continue;
        }
        if (c == u'\n' || c == u',') {
            flush();
            continue;
        }
        piece += c;
    }
    // The last piece has no separator after it, so without this call "a,b" would lose b.
    flush();
    return items;
}

QString PatternTemplateAuthoringModel::describe(const std::exception& error) {
    const auto* failure = dynamic_cast<const NativePatternCatalogFailure*>(&error);
    if (!failure) return QString::fromUtf8(error.what());
    const QString name = QString::fromUtf8(failure->caseName());
    switch (failure->code()) {
    // Messages x and y come out as name(["x", "y"]). Quotes inside a message are not escaped, so
    // the result is for reading, not for parsing.
    case NativePatternCatalogError::validationFailed: {
        QStringList quoted;
        for (const std::string& message : failure->messages())
            quoted.push_back(quotedText(message));
        return name + "([" + quoted.join(QStringLiteral(", ")) + "])";
    }
    case NativePatternCatalogError::promotionRequiresFeedback:
    case NativePatternCatalogError::corruptLedger:
        return name;
    // A new code lands here and prints its text(); one without a payload has to be listed above to
    // stay a bare name.
    default:
        return name + "(" + quotedText(failure->text()) + ")";
    }
}

// The enum value is the index into fields_, so a new Field needs a larger array and a wider loop
// in the view's sync.
const QString& PatternTemplateAuthoringModel::field(Field which) const { return fields_[static_cast<int>(which)]; }

void PatternTemplateAuthoringModel::setField(Field which, const QString& value) {
    QString& cell = fields_[static_cast<int>(which)];
    // Stopping on an equal value ends the round trip in which sync writes a widget and that
    // widget's signal calls back here. The other setters return early for the same reason.
    if (cell == value) return;
    cell = value;
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::setLocalAdaptationRequired(bool on) {
    if (localAdaptationRequired_ == on) return;
    localAdaptationRequired_ = on;
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::setProcedureExpanded(bool on) {
    if (procedureExpanded_ == on) return;
    procedureExpanded_ = on;
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::setReadbackExpanded(bool on) {
    if (readbackExpanded_ == on) return;
    readbackExpanded_ = on;
    Q_EMIT changed();
}

NativePatternTemplateAuthoringInput PatternTemplateAuthoringModel::authoringInput() const {
    NativePatternTemplateAuthoringInput input;
    input.template_id = trimmedField(field(Field::templateID)).toStdString();
    input.template_type = "pattern_template";
    input.intent = trimmedField(field(Field::intent)).toStdString();
    input.cue_schema = utf8List(parseLines(field(Field::cueSchema)));
    input.action_script_template = utf8List(parseLines(field(Field::actionScript)));
    input.stop_rules = utf8List(parseLines(field(Field::stopRules)));
    input.verifier_template = trimmedField(field(Field::verifier)).toStdString();
    input.sanitized_example = trimmedField(field(Field::sanitizedExample)).toStdString();
    input.local_adaptation_required = localAdaptationRequired_;
    input.promotion_rule = trimmedField(field(Field::promotionRule)).toStdString();
    return input;
}

// Only the identifier is tested. Other empty fields still go to authorTemplate, and whatever it
// throws ends up in errorMessage_.
bool PatternTemplateAuthoringModel::canRegister() const {
    return !busy_ && !trimmedField(field(Field::templateID)).isEmpty();
}

bool PatternTemplateAuthoringModel::canInspect() const {
    // The size is counted in UTF-8 bytes, not characters: ten Hangul syllables count as 30. A text
    // of exactly the maximum size passes.
    return !busy_ && !draft_.text().empty() && draft_.text().size() <= Catalog::maximumProcedureCardBytes;
}

void PatternTemplateAuthoringModel::setProcedureText(const QString& text) {
    std::string bytes = text.toStdString();
    // Equal bytes leave the preview and banners alone, so writing the same text back does not undo
    // an inspection.
    if (bytes == draft_.text()) return;
    draft_.setText(std::move(bytes));
    errorMessage_.reset();
    successMessage_.reset();
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::saveTemplate() {
    if (busy_) return;
    // Set before the signal, because sync reads busy() while changed is being emitted.
    busy_ = true;
    errorMessage_.reset();
    successMessage_.reset();
    Q_EMIT changed();
    GuiWorker::run(
        this,
        [folder = catalogFolder_, input = authoringInput()] {
            return attempt("pattern template register", [&] { return Catalog(folder).authorTemplate(input); });
        },
        [this](Outcome<NativePatternTemplateEntry> outcome) {
            if (outcome.value) {
                // The message needs template_id, so it is built before the entry is moved into
                // savedTemplate_. A failure leaves the former savedTemplate_ in place.
                successMessage_ = QStringLiteral("템플릿 '") + QString::fromStdString(outcome.value->template_id) +
                                  QString::fromUtf8(registeredSuffix);
                savedTemplate_ = std::move(outcome.value);
            } else {
                errorMessage_ = QString::fromUtf8(registerFailedPrefix) + errorText(outcome.error);
            }
            busy_ = false;
            Q_EMIT changed();
        });
}

// Writes the cells directly instead of through setField, so the view syncs once and not once per
// field. Banners stay as they are.
void PatternTemplateAuthoringModel::fillSample() {
    fields_[static_cast<int>(Field::templateID)] = QStringLiteral("safe_compile_and_verify_unit");
    fields_[static_cast<int>(Field::intent)] =
        QStringLiteral("Safely compile target project and verify against unit test suite before proceeding.");
    fields_[static_cast<int>(Field::cueSchema)] =
        QStringLiteral("build_request_received\nunit_tests_present\nsafe_bounded_environment");
    fields_[static_cast<int>(Field::actionScript)] =
        QStringLiteral("check_dependencies\nbuild_target\nrun_unit_tests\nemit_test_receipt");
    fields_[static_cast<int>(Field::stopRules)] =
        QStringLiteral("stop_on_compiler_error\nstop_on_test_failure\nstop_on_missing_receipt");
    fields_[static_cast<int>(Field::verifier)] = QStringLiteral("build_pass_and_zero_failure_receipt_verifier");
    fields_[static_cast<int>(Field::sanitizedExample)] =
        QStringLiteral("User requests rebuild and system confirms green tests.");
    fields_[static_cast<int>(Field::promotionRule)] =
        QStringLiteral("Promote after 2 successful verified builds with no safety violation.");
    localAdaptationRequired_ = true;
    Q_EMIT changed();
}

// The banners are shared with the card import, so its messages go too; the draft, savedTemplate_
// and the stored cards remain.
void PatternTemplateAuthoringModel::clearForm() {
    for (QString& cell : fields_)
        cell.clear();
    localAdaptationRequired_ = true;
    errorMessage_.reset();
    successMessage_.reset();
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::inspectCard() {
    errorMessage_.reset();
    ProcedureCardImportDraft copy = draft_;
    try {
        copy.inspect();
    } catch (const std::exception& error) {
        GuiWorker::logFailure("procedure card inspection", std::current_exception());
        errorMessage_ = QString::fromUtf8(inspectFailedPrefix) + describe(error);
    }
    // The copy is stored after a failure too, so draft_ takes whatever state inspect() left
    // behind.
    draft_ = std::move(copy);
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::saveCard() {
    if (busy_) return;
    busy_ = true;
    // Copied before clearPreview, so the job still holds the inspected preview while the page
    // loses it at once. After a failed save the card has to be inspected again.
    ProcedureCardImportDraft copy = draft_;
    draft_.clearPreview();
    Q_EMIT changed();
    GuiWorker::run(
        this,
        [folder = catalogFolder_, copy = std::move(copy)]() mutable {
            // The stored list is read again in the same call after a successful save.
            return attempt("procedure card save", [&] {
                const Catalog catalog(folder);
                // If save throws, the outer attempt catches it and no list is read.
                CardSaved saved{copy.save(catalog), {}};
                saved.stored = attempt("procedure card list", [&] { return catalog.listProcedureCards(); });
                return saved;
            });
        },
        [this](Outcome<CardSaved> outcome) {
            if (outcome.value) {
                savedTemplate_ = std::move(outcome.value->entry);
                successMessage_ = QString::fromUtf8(cardSavedMessage);
                // Makes a reload still on its way stale, so it cannot replace the list read after
                // this save.
                ++reloadGeneration_;
                storedCards_ =
                    std::move(outcome.value->stored.value).value_or(std::vector<NativePatternTemplateEntry>{});
                readError_.reset();
                // The move above took the vector but left the optional engaged, so this still
                // tells a good read from a failed one.
                if (!outcome.value->stored.value) {
                    readError_ = QString::fromUtf8(readFailedPrefix) + errorText(outcome.value->stored.error);
                }
            } else {
                errorMessage_ = QString::fromUtf8(saveFailedPrefix) + errorText(outcome.error);
            }
            busy_ = false;
            Q_EMIT changed();
        });
}

void PatternTemplateAuthoringModel::cancelInspection() {
    if (busy_ || !draft_.preview()) return;
    draft_.clearPreview();
    Q_EMIT changed();
}

void PatternTemplateAuthoringModel::reloadProcedureCards() {
    // The list is emptied before the read starts, so the page shows no cards until the answer
    // comes.
    storedCards_.clear();
    readError_.reset();
    const unsigned generation = ++reloadGeneration_;
    Q_EMIT changed();
    GuiWorker::run(
        this,
        [folder = catalogFolder_] {
            return attempt("procedure card list", [&] { return Catalog(folder).listProcedureCards(); });
        },
        [this, generation](Outcome<std::vector<NativePatternTemplateEntry>> outcome) {
            // With two quick reloads numbered 1 and 2, answer 1 finds the counter at 2 and is
            // dropped without a signal. Only equality is tested, so wrapping of the counter does
            // no harm.
            if (generation != reloadGeneration_) return;
            if (outcome.value) {
                storedCards_ = std::move(*outcome.value);
            } else {
                readError_ = QString::fromUtf8(readFailedPrefix) + errorText(outcome.error);
            }
            Q_EMIT changed();
        });
}

} // namespace tavrix
