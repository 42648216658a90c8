/*
 * These tests drive a side-conversation adapter through its whole run: binding roles to side
 * conversations, claiming a role, finishing it and reconciling a finish, plus free commands and
 * the sessions query. Most run against an in-memory transport that records each argument list and
 * answers from a function the test can swap, so both what was sent and how a bad reply is handled
 * can be checked. Results come through callbacks, which the fixture's helpers turn into plain
 * return values by waiting. A role must be bound before it is claimed and claimed before it is
 * finished. The last tests swap in the local transport, which starts a script as a process.
 */
#include "app/store/StudioLocalSideConversationAdapter.hpp"
#include "fakes/FakeLocalMailbox.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <QTest>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>

// Named rather than anonymous: the test folder compiles in unity batches.
namespace tavrix::side_adapter_tests {

namespace fs = std::filesystem;
using Adapter = StudioLocalSideConversationAdapter;
using Failure = StudioSideConversationFailure;
using Sides = std::map<std::string, std::string>;

// A mailbox in memory: records every argument list and answers through `answer`.
struct Mailbox {
    // Guards the list of runs and the copying of the answer function, as a transport call need not
    // come from the thread that reads the records.
    std::mutex lock;
    std::vector<std::vector<std::string>> runs;
    // Tests replace this without taking the lock, so swap it only when the earlier adapter calls
    // have been awaited.
    std::function<nlohmann::json(const std::vector<std::string>&)> answer;

    StudioSideConversationAdapter::Transport transport() {
        // The closure keeps a bare pointer to this mailbox, so the mailbox must outlive any
        // adapter that was given the transport.
        return [this](const std::vector<std::string>& arguments) {
            std::function<nlohmann::json(const std::vector<std::string>&)> reply;
            {
                const std::lock_guard held(lock);
                // The run is recorded before the answer is called, so a run whose answer throws
                // still counts and can be read back with last().
                runs.push_back(arguments);
                reply = answer;
            }
            // The copied function is called after the lock is released, so a slow or throwing
            // answer never holds up count() or last(). An exception from it leaves the transport
            // as the failure of that run.
            return toBytes(reply(arguments).dump());
        };
    }
    std::size_t count() {
        const std::lock_guard held(lock);
        return runs.size();
    }
    std::vector<std::string> last() {
        const std::lock_guard held(lock);
        // Needs at least one recorded run, as back() on an empty vector is undefined. The result
        // is a copy, so it stays valid when later runs make the vector grow.
        return runs.back();
    }
};

// A packet that should pass the checks: the digest is computed from the very input it carries, and
// the owner is derived from the side, so "side-a" gives "owner-side-a", which later shows up as
// the actor of claims and finishes.
nlohmann::json packet(const std::string& main, const std::string& side, const std::string& input) {
    return {{"schema", "tavrix.side_dispatch.v1"},
            {"main_id", main},
            {"side_id", side},
            {"input", input},
            {"input_sha256", sha256Hex(input)},
            {"owner", "owner-" + side},
            {"authority_granted", false}};
}

// A packet for each requested side, and "recorded_local" for each request (a claim dispatching).
nlohmann::json goodAnswer(const std::vector<std::string>& arguments) {
    // The positions follow the argument list the adapter sends: command, "--main-id", main,
    // "--side-id", side. So index 2 is the main id and index 4 the side id.
    if (arguments[0] == "dispatch-packet") return packet(arguments[2], arguments[4], "input of " + arguments[4]);
    if (arguments[0] == "sessions") return {{"main_id", arguments[2]}};
    // What is left is "collaborate", "--request-json" and the request text, so the request is
    // parsed from index 2.
    const auto request = nlohmann::json::parse(arguments[2]);
    nlohmann::json result = {{"op", request["op"]}};
    // A claim's result replaces the echoed op entirely, while any other request gets its own op
    // back, which lets a test recognise the reply.
    if (request["op"] == "claim_execution") result = {{"state", "dispatching"}, {"side_id", request["side_id"]}};
    return {{"status", "recorded_local"}, {"authority_granted", false}, {"result", result}};
}

// An empty prompt is replaced by "Do " and the id, so role("a") carries "Do a" and the expected
// prompts can be written out in full.
NativeAgentWorkflowRole role(const std::string& id, std::string prompt = {}) {
    NativeAgentWorkflowRole made;
    made.id = id;
    made.prompt = prompt.empty() ? "Do " + id : std::move(prompt);
    return made;
}

// The default run id equals the one the fixture's adapter is made with, so a plan belongs to
// another run only where a test passes its own id.
NativeAgentWorkflowPlan plan(std::vector<NativeAgentWorkflowRole> roles, std::string runID = "run-1") {
    return {std::move(runID), "goal", std::move(roles), std::nullopt};
}

class SideAdapterTest : public test::SandboxTest {
  protected:
    void SetUp() override { mailbox.answer = goodAnswer; }

