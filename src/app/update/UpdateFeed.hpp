#pragma once
// The updater's feed: RSS 2.0 whose items each carry one enclosure, e.g.
//
//   <rss version="2.0" xmlns:tavrix="urn:tavrix:update"><channel>
//     <item><title>Tavrix 1.3.0</title>
//       <enclosure url="https://…/tavrix_1.3.0_3_x86_64.deb" length="123456"
//                  type="application/vnd.debian.binary-package"
//                  tavrix:build="3" tavrix:version="1.3.0" tavrix:ed25519="<Base64 of 64 bytes>"/>
//     </item>
//   </channel></rss>
//
// (docs/UPDATE_FEED.md). Outside input: at most 1 MiB (the fetch's bound), at most 16 levels
// deep, no document type declaration (so no entities). An item lacking one of url, length
// (decimal), build (decimal), version or ed25519 is left out; the rest of the feed still counts.
// Stateless.

#include "app/update/TavrixUpdaterDriver.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(UpdateFeedError, malformedFeed)

namespace UpdateFeed {

inline constexpr const char* updateNamespace = "urn:tavrix:update";
inline constexpr std::size_t maximumDepth = 16;

// The feed's complete items in document order (malformedFeed for anything but RSS 2.0 XML).
[[nodiscard]] std::vector<TavrixUpdateItem> parse(std::string_view xml);
// The item with the highest build above `runningBuild`, the first of equals; nothing when none.
[[nodiscard]] std::optional<TavrixUpdateItem> newestAbove(const std::vector<TavrixUpdateItem>& items,
                                                          std::int64_t runningBuild);

} // namespace UpdateFeed
} // namespace tavrix
