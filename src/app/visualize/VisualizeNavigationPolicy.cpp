/*
 * Judges a navigation request by its scheme alone, not by host or path; `accept` adds a one-shot
 * flag to the stateless rule in `allows`.
 */
#include "app/visualize/VisualizeNavigationPolicy.hpp"

namespace tavrix {

bool VisualizeNavigationPolicy::allows(const QUrl& url) {
    if (url.isEmpty()) return true;
    const QString scheme = url.scheme();
    return scheme.isEmpty() || scheme.compare(QStringLiteral("about"), Qt::CaseInsensitive) == 0;
}

bool VisualizeNavigationPolicy::accept(const QUrl& url) {
    const bool documentLoad =
        documentLoadPending_ && url.scheme().compare(QStringLiteral("data"), Qt::CaseInsensitive) == 0;
    // Cleared whatever the verdict: two data: requests in a row give true, then false.
    documentLoadPending_ = false;
    return documentLoad || allows(url);
}

} // namespace tavrix