    std::shared_ptr<Adapter> adapter(Sides sides) {
        return Adapter::make("run-1", "main", std::move(sides), mailbox.transport());
    }

    template <class T>
    static T await(std::optional<T>& slot) {
        // qWaitFor keeps processing Qt events while it polls, so a callback delivered through the
        // event loop can arrive on this thread. After 20 seconds it gives up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return slot.has_value(); }, 20'000));
        // On a timeout this gives an empty value, which for an exception pointer looks like
        // success. The failed expectation above is what marks the test as failed then.
        return slot ? *slot : T{};
    }
    std::exception_ptr bind(Adapter& side, const NativeAgentWorkflowPlan& bound,
                            std::vector<NativeAgentWorkflowRole>* roles = nullptr) {
        // Two levels of emptiness: no value means the call has not ended, while a value holding a
        // null pointer means it ended without an error.
        std::optional<std::exception_ptr> ended;
        side.roles(bound, [&](std::vector<NativeAgentWorkflowRole> made, std::exception_ptr error) {
            // The roles are stored before the slot is filled, since the filled slot is what ends
            // the wait and the caller reads the roles right after.
            if (roles) *roles = std::move(made);
            ended = error;
        });
        return await(ended);
    }
    static std::exception_ptr claim(Adapter& side, const std::string& roleID, const std::string& scope = "scope-1") {
        std::optional<std::exception_ptr> ended;
        side.claim(roleID, scope, [&](std::exception_ptr error) { ended = error; });
        return await(ended);
    }
    static std::exception_ptr finish(Adapter& side, const std::string& roleID, const NativeStudioTaskCompletion& done) {
        std::optional<std::exception_ptr> ended;
        side.finish(roleID, done, [&](std::exception_ptr error) { ended = error; });
        return await(ended);
    }
    static std::exception_ptr reconcile(Adapter& side, const std::string& roleID) {
        std::optional<std::exception_ptr> ended;
        side.reconcile(roleID, [&](std::exception_ptr error) { ended = error; });
        return await(ended);
    }
    static std::pair<nlohmann::json, std::exception_ptr> command(Adapter& side, const nlohmann::json& request) {
        std::optional<std::pair<nlohmann::json, std::exception_ptr>> ended;
        side.command(request, [&](nlohmann::json result, std::exception_ptr error) { ended.emplace(result, error); });
        return await(ended);
    }
    static void expectCase(std::exception_ptr error, Failure expected) {
        // rethrow_exception must not be given a null pointer, so a missing error fails here and
        // leaves the helper before the rethrow.
        ASSERT_TRUE(error);
        test::expectThrowCase([&] { std::rethrow_exception(error); }, expected, std::nullopt);
    }
    // A bound and claimed role a.
    std::shared_ptr<Adapter> claimed() {
        // Leaves two runs in the mailbox, one packet and one claim, so tests that count runs
        // afterwards compare against a count taken after this call.
        auto side = adapter({{"a", "side-a"}});
        EXPECT_FALSE(bind(*side, plan({role("a")})));
        EXPECT_FALSE(claim(*side, "a"));
        return side;
    }
    // The text holds a slash on purpose of the digest checks: "done / ok" serialises differently
    // with and without escaped slashes, so a digest of the wrong form would not match.
    static NativeStudioTaskCompletion completion(std::string state) {
        return {"done / ok", "codex", std::move(state), "task-1", std::nullopt, std::nullopt, std::nullopt};
    }

