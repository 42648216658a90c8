// The strict URL splitter keeps absent and empty components apart and refuses malformed text.
#include "runtime/foundation/HttpURL.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Components come back exactly as written, with absent and empty told apart.
TEST(HttpURL, SplitsComponents) {
    // The delimiters belong to no component: "ann:pw@" gives user "ann" and password "pw", while
    // query and fragment come back without "?" and "#". The port is compared as a number, the rest
    // as text.
    const auto full = HttpURL::parse("http://ann:pw@127.0.0.1:11434/v1/models?x=1#top");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->scheme, "http");
    EXPECT_EQ(full->user, "ann");
    EXPECT_EQ(full->password, "pw");
    EXPECT_EQ(full->host, "127.0.0.1");
    EXPECT_EQ(full->port, 11434);
    EXPECT_EQ(full->path, "/v1/models");
    EXPECT_EQ(full->query, "x=1");
    EXPECT_EQ(full->fragment, "top");

    // The scheme keeps its capitals. A missing path is an empty string, whereas a missing port,
    // query or user is an empty optional.
    const auto bare = HttpURL::parse("HTTP://127.0.0.1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->scheme, "HTTP");
    EXPECT_FALSE(bare->port);
    EXPECT_EQ(bare->path, "");
    EXPECT_FALSE(bare->query);
    EXPECT_FALSE(bare->user);

    // A delimiter with nothing after it still makes its component present, so query and fragment
    // hold "" here. The port differs: ":" without digits counts as no port.
    const auto empties = HttpURL::parse("http://@127.0.0.1:/?#");
    ASSERT_TRUE(empties);
    EXPECT_EQ(empties->user, "");
    EXPECT_FALSE(empties->port);
    EXPECT_EQ(empties->path, "/");
    EXPECT_EQ(empties->query, "");
    EXPECT_EQ(empties->fragment, "");

    // The brackets stay in the host, and the colons between them do not start a port; only the one
    // after "]" does.
    const auto ipv6 = HttpURL::parse("http://[::1]:8080/");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "[::1]");
    EXPECT_EQ(ipv6->port, 8080);
}

// Text that is not a well-formed absolute URL is refused.
TEST(HttpURL, RefusesMalformedText) {
    // "000080" would be 80 as a number, so that row is refused for its digit count, not its value.
    // "%4" ends before its second hex digit.
    for (const auto& [label, text] : {std::pair{"empty", ""},
                                      {"no scheme", "127.0.0.1:80"},
                                      {"no slashes", "http:127.0.0.1"},
                                      {"space", "http://127.0.0.1:80/a b"},
                                      {"newline", "http://127.0.0.1:80\n"},
                                      {"non-ascii", "http://é.com"},
                                      {"bad percent", "http://127.0.0.1:80/%zz"},
                                      {"short percent", "http://127.0.0.1:80/%4"},
                                      {"letters in port", "http://127.0.0.1:8o"},
                                      {"long port", "http://127.0.0.1:000080"},
                                      {"unclosed bracket", "http://[::1:80/"},
                                      {"digit first scheme", "1http://x"}}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(HttpURL::parse(text));
    }
}

} // namespace
} // namespace tavrix
