// The page's messages to the browser host, read by their forms alone.
#include "ui/browserhost/BrowserHostMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Selvarine::UI;
using Selvarine::Assistant::ScriptType;

TEST(BrowserHostMessages, ARequestNamesItsPageAsAnUnsignedNumberAndSeenOnlyCountsAsAnInteger) {
    struct Case {
        const char* text;
        bool read;
        std::uint64_t page;
        std::int64_t seen;
    };
    const std::vector<Case> cases = {
        {R"({"page":3,"seen":7})", true, 3, 7},
        {R"({"page":3})", true, 3, 0},
        {R"({"page":3,"seen":"7"})", true, 3, 0},
        {R"({"page":3,"seen":-2})", true, 3, -2},
        {R"({"page":-3})", false, 0, 0},
        {R"({"page":3.5})", false, 0, 0},
        {R"({"page":"3"})", false, 0, 0},
        {R"({"seen":1})", false, 0, 0},
        {R"([{"page":3}])", false, 0, 0},
        {R"({"page":3)", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto request = read_page_request(c.text);
        ASSERT_EQ(request.has_value(), c.read);
        if (!c.read) continue;
        EXPECT_EQ(request->page, c.page);
        EXPECT_EQ(request->seen, c.seen);
        EXPECT_TRUE(request->body.is_object());
    }
}

TEST(BrowserHostMessages, ACommandHasANameAndExactlyFourTaggedArgumentsAndAnAsyncCallACallback) {
    const std::string empty = R"({"type":"empty"})";
    const std::string four = "[" + empty + "," + R"({"type":"i4","value":3})" + "," + empty + "," + empty + "]";
    const std::string name = R"({"type":"string","value":"do_check"})";
    struct Case {
        std::string text;
        bool command;
        bool async_call;
        bool queued;
    };
    const std::vector<Case> cases = {
        {R"({"command":)" + name + R"(,"args":)" + four + "}", true, false, true},
        {R"({"command":)" + name + R"(,"args":)" + four + R"(,"callback":{"type":"object","ref":4}})", true, true,
         true},
        {R"({"command":)" + name + R"(,"args":)" + four + R"(,"callback":)" + empty + R"(,"queued":false})", true, true,
         false},
        {R"({"command":)" + name + R"(,"args":)" + four + R"(,"callback":)" + empty + R"(,"queued":0})", true, false,
         false},
        {R"({"command":)" + name + R"(,"args":)" + four + R"(,"callback":{"type":"nothing"}})", true, false, false},
        {R"({"command":)" + name + R"(,"args":[)" + empty + "]}", false, false, false},
        {R"({"command":"do_check","args":)" + four + "}", false, false, false},
        {R"({"args":)" + four + "}", false, false, false},
        {R"({"command":)" + name + R"(,"args":[1,2,3,4]})", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json body = nlohmann::json::parse(c.text);
        const auto command = read_page_command(body);
        ASSERT_EQ(command.has_value(), c.command);
        if (command) {
            EXPECT_TRUE(command->command.is(ScriptType::string));
            EXPECT_TRUE(command->args[1].is(ScriptType::i4));
        }
        const auto call = read_page_async_call(body);
        ASSERT_EQ(call.has_value(), c.async_call);
        if (call) {
            EXPECT_EQ(call->queued, c.queued);
        }
    }
}

TEST(BrowserHostMessages, AnAnswerNamesItsCallAndPageAndSaysWhetherTheCallFailed) {
    EXPECT_FALSE(read_page_answer(R"({"seq":2})"));
    EXPECT_FALSE(read_page_answer(R"({"seq":"2","page":1})"));
    EXPECT_FALSE(read_page_answer(R"({"seq":2,"page":-1})"));
    const auto answer = read_page_answer(R"({"seq":-2,"page":1,"result":{"type":"boolean","value":true}})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->seq, -2);
    EXPECT_EQ(answer->page, 1u);

    struct Case {
        const char* text;
        bool failed;
        bool has_result;
        bool result_read;
    };
    const std::vector<Case> cases = {
        {R"({"result":{"type":"i4","value":1}})", false, true, true},
        {R"({"failed":false})", false, false, false},
        {R"({"failed":true,"result":{"type":"i4","value":1}})", true, true, true},
        {R"({"failed":"no"})", true, false, false},
        {R"({"result":7})", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PageCallOutcome outcome = read_page_call_outcome(nlohmann::json::parse(c.text));
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.has_result, c.has_result);
        EXPECT_EQ(outcome.result.has_value(), c.result_read);
    }
    EXPECT_EQ(read_chrome_id(nlohmann::json::parse(R"({"id":"quit"})")), std::optional<std::string>("quit"));
    EXPECT_FALSE(read_chrome_id(nlohmann::json::parse(R"({"id":3})")));
}

TEST(BrowserHostMessages, BoxAnswerNamesItsBoxAndAnIntegerButton) {
    struct Case {
        const char* text;
        bool read;
        std::int64_t box;
        int button;
    };
    const Case cases[] = {
        {R"({"page":1,"box":3,"answer":7})", true, 3, 7},
        {R"({"box":1,"answer":-1})", true, 1, -1},
        {R"({"box":0,"answer":6})", false, 0, 0},
        {R"({"box":-2,"answer":6})", false, 0, 0},
        {R"({"box":"3","answer":6})", false, 0, 0},
        {R"({"box":3,"answer":true})", false, 0, 0},
        {R"({"box":3,"answer":6.5})", false, 0, 0},
        {R"({"box":3,"answer":4294967302})", false, 0, 0},
        {R"({"box":3})", false, 0, 0},
        {R"([3,6])", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<PageBoxAnswer> answer = read_box_answer(nlohmann::json::parse(c.text));
        ASSERT_EQ(answer.has_value(), c.read);
        if (!answer) continue;
        EXPECT_EQ(answer->box, c.box);
        EXPECT_EQ(answer->button, c.button);
    }
}