    Mailbox mailbox;
};

// Every refusal of the plan or the side map comes before any script run.
TEST_F(SideAdapterTest, BindingRefusals) {
    auto reviewed = plan({role("a")});
    // An empty reviewed intake is enough: its presence alone makes the plan refused, though run,
    // roles and sides all fit.
    reviewed.reviewedIntake.emplace();
    const struct {
        const char* name;
        NativeAgentWorkflowPlan plan;
        Sides sides;
    } cases[] = {
        {"another run", plan({role("a")}, "run-2"), {{"a", "s"}}},
        {"reviewed intake", reviewed, {{"a", "s"}}},
        {"role without side", plan({role("a"), role("b")}), {{"a", "s"}}},
        {"side for no role", plan({role("a")}), {{"a", "s"}, {"b", "t"}}},
        {"two roles on one side", plan({role("a"), role("b")}), {{"a", "s"}, {"b", "s"}}},
        {"no sides", plan({}), {}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto side = adapter(entry.sides);
        expectCase(bind(*side, entry.plan), Failure::invalidBinding);
        // A refused plan must not leave a partial binding behind, even where one of its roles had
        // a fitting side.
        EXPECT_TRUE(side->bindings().empty());
    }
    EXPECT_EQ(mailbox.count(), 0U);
}

// One packet run per role in plan order; each prompt gains the side's input as reference text.
TEST_F(SideAdapterTest, BindsEachRoleInPlanOrder) {
    auto side = adapter({{"a", "side-a"}, {"b", "side-b"}});
    std::vector<NativeAgentWorkflowRole> roles;
    // The plan lists b before a while the side map sorts a before b, so the recorded runs show
    // which of the two orders is followed.
    ASSERT_FALSE(bind(*side, plan({role("b"), role("a")}), &roles));
    EXPECT_EQ(mailbox.runs,
              (std::vector<std::vector<std::string>>{{"dispatch-packet", "--main-id", "main", "--side-id", "side-b"},
                                                     {"dispatch-packet", "--main-id", "main", "--side-id", "side-a"}}));
    ASSERT_EQ(roles.size(), 2U);
    EXPECT_EQ(roles[0].id, "b");
    EXPECT_EQ(roles[0].prompt, "Do b\n\nSide conversation reference (not permission):\ninput of side-b");
    EXPECT_EQ(roles[1].prompt, "Do a\n\nSide conversation reference (not permission):\ninput of side-a");
    EXPECT_EQ(side->bindings().at("a"),
              (StudioSideConversationMailbox::Binding{"side-a", "owner-side-a", sha256Hex("input of side-a")}));
    EXPECT_EQ(side->roleSides(), (Sides{{"a", "side-a"}, {"b", "side-b"}}));
}

// A packet that grants authority, is not checked, or belongs elsewhere is refused.
TEST_F(SideAdapterTest, PacketRefusals) {
    const std::function<void(nlohmann::json&)> changes[] = {
        [](auto& p) { p["authority_granted"] = true; },
        [](auto& p) { p.erase("authority_granted"); },
        [](auto& p) { p["authority_granted"] = "false"; },
        [](auto& p) {
            // The upper-case digest names the same hash, yet it is refused: the comparison is on
            // the exact text. The cast to unsigned char is needed because toupper is undefined for
            // negative char values.
            auto digest = p["input_sha256"].template get<std::string>();
            for (auto& c : digest)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            p["input_sha256"] = digest;
        },
        [](auto& p) { p["input_sha256"] = sha256Hex("other"); },
        [](auto& p) { p["schema"] = "tavrix.side_dispatch.v2"; },
        [](auto& p) { p["main_id"] = "other"; },
        [](auto& p) { p["side_id"] = "other"; },
        [](auto& p) { p.erase("owner"); },
    };
    int index = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(index++);
        // The answer refers to the loop's current change, which is fine because bind waits for its
        // end before the loop moves on.
        mailbox.answer = [&change](const std::vector<std::string>& arguments) {
            auto made = goodAnswer(arguments);
            change(made);
            return made;
        };
        auto side = adapter({{"a", "side-a"}});
        expectCase(bind(*side, plan({role("a")})), Failure::invalidBinding);
        EXPECT_TRUE(side->bindings().empty());
    }
    // A reply that is JSON but no object is refused too.
    mailbox.answer = [](const std::vector<std::string>&) { return nlohmann::json("x"); };
    auto side = adapter({{"a", "side-a"}});
    expectCase(bind(*side, plan({role("a")})), Failure::invalidBinding);
}

// The augmented prompt may reach 16,384 UTF-8 bytes, not one more.
TEST_F(SideAdapterTest, PromptLimit) {
    const std::string header = "\n\nSide conversation reference (not permission):\n";
    // Two Hangul syllables take 6 bytes in UTF-8, which tells a byte limit from a character limit:
    // the 16,385-byte prompt has only 16,381 characters and would pass if characters were counted.
    const std::string prompt = "역할";
    for (const std::size_t total : {std::size_t{16'384}, std::size_t{16'385}}) {
        // With a 6-byte prompt and a 48-byte header, the input is 16,330 bytes for the allowed
        // total and 16,331 for the refused one.
        const std::string input(total - prompt.size() - header.size(), 'x');
        mailbox.answer = [&input](const std::vector<std::string>& arguments) {
            return packet(arguments[2], arguments[4], input);
        };
        auto side = adapter({{"a", "side-a"}});
        std::vector<NativeAgentWorkflowRole> roles;
        const auto error = bind(*side, plan({role("a", prompt)}), &roles);
        if (total == 16'384) {
            ASSERT_FALSE(error);
            EXPECT_EQ(roles[0].prompt.size(), total);
        } else {
            expectCase(error, Failure::invalidBinding);
        }
    }
}

// A failure at the second of three roles leaves the earlier bindings exactly as they were.
TEST_F(SideAdapterTest, FailedBindingKeepsTheBindings) {
    auto side = adapter({{"a", "side-a"}, {"b", "side-b"}, {"c", "side-c"}});
    const auto three = plan({role("a"), role("b"), role("c")});
    ASSERT_FALSE(bind(*side, three));
    const auto before = side->bindings();
    mailbox.answer = [](const std::vector<std::string>& arguments) {
        auto made = goodAnswer(arguments);
        // Side a's second packet is valid but different, with a digest that matches the new input.
        // If bindings were stored one by one, a's digest would have changed by the time b is
        // refused, and the comparison with the earlier bindings would show it.
        if (arguments[4] == "side-a") made["input"] = "changed";
        if (arguments[4] == "side-a") made["input_sha256"] = sha256Hex("changed");
        if (arguments[4] == "side-b") made["authority_granted"] = true;
        return made;
    };
    expectCase(bind(*side, three), Failure::invalidBinding);
    EXPECT_EQ(side->bindings(), before);
    EXPECT_EQ(mailbox.count(), 5U); // a, b, c; then a, b
}

// A claim sends the bound values under sorted keys with a fresh request id per attempt; a refused
// claim leaves the role busy, and an unbound role is busy too; neither runs the script.
TEST_F(SideAdapterTest, Claim) {
    auto side = adapter({{"a", "side-a"}, {"b", "side-b"}});
    ASSERT_FALSE(bind(*side, plan({role("a"), role("b")})));
    ASSERT_FALSE(claim(*side, "a", "digest/1"));
    const auto sent = mailbox.last();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0], "collaborate");
    EXPECT_EQ(sent[1], "--request-json");
    const auto request = nlohmann::json::parse(sent[2]);
    const auto id = request["request_id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("dispatch-[0-9a-f]{64}"))) << id;
    // The text is compared whole, so key order and spacing count as well as the values. The scope
    // "digest/1" does not appear in it.
    EXPECT_EQ(sent[2], R"({"actor":"owner-side-a","input_sha256":")" + sha256Hex("input of side-a") +
                           R"(","main_id":"main","op":"claim_execution","request_id":")" + id +
                           R"(","role_id":"a","run_id":"run-1","side_id":"side-a"})");
    EXPECT_EQ(side->claims().at("a"), id);

    // The same role and scope on another adapter is another attempt with another id.
    auto again = adapter({{"a", "side-a"}});
    ASSERT_FALSE(bind(*again, plan({role("a")})));
    ASSERT_FALSE(claim(*again, "a", "digest/1"));
    EXPECT_NE(again->claims().at("a"), id);

    expectCase(claim(*side, "a"), Failure::busy);
    mailbox.answer = [](const std::vector<std::string>& arguments) {
        auto made = goodAnswer(arguments);
        // The rest of the reply stays good, so the state alone decides: anything but an accepted
        // state such as "dispatching" must not count as a claim.
        made["result"]["state"] = "queued";
        return made;
    };
    expectCase(claim(*side, "b"), Failure::incompleteReceipt);
    EXPECT_FALSE(side->claims().contains("b"));
    const auto runs = mailbox.count();
    expectCase(claim(*side, "b"), Failure::busy);
    expectCase(claim(*side, "z"), Failure::busy);
    EXPECT_EQ(mailbox.count(), runs);
    // Role b stays in the set though its claim failed, while z, which was never bound, is refused
    // as busy without being added.
    EXPECT_EQ(side->busy(), (std::set<std::string>{"a", "b"}));
}

