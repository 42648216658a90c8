// Loading the surface documents from a sandboxed data root: page paths mapped onto the project
// root, the optional completion state, and the failures that end a load.
#include "runtime/dashboard/SurfaceStateLoader.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrix::SurfaceStateLoaderTests {
namespace {

namespace fs = std::filesystem;

// The three pages take the three ways a path can go: "a" holds the project folder inside an
// absolute path, "b" is absolute without it, "c" is already relative.
const char* const goodSummary =
    R"({"pages":[{"id":"a","label_ko":"가","label_en":"A","path":"/x/projects/morlenn-control-plane-app/site/a.html"},
                 {"id":"b","label_ko":"나","label_en":"B","path":"/tmp/a.html"},
                 {"id":"c","label_ko":"다","label_en":"C","path":"site/a.html"}],
        "managed_operations":[{"id":"op","enabled":true}]})";
const char* const goodApplyReady = R"({"status":"ready","applyable_actions":[]})";

class SurfaceStateLoading : public test::SandboxTest {
  protected:
    // No document is written here, so each test decides which of them exist before it calls load.
    SurfaceStateLoading() {
        // canonical fails on a path that does not exist, so only the sandbox folder is resolved
        // and "checkout" is appended afterwards.
        root = fs::canonical(sandbox.work()) / "checkout";
        for (const char* marker :
             {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
            test::writeFile(root / marker, "#");
        paths = AppPaths::resolve(root.string(), std::nullopt, false, sandbox.dataRoot());
    }

    void write(const fs::path& file, std::string_view text) { test::writeFile(file, text); }

    fs::path root;
    AppPaths paths;
};

TEST(SurfacePagePath, MapsOntoTheProjectRoot) {
    const fs::path root = "/r/checkout";
    // The project folder counts only after a slash, so "projects/..." at the very start stays
    // whole as a relative path while "rel/projects/..." is cut. The first match wins, which keeps
    // the second one in the doubled path. Matching is case-sensitive: "/p/Projects/..." is just an
    // absolute path without the folder, and falls back to the root.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/projects/morlenn-control-plane-app/site/a.html", "/r/checkout/site/a.html"},
        {"projects/morlenn-control-plane-app/site/a.html",
         "/r/checkout/projects/morlenn-control-plane-app/site/a.html"},
        {"rel/projects/morlenn-control-plane-app/b.html", "/r/checkout/b.html"},
        {"/projects/morlenn-control-plane-app", "/r/checkout"},
        {"/a/b/projects/morlenn-control-plane-app", "/r/checkout"},
        {"/projects/morlenn-control-plane-app/", "/r/checkout"},
        {"/tmp/a.html", "/r/checkout"},
        {"site/a.html", "/r/checkout/site/a.html"},
        {"site/", "/r/checkout/site"},
        {"", "/r/checkout"},
        {"/p/projects/morlenn-control-plane-app/x/projects/morlenn-control-plane-app/y.html",
         "/r/checkout/x/projects/morlenn-control-plane-app/y.html"},
        {"/p/Projects/Morlenn-Control-Plane-App/y.html", "/r/checkout"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(SurfaceStateLoader::rewritePagePath(path, root), expected) << path;
}

TEST_F(SurfaceStateLoading, LoadsAndRewritesEveryPage) {
    write(paths.operationsSummaryJSON, goodSummary);
    write(paths.applyReadyJSON, goodApplyReady);
    // No completion file exists yet; its absence leaves the field empty instead of failing the
    // load.
    const auto state = SurfaceStateLoader::load(paths);
    ASSERT_EQ(state.pages.size(), 3u);
    EXPECT_EQ(state.pages[0].path, (root / "site/a.html").string());
    // "/tmp/a.html" becomes the root itself, so a page cannot point outside the project.
    EXPECT_EQ(state.pages[1].path, root.string());
    EXPECT_EQ(state.pages[2].path, (root / "site/a.html").string());
    // Both lists must carry the rewritten paths, or a reader of the operations would still see the
    // raw ones.
    EXPECT_EQ(state.pages, state.operations.pages);
    EXPECT_EQ(state.pages[0].labelKo, "가");
    EXPECT_FALSE(state.completion);
    EXPECT_EQ(state.applyReady.status, "ready");
    EXPECT_EQ(state.operations.managedOperations->at(0).id, "op");

    write(paths.completionStateJSON, R"({"judgment":"pass"})");
    // A second load reads the disk again and so picks up the file added since the first.
    EXPECT_EQ(SurfaceStateLoader::load(paths).completion->judgment, "pass");
}

TEST_F(SurfaceStateLoading, FailuresEndTheLoad) {
    write(paths.operationsSummaryJSON, goodSummary);
    // Unlike the completion state, the apply-ready file is required. A file that cannot be read
    // gives a system_error, bad content a document error.
    EXPECT_THROW((void)SurfaceStateLoader::load(paths), std::system_error) << "no apply-ready file";

    write(paths.applyReadyJSON, goodApplyReady);
    // An empty file is present, not absent, so it has to parse and fails.
    write(paths.completionStateJSON, "");
    EXPECT_THROW((void)SurfaceStateLoader::load(paths), Error<DashboardDocumentError>) << "empty completion";
    write(paths.completionStateJSON, R"({"scope":"x"})");
    EXPECT_THROW((void)SurfaceStateLoader::load(paths), Error<DashboardDocumentError>) << "completion without judgment";
    fs::remove(paths.completionStateJSON);
    // A folder under the name must not pass for a missing file.
    fs::create_directory(paths.completionStateJSON);
    EXPECT_THROW((void)SurfaceStateLoader::load(paths), std::system_error) << "completion is a folder";
    fs::remove(paths.completionStateJSON);

    // The operations summary is reported first even when the apply-ready event is broken too.
    write(paths.operationsSummaryJSON, "{}");
    write(paths.applyReadyJSON, "{}");
    try {
        (void)SurfaceStateLoader::load(paths);
        // Without this line a load that succeeded would let the test pass unnoticed.
        ADD_FAILURE() << "loaded";
    } catch (const Error<DashboardDocumentError>& error) {
        EXPECT_NE(std::string(error.what()).find("pages"), std::string::npos) << error.what();
    }
}

TEST_F(SurfaceStateLoading, ReadsAreBoundedAndNeverBlock) {
    test::makeDirectory(paths.surfaceDir);
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo(paths.operationsSummaryJSON.c_str(), 0600), 0);
    EXPECT_THROW((void)SurfaceStateLoader::load(paths), std::system_error) << "a pipe under the name";
    fs::remove(paths.operationsSummaryJSON);

    std::string big(SurfaceStateLoader::maximumFileBytes + 1, ' ');
    // The braces make the text look like an object, leaving its size, one byte over the bound, as
    // the reason for refusal.
    big.front() = '{';
    big.back() = '}';
    write(paths.operationsSummaryJSON, big);
    try {
        (void)SurfaceStateLoader::readDocument(paths.operationsSummaryJSON);
        ADD_FAILURE() << "read past the bound";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EFBIG);
    }
    // Shrinking by one byte cuts off the closing brace, so it is put back. A document of exactly
    // the maximum size is still accepted.
    big.resize(SurfaceStateLoader::maximumFileBytes);
    big.back() = '}';
    write(paths.operationsSummaryJSON, big);
    EXPECT_EQ(SurfaceStateLoader::readDocument(paths.operationsSummaryJSON).size(),
              SurfaceStateLoader::maximumFileBytes);

    // A small document costs its own size, not the bound.
    write(paths.operationsSummaryJSON, std::string(200, ' ') + "{}");
    const std::string small = SurfaceStateLoader::readDocument(paths.operationsSummaryJSON);
    EXPECT_EQ(small.size(), 202u);
    // Capacity shows what was reserved: a buffer sized for the bound would still report 202 bytes
    // as its size.
    EXPECT_LT(small.capacity(), 4096u);
}

} // namespace
} // namespace tavrix::SurfaceStateLoaderTests
