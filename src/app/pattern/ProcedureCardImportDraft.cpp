/*
 * Holds the imported card's text together with its last inspection and lets a save through only
 * when the two still match.
 */
#include "app/pattern/ProcedureCardImportDraft.hpp"

#include <utility>

namespace tavrix {

void ProcedureCardImportDraft::setText(std::string text) {
    text_ = std::move(text);
    preview_.reset();
}

void ProcedureCardImportDraft::inspect() {
    preview_.reset();
    preview_ = NativePatternCatalogRuntime::previewProcedureCard(text_);
}

NativePatternTemplateEntry ProcedureCardImportDraft::save(const NativePatternCatalogRuntime& runtime) {
    // Emptied before the checks, so a refused save or a throwing import also uses up the preview,
    // and another save needs a new inspect().
    const std::optional<NativePatternTemplateEntry> inspected = std::exchange(preview_, std::nullopt);
    if (!inspected || !inspected->procedure_card_json || *inspected->procedure_card_json != text_) {
        throw NativePatternCatalogFailure(NativePatternCatalogError::invalidRequest,
                                          "current_procedure_preview_required");
    }
    return runtime.importProcedureCard(text_);
}

} // namespace tavrix
