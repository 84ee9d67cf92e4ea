// "is_key_connect", the certificate push and "Get_SM_info" over a recording
// page and fake key access.
#include "usbkey/KeyPresence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace Selvarine::Assistant;

namespace {

// A string argument as "string <text>", anything else as describe() shows it.
std::string show(const ScriptValue& value) {
    // The "string" prefix keeps text and numbers apart in a recorded line: the text "1" shows as
    // "string 1" and cannot pass for the integer in "ui4 1".
    return value.is(ScriptType::string) ? "string " + utf16_to_utf8(value.text()) : describe(value);
}

// Stands in for the page and writes page functions and message boxes into one list, so a test can
// compare their order as well as their content. The remaining overrides do nothing or give a
// neutral answer.
class RecordingPage : public CommandContext {
public:
    std::uint16_t ui_language() override { return 0x0409; }
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        std::string line = utf16_to_utf8(name);
        // The arguments are walked from the back, so a recorded line shows the reverse of the
        // vector. A line reading index, field, value, such as "[ui4 3] [string selected] [string
        // 1]", comes from the vector {value, field, index}.
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) line += " [" + show(*it) + "]";
        calls.push_back(line);
        // Functions other than "getKeyInfo" get an empty value, so the code under test sees an
        // answer from the page just where it asks for the provider name.
        return name == u"getKeyInfo" ? csp_answer : ScriptValue();
    }
    int show_box(const HostText& text, const HostText& heading, BoxKind kind, BoxOwner owner) override {
        // The kind is recorded as its number and the owner as text, so a test that expects "kind 5
        // no owner" pins both along with the wording.
        calls.push_back("box " + utf16_to_utf8(heading.text) + " | " + utf16_to_utf8(text.text) + " kind " +
                        std::to_string(static_cast<int>(kind)) + (owner == BoxOwner::none ? " no owner" : " page"));
        return 0;
    }
    void delay(int) override {}
    std::vector<std::u16string> command_line_arguments() override { return {}; }
    void minimise_window() override {}
    // There is no store to return a reference to, so a test that reached the settings would end
    // the program instead of carrying on with made-up values.
    SettingsStore& settings() override { std::abort(); }
    void write_log(const std::string&) override {}
    std::u16string config_value(const std::u16string&) override { return {}; }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override { return YesNo::no; }
    void* owner_window() override { return nullptr; }
    void quit() override {}
    void restart() override {}

    // The answer to "getKeyInfo". A test that needs another provider name, or a value that is no
    // string, sets it before the call.
    ScriptValue csp_answer = ScriptValue::from_string(u"EnterSafe Interpass3000 CSP for CLBank V1.0");
    std::vector<std::string> calls;
};

// Presence queries and certificate reads are logged apart, so a test can show that one took place
// without the other.
class FakeKeys : public KeyAccess {
public:
    bool is_usb_device_connected(usb_device_id id) override {
        // Logged before the lookup, so a query for an absent key counts too.
        asked.push_back(id);
        return attached.count(id) != 0;
    }
    std::u16string read_key_certificate(const std::u16string& csp_name) override {
        // Logged even when the certificate is empty. A read that yields nothing therefore still
        // differs from no read at all.
        read_from.push_back(csp_name);
        return certificate;
    }
    std::set<usb_device_id> attached;
    std::u16string certificate;
    std::vector<usb_device_id> asked;
    std::vector<std::u16string> read_from;
};

ScriptValue S(const std::u16string& text) { return ScriptValue::from_string(text); }

}  // namespace

