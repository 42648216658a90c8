// An intake presentation: a request that is only white space and line breaks offers nothing; any
// other keeps its text as given and its conversation, and each presentation has its own identity.
#include "app/store/StudioIntakePresentation.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tavrix {
namespace {

TEST(StudioIntakePresentation, BlankRequestsOfferNothing) {
    const struct {
        const char* label;
        std::string request;
        bool offered;
    } cases[] = {{"empty", "", false},
                 {"spaces and tabs", " \t ", false},
                 {"line breaks", "\n\r\n", false},
                 {"padded request", "  검토할 요청\n", true},
                 {"one letter", "a", true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto presentation = StudioIntakePresentation::make(row.request, std::string("session-1"));
        ASSERT_EQ(presentation.has_value(), row.offered);
        if (!presentation) continue;
        EXPECT_EQ(presentation->text, row.request);
        EXPECT_EQ(presentation->sessionID, std::optional<std::string>("session-1"));
        EXPECT_FALSE(presentation->id.isNull());
    }
}

// The same request offered twice is two presentations; without a conversation none is kept.
TEST(StudioIntakePresentation, EachOfferHasItsOwnIdentity) {
    const auto first = StudioIntakePresentation::make("요청", std::nullopt);
    const auto second = StudioIntakePresentation::make("요청", std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->sessionID, std::nullopt);
}

} // namespace
} // namespace tavrix
