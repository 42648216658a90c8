#pragma once
// The navigation rule of every page that shows an offline render document (the visualize view and
// the rasterizer's offscreen page): a request without a URL, a URL without a scheme and an "about"
// URL load; every other navigation (web pages, files, data and any other scheme) is cancelled, so
// a link reaches the application only as the page's "open-link" message.
//
// The document itself is handed to the engine as a string, which the engine loads as a data: URL.
// `expectDocumentLoad` lets exactly that one load through: the next data: request is allowed once,
// and the permission lapses at the first request of any kind or when the load ends.

#include <QUrl>

namespace tavrix {

class VisualizeNavigationPolicy {
  public:
    // The fixed rule, without the document's own load.
    [[nodiscard]] static bool allows(const QUrl& url);

    void expectDocumentLoad() { documentLoadPending_ = true; }
    void documentLoadEnded() { documentLoadPending_ = false; }
    // The rule, plus the one pending document load.
    [[nodiscard]] bool accept(const QUrl& url);

  private:
    bool documentLoadPending_ = false;
};

} // namespace tavrix