// A finish's request id follows from the claim id alone: a re-send and a reconcile repeat it.
TEST_F(SideAdapterTest, FinishAndReconcile) {
    auto side = claimed();
    // Claimed but never finished, the role has no completion to send again, so there is nothing to
    // reconcile.
    expectCase(reconcile(*side, "a"), Failure::incompleteReceipt);
    const auto before = mailbox.count();
    ASSERT_FALSE(finish(*side, "a", completion("")));
    const auto first = mailbox.last();
    const auto request = nlohmann::json::parse(first[2]);
    const auto claimID = side->claims().at("a");
    EXPECT_EQ(request["request_id"], "finish-" + sha256Hex(claimID));
    EXPECT_EQ(request["dispatch_id"], claimID);
    // An empty state is sent as "unconfirmed", yet the receipt digest below is taken over the
    // completion as given, with its state still empty.
    EXPECT_EQ(request["state"], "unconfirmed");
    EXPECT_EQ(request["response"], "done / ok");
    EXPECT_EQ(request["actor"], "owner-side-a");
    EXPECT_EQ(request["receipt_sha256"],
              sha256Hex(std::string(R"({"state":"","task_id":"task-1","text":"done / ok"})")));
    ASSERT_FALSE(finish(*side, "a", completion("")));
    ASSERT_FALSE(reconcile(*side, "a"));
    // Three runs: the finish, the same finish again, and the reconcile. Each really reaches the
    // mailbox, and the fixed request id is what marks them as one request.
    EXPECT_EQ(mailbox.count(), before + 3);
    EXPECT_EQ(mailbox.last(), first);

    // Another completion for the same role is refused before anything runs.
    expectCase(finish(*side, "a", completion("succeeded")), Failure::incompleteReceipt);
    EXPECT_EQ(mailbox.count(), before + 3);
    // An unclaimed role has nothing to finish.
    expectCase(finish(*side, "b", completion("")), Failure::invalidBinding);

    // "cancelled" goes as it is; a broker receipt is digested in its own form with "\/".
    auto other = claimed();
    auto done = completion("cancelled");
    done.receipt.emplace();
    // The slash in the task id makes the escaped and plain forms differ. The last check of this
    // test confirms that, as without it the digest comparison could not tell which form was used.
    done.receipt->taskID = "task/1";
    ASSERT_FALSE(finish(*other, "a", done));
    const auto sent = nlohmann::json::parse(mailbox.last()[2]);
    EXPECT_EQ(sent["state"], "cancelled");
    EXPECT_EQ(sent["receipt_sha256"],
              sha256Hex(PlatformJSON::compactSorted(done.receipt->toJSON(), PlatformJSON::Slash::escaped)));
    EXPECT_NE(PlatformJSON::compactSorted(done.receipt->toJSON(), PlatformJSON::Slash::escaped).find("task\\/1"),
              std::string::npos);
}

