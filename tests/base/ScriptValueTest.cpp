#include "base/ScriptValueJson.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

TEST(ScriptValue, EveryKindSurvivesTheBridgeJson) {
    const ScriptValue values[] = {
        ScriptValue(),
        ScriptValue::from_string(u"澄岚 bank \U0001F600"),
        ScriptValue::from_string(u""),
        ScriptValue::from_i4(-2147483647 - 1),
        ScriptValue::from_i4(2147483647),
        ScriptValue::from_bool(true),
        ScriptValue::from_bool(false),
        ScriptValue::from_bool_bits(2),
        ScriptValue::from_ui4(4294967295u),
        ScriptValue::from_int(-5),
        ScriptValue::from_other(5, 1.5),
    };
    for (const auto& value : values) {
        const auto json = script_value_to_json(value);
        const auto back = script_value_from_json(json);
        ASSERT_TRUE(back.has_value()) << json.dump();
        EXPECT_EQ(*back, value) << json.dump();
    }
}

TEST(ScriptValue, ObjectReferencesKeepTheirNumber) {
    const auto json = nlohmann::json::parse(R"({"type":"object","ref":17})");
    const auto value = script_value_from_json(json);
    ASSERT_TRUE(value && value->is(ScriptType::object));
    auto ref = std::dynamic_pointer_cast<PageObjectRef>(value->object());
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->id(), 17);
    EXPECT_EQ(script_value_to_json(*value), json);
}

TEST(ScriptValue, MalformedOrOutOfRangeJsonIsRefused) {
    const char* cases[] = {
        R"("text")",
        R"({"value":1})",
        R"({"type":"double","value":1})",
        R"({"type":"i4","value":2147483648})",
        R"({"type":"i4","value":1.5})",
        R"({"type":"i4"})",
        R"({"type":"ui4","value":-1})",
        R"({"type":"ui4","value":4294967296})",
        R"({"type":"string","value":5})",
        R"({"type":"boolean","value":1})",
        R"({"type":"boolean","value":true,"bits":70000})",
        R"({"type":"object","ref":"x"})",
        R"({"type":"other","tag":70000})",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(script_value_from_json(nlohmann::json::parse(text)).has_value()) << text;
    }
}

TEST(ScriptValue, KindsAreNeverEqualAcrossTypes) {
    EXPECT_NE(ScriptValue::from_i4(1), ScriptValue::from_ui4(1));
    EXPECT_NE(ScriptValue::from_i4(1), ScriptValue::from_int(1));
    EXPECT_NE(ScriptValue::from_i4(-1), ScriptValue::from_bool(true));
    EXPECT_NE(ScriptValue::from_string(u""), ScriptValue());
    EXPECT_EQ(ScriptValue::from_bool(true).bool_bits(), -1);
}
