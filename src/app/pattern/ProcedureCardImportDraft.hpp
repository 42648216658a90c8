#pragma once
// The procedure card being imported on the authoring page and the result of its last inspection.
// A card is stored only when exactly the text in the editor was inspected first: every change of
// the text drops the preview, and saving consumes it. No Qt; `save` reads and writes the
// catalog's files, so callers run it off the GUI thread.

#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <optional>
#include <string>

namespace tavrix {

class ProcedureCardImportDraft {
  public:
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    // Also drops the preview.
    void setText(std::string text);
    [[nodiscard]] const std::optional<NativePatternTemplateEntry>& preview() const noexcept { return preview_; }
    void clearPreview() noexcept { preview_.reset(); }

    // Drops the preview, then previews the text's bytes (pure: no file, no lock); a failure
    // leaves no preview and reaches the caller.
    void inspect();
    // Takes the preview (none is left in any case) and imports the text when that preview is of
    // exactly this text, returning the stored entry; otherwise
    // invalidRequest("current_procedure_preview_required") without calling the catalog.
    [[nodiscard]] NativePatternTemplateEntry save(const NativePatternCatalogRuntime& runtime);

  private:
    std::string text_;
    std::optional<NativePatternTemplateEntry> preview_;
};

} // namespace tavrix