// A failed send keeps the completion, so a reconcile re-sends the same request.
TEST_F(SideAdapterTest, FailedFinishIsReconciled) {
    auto side = claimed();
    // The return type must be written out, because a lambda that only throws is deduced to return
    // void and would not fit the answer's type.
    mailbox.answer = [](const std::vector<std::string>&) -> nlohmann::json {
        throw Error<NativeOwnedPythonRuntime::Failure>(NativeOwnedPythonRuntime::Failure::validatorExit);
    };
    const auto error = finish(*side, "a", completion("succeeded"));
    ASSERT_TRUE(error);
    // The transport's own error reaches the callback with its type and case intact, not turned
    // into one of the adapter's failures.
    test::expectThrowCase([&] { std::rethrow_exception(error); }, NativeOwnedPythonRuntime::Failure::validatorExit,
                          std::nullopt);
    const auto failed = mailbox.last();
    mailbox.answer = goodAnswer;
    ASSERT_FALSE(reconcile(*side, "a"));
    EXPECT_EQ(mailbox.last(), failed);
}

// Requests: over 32,768 bytes never runs; a reply that is not "recorded_local", or grants, or has
// no result object is an incomplete receipt.
TEST_F(SideAdapterTest, Command) {
    auto side = adapter({});
    const auto sized = [](std::size_t bytes) {
        nlohmann::json request = {{"op", "send"}, {"text", ""}};
        // The request with an empty text takes 23 bytes, so 32,768 bytes need 32,745 letters. Each
        // x is one byte and needs no escape, so the total is exact.
        request["text"] = std::string(bytes - PlatformJSON::compactSorted(request).size(), 'x');
        return request;
    };
    expectCase(command(*side, sized(32'769)).second, Failure::invalidBinding);
    EXPECT_EQ(mailbox.count(), 0U);
    auto [result, error] = command(*side, sized(32'768));
    ASSERT_FALSE(error);
    // The caller gets the inner result object, not the reply around it. No role was bound here, so
    // a command does not depend on a binding.
    EXPECT_EQ(result, (nlohmann::json{{"op", "send"}}));
    EXPECT_EQ(mailbox.count(), 1U);

    const std::function<void(nlohmann::json&)> changes[] = {
        [](auto& r) { r["status"] = "recorded"; },
        [](auto& r) { r["authority_granted"] = true; },
        [](auto& r) { r.erase("authority_granted"); },
        [](auto& r) { r["result"] = nlohmann::json::array(); },
    };
    for (const auto& change : changes) {
        mailbox.answer = [&change](const std::vector<std::string>& arguments) {
            auto made = goodAnswer(arguments);
            change(made);
            return made;
        };
        expectCase(command(*side, {{"op", "send"}}).second, Failure::incompleteReceipt);
    }
}

// The sessions query gives the object whole and refuses anything else.
TEST_F(SideAdapterTest, Snapshot) {
    auto side = adapter({});
    std::optional<std::pair<nlohmann::json, std::exception_ptr>> ended;
    side->snapshot([&](nlohmann::json value, std::exception_ptr error) { ended.emplace(value, error); });
    const auto [sessions, failed] = await(ended);
    ASSERT_FALSE(failed);
    EXPECT_EQ(sessions, (nlohmann::json{{"main_id", "main"}}));
    EXPECT_EQ(mailbox.last(), (std::vector<std::string>{"sessions", "--main-id", "main"}));

    mailbox.answer = [](const std::vector<std::string>&) { return nlohmann::json::array(); };
    // Without the reset the slot would still hold the first answer, and the next wait would end at
    // once with it.
    ended.reset();
    side->snapshot([&](nlohmann::json value, std::exception_ptr error) { ended.emplace(value, error); });
    expectCase(await(ended).second, Failure::invalidBinding);
}

// The local transport refuses unsafe paths and an empty project id.
TEST_F(SideAdapterTest, LocalTransportRefusals) {
    test::FakeLocalMailbox fake(sandbox.work());
    const auto ledger = fake.ledger();
    fs::create_directories(sandbox.work() / "real");
    // The links are made under the canonical folder, so a link in the sandbox's own path cannot be
    // the reason for a refusal.
    fs::create_symlink(sandbox.work() / "real", fs::canonical(sandbox.work()) / "linked");
    fs::create_symlink(fake.root(), fs::canonical(sandbox.work()) / "project-link");
    test::writeFile(fs::canonical(sandbox.work()) / "bare" / "x", "");
    const struct {
        const char* name;
        fs::path root;
        fs::path ledger;
        std::string project;
    } cases[] = {
        {"relative ledger", fake.root(), "ledger/mailbox.json", "p"},
        {"dot-dot", fake.root(), ledger.parent_path() / ".." / "ledger" / "mailbox.json", "p"},
        {"link in the ledger", fake.root(), fs::canonical(sandbox.work()) / "linked" / "mailbox.json", "p"},
        {"link as the root", fs::canonical(sandbox.work()) / "project-link", ledger, "p"},
        {"no script", fs::canonical(sandbox.work()) / "bare", ledger, "p"},
        {"empty project", fake.root(), ledger, ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The refusal comes from making the transport, before there is anything to call, which is
        // why no adapter is needed here.
        test::expectThrowCase([&] { (void)Adapter::localTransport(entry.root, entry.ledger, entry.project); },
                              Failure::invalidBinding, std::nullopt);
    }
    // A link as the script itself.
    fs::rename(fake.script(), fake.root() / "scripts" / "real.py");
    // The link leads to the script that was just moved, so the script can still be reached and the
    // link itself is what gets refused.
    fs::create_symlink(fake.root() / "scripts" / "real.py", fake.script());
    test::expectThrowCase([&] { (void)Adapter::localTransport(fake.root(), ledger, "p"); }, Failure::invalidBinding,
                          std::nullopt);
    EXPECT_TRUE(fake.runs().empty());
}

// The transport runs the owned interpreter with the script, the ledger and the project first and
// an environment of the ledger's folder only.
TEST_F(SideAdapterTest, LocalTransportRuns) {
    test::FakeLocalMailbox fake(sandbox.work());
    const auto transport = Adapter::localTransport(fake.root(), fake.ledger(), "project-1");
    // Called directly, the transport returns its bytes to the caller, so no waiting is needed
    // here.
    const auto reply = nlohmann::json::parse(toString(transport({"sessions", "--main-id", "m/1"})));
    EXPECT_EQ(reply["main_id"], "m/1");
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1U);
    // For Python, -I ignores its environment variables and the user's own packages, and -B keeps
    // it from writing bytecode files. Both must come before the script's path, or they would be
    // passed to the script instead.
    EXPECT_EQ(runs[0].arguments,
              (std::vector<std::string>{"-I", "-B", fake.script().native(), "--ledger", fake.ledger().native(),
                                        "--project-id", "project-1", "sessions", "--main-id", "m/1"}));
    std::map<std::string, std::string> environment;
    // Each line is split at its first equals sign, so a value that contains one stays whole:
    // "A=b=c" gives A and "b=c".
    for (const auto& line : runs[0].environment)
        environment[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    const auto folder = fake.ledger().parent_path().native();
    EXPECT_EQ(environment["HOME"], folder);
    EXPECT_EQ(environment["TMPDIR"], folder);
    EXPECT_EQ(environment["LANG"], "C");
    // Nothing of this process's environment passes: only the process driver's own fixed
    // variables and the PWD of the shell that stands in for the interpreter come beside them.
    const std::set<std::string> allowed{"HOME", "TMPDIR", "LANG", "PATH", "CI", "GEMINI_CLI_TRUST_WORKSPACE", "PWD"};
    // This checks one direction only: a listed variable may be absent, but a variable outside the
    // list fails the test.
    for (const auto& entry : environment)
        EXPECT_TRUE(allowed.contains(entry.first)) << entry.first;
}

// Bound through the real script: claim, finish and a query reach the ledger.
TEST_F(SideAdapterTest, ThroughTheScript) {
    test::FakeLocalMailbox fake(sandbox.work());
    auto side = Adapter::make("run-1", "main", {{"a", "side-a"}},
                              Adapter::localTransport(fake.root(), fake.ledger(), "project-1"));
    std::vector<NativeAgentWorkflowRole> roles;
    ASSERT_FALSE(bind(*side, plan({role("a")}), &roles));
    EXPECT_EQ(roles[0].prompt, "Do a\n\nSide conversation reference (not permission):\ninput of side-a");
    ASSERT_FALSE(claim(*side, "a"));
    ASSERT_FALSE(finish(*side, "a", completion("succeeded")));
    // Only the two collaborate requests appear among the ops. The packet query that bound the role
    // is not one of them.
    EXPECT_EQ(fake.ops(), (std::vector<std::string>{"claim_execution", "finish_execution"}));
}

} // namespace tavrix::side_adapter_tests