// The id has 32 bits. Parsing skips leading blanks, takes an optional sign and "0x", and stops at
// the first character that is no hex digit; text without a digit gives 0.
TEST(KeyPresence, KeyIdIsReadAsStrtoulWithBase16) {
    struct Case {
        std::u16string text;
        usb_device_id id;
    };
    // Overflow and the minus sign interact. "0x1096E0713" needs 33 bits and saturates to
    // 0xFFFFFFFF. "-FFFFFFFF" fits, so it is negated modulo 2^32 and gives 1, while "-100000000"
    // overflows first and stays at 0xFFFFFFFF without being negated.
    const Case cases[] = {
        {u"0x096E0713", 0x096E0713},
        {u"096E0713", 0x096E0713},
        {u"0X096e0713", 0x096E0713},
        {u"0x096E0713 x", 0x096E0713},
        {u"", 0},
        {u"0x1096E0713", 0xFFFFFFFF},
        {u"FFFFFFFFF", 0xFFFFFFFF},
        {u"  \t0xD4490004", 0xD4490004},
        {u"+10", 0x10},
        {u"-1", 0xFFFFFFFF},
        {u"-0x10", 0xFFFFFFF0},
        {u"0x", 0},
        {u"0xg", 0},
        {u"x10", 0},
        {u"00000000096E0713", 0x096E0713},
        {u"0x096E\u0663", 0x096E},
        {u"- 1", 0},
        {u"-100000000", 0xFFFFFFFF},
        {u"-FFFFFFFF", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_key_id(c.text), c.id) << utf16_to_utf8(c.text);
}

TEST(KeyPresence, AttachedKeyPushesItsStateAndCertificateInOrder) {
    RecordingPage page;
    FakeKeys keys;
    keys.attached = {0x096E0713};
    // Three semicolons make four pieces. The commas and blanks inside a name belong to its piece.
    keys.certificate = u"0a1b;CN=CA, C=CN;CN=Zhang San, C=CN;2021/03/09 to 2026/03/09";
    const ScriptValue result = is_key_connect(page, keys, {S(u"0x096E0713"), ScriptValue::from_i4(3)});
    EXPECT_EQ(result, ScriptValue::from_bool(true));
    // The selected flag goes out before the provider name is asked for, and the update call comes
    // last, once the four fields are in place. The index was passed as an i4 and reaches the page
    // as a ui4.
    const std::vector<std::string> expected = {
        "setKeyInfo [ui4 3] [string selected] [string 1]",
        "getKeyInfo [ui4 3] [string cspname]",
        "setKeyInfo [ui4 3] [string sn] [string 0a1b]",
        "setKeyInfo [ui4 3] [string issuer] [string CN=CA, C=CN]",
        "setKeyInfo [ui4 3] [string subject] [string CN=Zhang San, C=CN]",
        "setKeyInfo [ui4 3] [string date] [string 2021/03/09 to 2026/03/09]",
        "is_can_Open_update",
    };
    EXPECT_EQ(page.calls, expected);
    // The provider name from the page must reach the reader unchanged, and just once.
    EXPECT_EQ(keys.read_from, std::vector<std::u16string>{u"EnterSafe Interpass3000 CSP for CLBank V1.0"});
}

TEST(KeyPresence, AbsentKeyOnlyClearsSelected) {
    RecordingPage page;
    FakeKeys keys;
    // A different key is attached, so the answer depends on the id asked for and not on whether
    // something is plugged in.
    keys.attached = {0xD4490004};
    EXPECT_EQ(is_key_connect(page, keys, {S(u"0x096E0713"), ScriptValue::from_i4(0)}), ScriptValue::from_bool(false));
    // The whole list is compared: the page is not asked for a provider name and its certificate
    // fields are not touched.
    EXPECT_EQ(page.calls, std::vector<std::string>{"setKeyInfo [ui4 0] [string selected] [string 0]"});
    EXPECT_EQ(keys.asked, std::vector<usb_device_id>{0x096E0713});
    EXPECT_TRUE(keys.read_from.empty());
}

// The index is converted, not checked: -1 wraps to 2^32 - 1 = 4294967295, and an empty value
// counts as 0.
TEST(KeyPresence, IndexIsTakenAsUnsigned32BitsWhateverItsType) {
    struct Case {
        ScriptValue index;
        const char* shown;
    };
    const Case cases[] = {
        {ScriptValue::from_i4(-1), "ui4 4294967295"},
        {ScriptValue::from_ui4(7), "ui4 7"},
        {ScriptValue::from_int(2), "ui4 2"},
        {ScriptValue(), "ui4 0"},
    };
    for (const auto& c : cases) {
        RecordingPage page;
        // Nothing is attached, so the call ends after the selected flag and leaves a single line
        // that shows the converted index.
        FakeKeys keys;
        (void)is_key_connect(page, keys, {S(u"0"), c.index});
        // An assertion that ends the test, because the next line reads the first entry.
        ASSERT_EQ(page.calls.size(), 1u);
        EXPECT_EQ(page.calls[0], std::string("setKeyInfo [") + c.shown + "] [string selected] [string 0]");
    }
}

TEST(KeyPresence, KeyIdThatIsNoStringDoesNothing) {
    for (const ScriptValue& keyid : {ScriptValue::from_i4(0x096E0713), ScriptValue(), ScriptValue::from_bool(true)}) {
        RecordingPage page;
        FakeKeys keys;
        // The integer in the first case equals an attached id, so converting it instead of
        // refusing it would find the key and show up here.
        keys.attached = {0x096E0713, 0xFFFF};
        // The result is an empty value, which is distinct from the false given for an absent key.
        EXPECT_EQ(is_key_connect(page, keys, {keyid, ScriptValue::from_i4(0)}), ScriptValue()) << describe(keyid);
        EXPECT_TRUE(page.calls.empty());
        EXPECT_TRUE(keys.asked.empty());
    }
}

TEST(KeyPresence, CertificatePushByTheProviderNameThePageGives) {
    struct Case {
        const char* name;
        ScriptValue csp_answer;
        std::u16string certificate;
        bool read;         // the reader was asked
        bool four_fields;  // the pieces were pushed and the update offered
    };
    const std::u16string whole = u"00ff;CN=a;CN=b;2021/03/09 to 2026/03/09";
    // The quoted name is cut inside its quotes: 00ff, CN="a, b", CN=b and the date make five
    // pieces, and anything but four counts as no certificate. A provider name may have 1 to 255
    // characters; outside that range the reader is not asked.
    const Case cases[] = {
        {"a provider name and a whole text", S(u"Haitai HaiKey 3000 CSP For CLBank"), whole, true, true},
        {"no certificate", S(u"Haitai HaiKey 3000 CSP For CLBank"), u"", true, false},
        {"a quoted name with a semicolon gives five pieces", S(u"Haitai HaiKey 3000 CSP For CLBank"),
         u"00ff;CN=\"a;b\";CN=b;2021/03/09 to 2026/03/09", true, false},
        {"three pieces", S(u"Haitai HaiKey 3000 CSP For CLBank"), u"00ff;CN=a;CN=b", true, false},
        {"getKeyInfo answers no string", ScriptValue(), whole, false, false},
        {"getKeyInfo answers an integer", ScriptValue::from_i4(5), whole, false, false},
        {"an empty provider name", S(u""), whole, false, false},
        {"a provider name of 255 characters", S(std::u16string(255, u'p')), whole, true, true},
        {"a provider name of 256 characters", S(std::u16string(256, u'p')), whole, false, false},
    };
    for (const auto& c : cases) {
        RecordingPage page;
        page.csp_answer = c.csp_answer;
        FakeKeys keys;
        keys.attached = {0xD4490004};
        keys.certificate = c.certificate;
        // True in each case, because the result tells whether the key is attached and not whether
        // its certificate could be pushed.
        EXPECT_EQ(is_key_connect(page, keys, {S(u"0xD4490004"), ScriptValue::from_i4(1)}),
                  ScriptValue::from_bool(true));
        EXPECT_EQ(keys.read_from.size(), c.read ? 1u : 0u) << c.name;
        // Six calls are the selected flag, the provider query and four fields; the update call
        // makes seven. The test must stop on a wrong count, since the lines below index into the
        // list.
        ASSERT_EQ(page.calls.size(), c.four_fields ? 7u : 6u) << c.name;
        const std::vector<std::u16string> pieces = split_certificate_text(c.certificate);
        const char* const fields[] = {"sn", "issuer", "subject", "date"};
        for (int i = 0; i < 4; ++i) {
            // Without a usable certificate the fields are still sent, as empty strings, so the
            // page does not keep earlier values. The pieces are read just when there are four, as
            // an empty text yields a single piece.
            const std::string value = c.four_fields ? utf16_to_utf8(pieces[i]) : "";
            // Entries 0 and 1 are the selected flag and the provider query, so the fields start at
            // 2.
            EXPECT_EQ(page.calls[2 + i],
                      std::string("setKeyInfo [ui4 1] [string ") + fields[i] + "] [string " + value + "]")
                << c.name;
        }
        if (c.four_fields) {
            EXPECT_EQ(page.calls[6], "is_can_Open_update") << c.name;
        }
    }
}

TEST(KeyPresence, SplitAtEverySemicolon) {
    // An empty text gives one empty piece, not an empty list.
    EXPECT_EQ(split_certificate_text(u""), std::vector<std::u16string>{u""});
    // Four semicolons give five pieces: the empty ones in the middle and at the end are kept, so
    // the count of pieces is the count of semicolons plus one.
    EXPECT_EQ(split_certificate_text(u"a;b;;c;"), (std::vector<std::u16string>{u"a", u"b", u"", u"c", u""}));
}

TEST(KeyPresence, GetSmInfoAnswersTheTextWithoutTouchingThePage) {
    FakeKeys keys;
    keys.certificate = u"01;CN=a;CN=b;d";
    EXPECT_EQ(get_sm_info(keys, {S(u"EnterSafe Interpass3000 CSP for CLBank V1.0")}), S(u"01;CN=a;CN=b;d"));
    keys.certificate.clear();
    EXPECT_EQ(get_sm_info(keys, {S(u"EnterSafe Interpass3000 CSP for CLBank V1.0")}), S(u""));
    // An argument that is no string gives an empty value, while an overlong name gives an empty
    // string, the same answer as a missing certificate.
    EXPECT_EQ(get_sm_info(keys, {ScriptValue::from_i4(1)}), ScriptValue());
    EXPECT_EQ(get_sm_info(keys, {S(std::u16string(256, u'p'))}), S(u""));
    // The two reads come from the first two calls. The wrong type and the 256 characters were
    // turned away before the reader.
    EXPECT_EQ(keys.read_from.size(), 2u);
}

TEST(KeyPresence, UpdateKeyInfoPushesTheEntrysCertificateByIndex) {
    RecordingPage page;
    page.csp_answer = S(u"Haitai HaiKey 3000 CSP For CLBank");
    FakeKeys keys;
    keys.certificate = u"01;CN=a;CN=b;d";
    // The index comes first here, the second argument is not used, and the index is returned on
    // success.
    EXPECT_EQ(update_key_info(page, keys, {ScriptValue::from_i4(1), S(u"ignored")}), ScriptValue::from_i4(1));
    // The same push as after a successful presence check, but without the selected flag in front.
    const std::vector<std::string> expected = {
        "getKeyInfo [ui4 1] [string cspname]",
        "setKeyInfo [ui4 1] [string sn] [string 01]",
        "setKeyInfo [ui4 1] [string issuer] [string CN=a]",
        "setKeyInfo [ui4 1] [string subject] [string CN=b]",
        "setKeyInfo [ui4 1] [string date] [string d]",
        "is_can_Open_update",
    };
    EXPECT_EQ(page.calls, expected);
    EXPECT_TRUE(keys.asked.empty());  // no USB walk
    EXPECT_EQ(keys.read_from, std::vector<std::u16string>{u"Haitai HaiKey 3000 CSP For CLBank"});

    // No entry has a negative index: nothing is read, the page is not called.
    RecordingPage other;
    FakeKeys unread;
    EXPECT_EQ(update_key_info(other, unread, {ScriptValue::from_i4(-1)}), ScriptValue());
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(unread.read_from.empty());
}

// Stricter than the presence check, which converts its index: here even an unsigned 1 is refused.
// The i4 in second place does not help.
TEST(KeyPresence, UpdateKeyInfoWithoutAnIntegerIndexShowsTheTypeError) {
    for (const ScriptValue& index :
         {S(u"Haitai HaiKey 3000 CSP For CLBank"), ScriptValue::from_ui4(1), ScriptValue()}) {
        RecordingPage page;
        FakeKeys keys;
        EXPECT_EQ(update_key_info(page, keys, {index, ScriptValue::from_i4(1)}), ScriptValue()) << describe(index);
        // The box is the sole entry, so the page is not asked for a provider name after the error.
        EXPECT_EQ(page.calls,
                  std::vector<std::string>{
                      "box Error | The second parameter of update_key_info should be Int! kind 5 no owner"});
        EXPECT_TRUE(keys.read_from.empty());
    }
}
