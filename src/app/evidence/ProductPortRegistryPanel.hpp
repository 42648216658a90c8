#pragma once
// What the product port registry shipped with the runtime says, and nothing more: under the
// "evidence" section "Tavrix 제품 포트 registry", the count line, the function ids joined by " · "
// ("product-ports.function-ids"), the registry's claim boundary and the fixed line
// "runtime=false · provider=false · human=false" ("product-ports.claim-boundary"); after a
// failed read only the unavailability line ("product-ports.unavailable"). Both reader failures
// look the same. The panel never reads the file: it shows the outcome it is given (read on a
// worker by the launch surface, see `read`), starts nothing and offers no action. Its secondary
// lines take the theme's colour again after every theme change.

#include "app/kit/StudioViewKit.hpp"
#include "runtime/ports/NativeProductPortEvidenceReader.hpp"

#include <QWidget>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>

namespace tavrix {

class ProductPortRegistryPanel : public QWidget {
    Q_OBJECT
  public:
    using Result = std::variant<NativeProductPortEvidenceProjection, std::exception_ptr>;

    static constexpr const char* unavailableText =
        "registry를 읽지 못했습니다. 기능 활성화나 재시도를 시작하지 않았습니다.";

    explicit ProductPortRegistryPanel(Result result, QWidget* parent = nullptr);

    [[nodiscard]] const Result& result() const { return result_; }

    // The reader's outcome for `location`; never throws. Blocks on the file: call it off the GUI
    // thread.
    [[nodiscard]] static Result read(const std::optional<std::filesystem::path>& location);
    // The panel's place ("product-ports.registry-slot"): empty until the registry, located by
    // `locate` (the shipped bundle's file when empty) and read on a worker, is back.
    [[nodiscard]] static QWidget* slot(std::function<std::optional<std::filesystem::path>()> locate = {});
    // The count line: "<ports>개 source port · <ids>개 기능".
    [[nodiscard]] static QString countLine(const NativeProductPortEvidenceProjection& projection);

  private:
    Result result_;
    StudioViewKit::Tints tints_;
};

} // namespace tavrix
