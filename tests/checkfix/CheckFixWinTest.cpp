// The registry and control checkers, the redirection scope, file conformance
// and the security-state readers against Wine's real registry, files and COM,
// and the engine's commands through the dispatcher. Every key and file a test
// makes is its own and removed at its end.
#include "External/include/openssl/OpenSSLHelper.h"
#include "app/CommandDispatcher.h"
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/CheckFix.h"
#include "checkfix/CheckFixCOM.h"
#include "checkfix/CheckFixRegistry.h"
#include "checkfix/FileChecks.h"
#include "checkfix/SecurityStateReader.h"
#include "checkfix/WowRedirectScope.h"
#include "config/ConfigDocument.h"
#include "engine/CheckRoutines.h"
#include "engine/Digest.h"
#include "system/OsInfo.h"
#include "tests/support/TestServer.h"
#include "tests/support/WinTestSupport.h"
#include "tests/support/ConfigEntries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <shlwapi.h>

#include <cstdlib>
#include <optional>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

// The test run says through the environment which kind of prefix it was started in. An unset
// variable, or any value other than exactly "1", means a 32-bit prefix.
bool expect_64bit_windows() {
    const char* value = std::getenv("SELVARINE_EXPECT_64BIT");
    return value && std::string(value) == "1";
}

// A registry value as stored: its type and bytes.
struct StoredValue {
    // REG_NONE is only the starting value; the helpers below and the reads from the registry put
    // the real type in its place.
    DWORD type = REG_NONE;
    // The raw data as the registry holds it, so a string includes its terminating null: L"on" as
    // REG_SZ is 6 bytes.
    std::string bytes;
    // The type counts as much as the bytes: the same text stored as REG_SZ and as REG_EXPAND_SZ is
    // unequal. Comparing optionals of this type in the tests ends up here, with a missing value
    // unequal to any stored one.
    bool operator==(const StoredValue& other) const { return type == other.type && bytes == other.bytes; }
};

// Takes the four bytes as they lie in memory, lowest first on Windows, so 5 becomes 05 00 00 00,
// which is how REG_DWORD data is stored.
StoredValue dword_value(DWORD value) { return {REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4)}; }
// The type parameter lets a test store the same text as REG_EXPAND_SZ or another string type.
StoredValue text_value(const std::wstring& text, DWORD type = REG_SZ) {
    // The size is counted in bytes with the terminator: L"on" has 2 units, plus 1, times 2 bytes
    // gives 6. c_str() guarantees that the extra unit is there to be read.
    std::string bytes(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    return {type, bytes};
}
// A plain literal passed here ends at its first zero byte, so callers whose data contains zeros
// build the string with an explicit length.
StoredValue binary_value(const std::string& bytes) { return {REG_BINARY, bytes}; }

// A key of this test run under Software\Selvarine\EngineTests, in one root
// and view; removed (with its subkeys) at the end.
class ScratchKey {
public:
    // Nothing is created here: the key comes into being with the first set(), so a test can also
    // start from a key that does not exist. The name must be a single component without a
    // backslash, because remove() looks for it directly under EngineTests. A view of 0 means the
    // default view of the process.
    ScratchKey(HKEY root, const std::wstring& name, REGSAM view = 0)
        : m_root(root), m_view(view), m_path(L"Software\\Selvarine\\EngineTests\\" + name) {
        // Clears what an aborted earlier run may have left, so that a test expecting a missing
        // value does not find an old one.
        remove();
    }
    ~ScratchKey() { remove(); }
    // A copy would delete the key in its own destructor while the first object is still using it,
    // so copying is ruled out.
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    // The entry text naming this key under the root name.
    std::string text(const std::string& root_name, const std::wstring& below = L"") const {
        // The root name is only text and is not checked against m_root; the root name test uses
        // that to try other spellings. The part below must bring its own leading backslash, as in
        // L"\\made\\by\\fix".
        return root_name + "\\" + wide_to_utf8(m_path + below);
    }
    // Creates the key, with any missing parents, or opens the existing one, then writes the value.
    // A failed ASSERT leaves only this function, so the test goes on after recording the failure.
    void set(const std::wstring& name, const StoredValue& value) const {
        RegKey key;
        ASSERT_EQ(
            RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | m_view, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExW(key.get(), name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                           static_cast<DWORD>(value.bytes.size())),
            ERROR_SUCCESS);
    }
    // Returns nothing both for a missing key and for a missing value, so a test can use it to show
    // that Check created neither. Type and bytes come back unconverted, ready to compare with the
    // value helpers above.
    std::optional<StoredValue> get(const std::wstring& name, const std::wstring& below = L"") const {
        RegKey key;
        if (RegOpenKeyExW(m_root, (m_path + below).c_str(), 0, KEY_QUERY_VALUE | m_view, key.put()) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = 0, size = 0;
        // The first query has no buffer and only asks for the size; the second one below fetches
        // that many bytes.
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::string bytes(size, '\0');
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        // The second query reports how many bytes it really delivered, and the string is cut to
        // that count so the comparison sees no padding.
        bytes.resize(size);
        return StoredValue{type, bytes};
    }
    // SHDeleteKeyW deletes a key with everything below it but has no parameter for the registry
    // view. The parent is therefore opened in the wanted view and the key deleted relative to it
    // by its last component: "...\\EngineTests\\dword3" gives "dword3". EngineTests itself stays,
    // and a missing parent means there is nothing to do.
    void remove() const {
        RegKey parent;
        if (RegOpenKeyExW(m_root, L"Software\\Selvarine\\EngineTests", 0, KEY_ALL_ACCESS | m_view, parent.put()) ==
            ERROR_SUCCESS)
            SHDeleteKeyW(parent.get(), m_path.substr(m_path.rfind(L'\\') + 1).c_str());
    }

private:
    HKEY m_root;
    REGSAM m_view;
    std::wstring m_path;
};

// One row of a table for run_registry_cases. The attributes leave out "name", which the runner
// adds for every row.
struct RegistryCase {
    // Printed with a failed expectation, since the rows share the same lines of test code.
    const char* name;
    std::optional<StoredValue> stored;  // nothing: the value is missing
    std::vector<std::pair<std::string, std::string>> attributes;
    // What Check must return on the stored value, and what Fix must return right after it. The two
    // are independent: an entry may pass its check and still have a fix that fails, as the untyped
    // entries do.
    std::int32_t check, fix;
    std::optional<StoredValue> after_fix;  // what the value holds after the fix
};

// Each case on a fresh value "v" of a key of its own, checked then fixed.
void run_registry_cases(const std::wstring& group, const std::vector<RegistryCase>& cases) {
    // One checker goes through the whole table, so something it wrongly kept from one entry could
    // show up as a failure of the next.
    CheckFixRegistry checker;
    int number = 0;
    for (const RegistryCase& c : cases) {
        // The number gives every row its own key ("dword0", "dword1" and so on), and the key is
        // removed at the end of the loop's turn, before the next row starts.
        ScratchKey key(HKEY_CURRENT_USER, group + std::to_wstring(number++));
        if (c.stored) key.set(L"v", *c.stored);
        // The table is const, so the name is added to a copy.
        auto attributes = c.attributes;
        attributes.emplace_back("name", "v");
        ConfigEntry e = entry(key.text("HKCU"), attributes);
        // Without this second value the key itself would be missing, which is another situation;
        // KeyPathsAndRootNames covers that one.
        if (!c.stored) key.set(L"other", dword_value(0));  // the key exists, the value does not
        EXPECT_EQ(checker.Check(e), c.check) << c.name;
        EXPECT_EQ(checker.Fix(e), c.fix) << c.name;
        // Compares type and bytes, so for a refused fix this shows that the stored value was left
        // exactly as it was.
        EXPECT_EQ(key.get(L"v"), c.after_fix) << c.name;
        // Only a fix that reports success has to satisfy the check afterwards. After a refused one
        // the second check is left out, because its result differs between the tables.
        if (c.fix == CHECK_OK) {
            EXPECT_EQ(checker.Check(e), CHECK_OK) << c.name << " (checked again)";
        }
    }
}

// Covers how an entry's text is split into a root name and a key path. Text without a backslash
// names no key, so both Check and Fix fail on it.
TEST(RegistryChecker, KeyPathsAndRootNames) {
    CheckFixRegistry checker;
    ConfigEntry no_separator = entry("HKCU", {{"type", "reg_dword"}, {"name", "v"}, {"value", "1"}});
    EXPECT_EQ(checker.Check(no_separator), CHECK_FAILED);
    EXPECT_EQ(checker.Fix(no_separator), CHECK_FAILED);

    // "hklm" in lower case selects the machine; "HKU" selects the current user.
    ScratchKey machine(HKEY_LOCAL_MACHINE, L"roots");
    // Both keys have the same path and differ only in their root. The values 5 and 6 therefore
    // tell which root the checker really read.
    ScratchKey user(HKEY_CURRENT_USER, L"roots");
    machine.set(L"v", dword_value(5));
    user.set(L"v", dword_value(6));
    // The number beside each text is the one stored under the root it must lead to. A root name
    // that is not known, such as "anything", ends at the current user like "HKCU".
    const std::pair<std::string, std::string> cases[] = {
        {machine.text("hklm"), "5"},  {machine.text("HKEY_LOCAL_MACHINE"), "5"},
        {user.text("HKU"), "6"},      {user.text("HKCU"), "6"},
        {user.text("anything"), "6"},
    };
    for (const auto& [text, value] : cases) {
        ConfigEntry e = entry(text, {{"type", "reg_dword"}, {"name", "v"}, {"value", value}});
        EXPECT_EQ(checker.Check(e), CHECK_OK) << text;
    }

    // A missing key fails the check; the fix creates it and writes the value.
    ConfigEntry missing =
        entry(user.text("HKCU", L"\\made\\by\\fix"), {{"type", "reg_dword"}, {"name", "v"}, {"value", "9"}});
    EXPECT_EQ(checker.Check(missing), CHECK_FAILED);
    // Check only looks: after it failed, the key path still does not exist.
    EXPECT_EQ(user.get(L"v", L"\\made\\by\\fix"), std::nullopt);
    EXPECT_EQ(checker.Fix(missing), CHECK_OK);
    // The path has three levels that did not exist, so the fix has to create the intermediate keys
    // too.
    EXPECT_EQ(user.get(L"v", L"\\made\\by\\fix"), dword_value(9));
    EXPECT_EQ(checker.Check(missing), CHECK_OK);
}

// Only the bits in the mask are compared: 0xF4 & 4 is 4 and conforms, 0xF0 & 4 is 0 and does not.
// The fix keeps the other bits, so 0xF0 becomes 0xF4, and a missing value starts from zero and
// becomes 4. Without a mask the whole number counts, so 6 is replaced by 5. Negative text stands
// for the same 32 bits: -1 is 0xFFFFFFFF. A value of another type is refused by the fix and kept.
TEST(RegistryChecker, DwordsWithMasksAndValuesOfOtherTypes) {
    run_registry_cases(L"dword", {
                                     {"mask 4 holds whatever the other bits are",
                                      dword_value(0xF4),
                                      {{"type", "reg_dword"}, {"value", "4"}, {"mask", "4"}},
                                      CHECK_OK,
                                      CHECK_OK,
                                      dword_value(0xF4)},
                                     {"mask 4: the fix sets bit 2 and keeps the rest",
                                      dword_value(0xF0),
                                      {{"type", "reg_dword"}, {"value", "4"}, {"mask", "4"}},
                                      CHECK_FAILED,
                                      CHECK_OK,
                                      dword_value(0xF4)},
                                     {"mask 4: a missing value is written as 4",
                                      std::nullopt,
                                      {{"type", "reg_dword"}, {"value", "4"}, {"mask", "4"}},
                                      CHECK_FAILED,
                                      CHECK_OK,
                                      dword_value(4)},
                                     {"no mask: all bits",
                                      dword_value(6),
                                      {{"type", "reg_dword"}, {"value", "5"}},
                                      CHECK_FAILED,
                                      CHECK_OK,
                                      dword_value(5)},
                                     {"the top bit as a negative number",
                                      dword_value(0x80000000u),
                                      {{"type", "reg_dword"}, {"value", "-2147483648"}},
                                      CHECK_OK,
                                      CHECK_OK,
                                      dword_value(0x80000000u)},
                                     {"full mask -1, missing value",
                                      std::nullopt,
                                      {{"type", "reg_dword"}, {"value", "-1"}, {"mask", "-1"}},
                                      CHECK_FAILED,
                                      CHECK_OK,
                                      dword_value(0xFFFFFFFFu)},
                                     {"mask 0: nothing matters",
                                      dword_value(7),
                                      {{"type", "reg_dword"}, {"value", "0"}, {"mask", "0"}},
                                      CHECK_OK,
                                      CHECK_OK,
                                      dword_value(7)},
                                     {"a string where a DWORD is demanded is not overwritten",
                                      text_value(L"4"),
                                      {{"type", "reg_dword"}, {"value", "4"}, {"mask", "4"}},
                                      CHECK_FAILED,
                                      CHECK_FAILED,
                                      text_value(L"4")},
                                     {"four binary bytes are not a DWORD",
                                      binary_value(std::string("\x04\0\0\0", 4)),
                                      {{"type", "reg_dword"}, {"value", "4"}},
                                      CHECK_FAILED,
                                      CHECK_FAILED,
                                      binary_value(std::string("\x04\0\0\0", 4))},
                                 });
}

// A string is compared unit by unit, with letter case and without expansion. A conforming
// REG_EXPAND_SZ keeps its type because nothing is written, while a missing value is created as
// REG_SZ. A value of another type, or one too large to read, makes the fix fail and stays as it
// is.
TEST(RegistryChecker, StringsCompareExactlyWithinTheirRoom) {
    // 511 units and the terminator make 512 units, or 1024 bytes, the largest string that can
    // still be read.
    const std::wstring fits(511, L'x');
    // One unit more needs 1026 bytes. The row that uses it demands exactly the stored text, so
    // only the length can make its check fail.
    const std::wstring too_long(512, L'x');
    run_registry_cases(L"string", {
                                      {"equal",
                                       text_value(L"Enabled"),
                                       {{"type", "reg_sz"}, {"value", "Enabled"}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       text_value(L"Enabled")},
                                      {"letter case differs: rewritten",
                                       text_value(L"enabled"),
                                       {{"type", "reg_sz"}, {"value", "Enabled"}},
                                       CHECK_FAILED,
                                       CHECK_OK,
                                       text_value(L"Enabled")},
                                      {"an expandable string is compared unexpanded",
                                       text_value(L"%SystemRoot%\\x", REG_EXPAND_SZ),
                                       {{"type", "reg_sz"}, {"value", "%SystemRoot%\\x"}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       text_value(L"%SystemRoot%\\x", REG_EXPAND_SZ)},
                                      {"UTF-8 of the configuration",
                                       text_value(L"澄岚银行"),
                                       {{"type", "reg_sz"}, {"value", "澄岚银行"}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       text_value(L"澄岚银行")},
                                      {"missing: written",
                                       std::nullopt,
                                       {{"type", "reg_sz"}, {"value", "on"}},
                                       CHECK_FAILED,
                                       CHECK_OK,
                                       text_value(L"on")},
                                      {"511 units fit",
                                       text_value(fits),
                                       {{"type", "reg_sz"}, {"value", wide_to_utf8(fits)}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       text_value(fits)},
                                      {"512 units do not fit and are not written",
                                       text_value(too_long),
                                       {{"type", "reg_sz"}, {"value", wide_to_utf8(too_long)}},
                                       CHECK_FAILED,
                                       CHECK_FAILED,
                                       text_value(too_long)},
                                      {"larger than the room and different: not written either",
                                       text_value(too_long + L"y"),
                                       {{"type", "reg_sz"}, {"value", "short"}},
                                       CHECK_FAILED,
                                       CHECK_FAILED,
                                       text_value(too_long + L"y")},
                                      {"a DWORD where a string is demanded",
                                       dword_value(1),
                                       {{"type", "reg_sz"}, {"value", "1"}},
                                       CHECK_FAILED,
                                       CHECK_FAILED,
                                       dword_value(1)},
                                  });
}

// The demand is written as pairs of hexadecimal digits and decoded before comparing. "0aF" gives
// the single byte 0a, and "01zz02" gives only 01, since nothing after the bad pair is read.
// Lengths must agree as well: 0a ff is a prefix of the stored 0a ff 00 and still differs.
TEST(RegistryChecker, BinaryValuesFromHexadecimal) {
    // 4096 bytes is the largest binary value accepted; the row with one more byte fails both the
    // check and the fix.
    const std::string full(4096, '\x5a');
    std::string full_hex;
    // Two digits for each byte, so the demand is 8192 characters long. The byte 0x5a is written
    // here with a capital letter.
    for (std::size_t i = 0; i < full.size(); ++i) full_hex += "5A";
    run_registry_cases(L"binary", {
                                      {"four digits in mixed case are two bytes",
                                       binary_value("\x0a\xff"),
                                       {{"type", "reg_binary"}, {"value", "0aFf"}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       binary_value("\x0a\xff")},
                                      {"an odd last digit is dropped",
                                       binary_value("\x0a"),
                                       {{"type", "reg_binary"}, {"value", "0aF"}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       binary_value("\x0a")},
                                      {"decoding stops at a pair that is not hexadecimal",
                                       binary_value("\x01"),
                                       {{"type", "reg_binary"}, {"value", "01zz02"}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       binary_value("\x01")},
                                      {"a shorter demand than the stored bytes differs",
                                       binary_value(std::string("\x0a\xff\x00", 3)),
                                       {{"type", "reg_binary"}, {"value", "0aff"}},
                                       CHECK_FAILED,
                                       CHECK_OK,
                                       binary_value("\x0a\xff")},
                                      {"a longer demand differs",
                                       binary_value("\x0a"),
                                       {{"type", "reg_binary"}, {"value", "0aff01"}},
                                       CHECK_FAILED,
                                       CHECK_OK,
                                       binary_value("\x0a\xff\x01")},
                                      {"missing: written",
                                       std::nullopt,
                                       {{"type", "reg_binary"}, {"value", "c0de"}},
                                       CHECK_FAILED,
                                       CHECK_OK,
                                       binary_value("\xc0\xde")},
                                      {"4096 bytes fit",
                                       binary_value(full),
                                       {{"type", "reg_binary"}, {"value", full_hex}},
                                       CHECK_OK,
                                       CHECK_OK,
                                       binary_value(full)},
                                      {"4097 bytes do not fit and are not written",
                                       binary_value(full + "z"),
                                       {{"type", "reg_binary"}, {"value", "00"}},
                                       CHECK_FAILED,
                                       CHECK_FAILED,
                                       binary_value(full + "z")},
                                      {"a string where bytes are demanded",
                                       text_value(L"ab"),
                                       {{"type", "reg_binary"}, {"value", "6100620000"}},
                                       CHECK_FAILED,
                                       CHECK_FAILED,
                                       text_value(L"ab")},
                                  });
}

// With no type, or one not recognised, Check asks only that the value exists and can be read.
// "REG_DWORD" in capitals counts as unrecognised here, because the known names are matched in
// lower case. Fix fails even where Check passes, since it has no type to write the value as.
TEST(RegistryChecker, EntriesWithoutAKnownTypeOnlyDemandTheValue) {
    // One byte over the 4096 that can be read: the value exists, yet the check fails.
    const std::string big(4097, 'b');
    run_registry_cases(
        L"untyped",
        {
            {"present", text_value(L"x"), {}, CHECK_OK, CHECK_FAILED, text_value(L"x")},
            {"present, of any type", dword_value(0), {{"type", "REG_DWORD"}}, CHECK_OK, CHECK_FAILED, dword_value(0)},
            {"missing: the fix cannot write it",
             std::nullopt,
             {{"value", "1"}},
             CHECK_FAILED,
             CHECK_FAILED,
             std::nullopt},
            {"larger than 4096 bytes", binary_value(big), {}, CHECK_FAILED, CHECK_FAILED, binary_value(big)},
        });
    // The key's default value when the entry has no name.
    CheckFixRegistry checker;
    ScratchKey key(HKEY_CURRENT_USER, L"default");
    // An empty value name addresses the key's default value, both here and in the entry below,
    // which has no "name" attribute.
    key.set(L"", text_value(L"default text"));
    ConfigEntry e = entry(key.text("HKCU"), {{"type", "reg_sz"}, {"value", "default text"}});
    EXPECT_EQ(checker.Check(e), CHECK_OK);
}

// The registry-tools policy value of the current user, put back as it was.
class RegistryToolsPolicy {
public:
    // The value is only read here, not removed, so a test has to set or remove it before it relies
    // on its state.
    RegistryToolsPolicy() : m_key(HKEY_CURRENT_USER, L"unused") { m_saved = read(); }
    // Deletes first and then writes the saved value, so a policy that was absent before the test
    // is absent again afterwards.
    ~RegistryToolsPolicy() {
        remove();
        if (m_saved) set(*m_saved);
    }
    // Takes any type, because the tests also need a policy value that is not a DWORD. The key is
    // created if this user has none yet.
    void set(const StoredValue& value) const {
        RegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
        RegSetValueExW(key.get(), name, 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                       static_cast<DWORD>(value.bytes.size()));
    }
    // An absent key or value needs no handling: in both cases the policy is already gone.
    void remove() const {
        RegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), name);
    }
    // The buffer of 64 bytes has room for a DWORD and for the short texts stored by these tests. A
    // longer value makes the query fail and reads as nothing.
    std::optional<StoredValue> read() const {
        RegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return std::nullopt;
        DWORD type = 0, size = 64;
        std::string bytes(64, '\0');
        if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        bytes.resize(size);
        return StoredValue{type, bytes};
    }

private:
    static constexpr const wchar_t* path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    // The registry ignores letter case in value names, so this finds the value however it was
    // spelled when it was written.
    static constexpr const wchar_t* name = L"Disableregistrytools";
    ScratchKey m_key;
    // Empty when the policy was not set as the test began; the destructor then only removes.
    std::optional<StoredValue> m_saved;
};

// Sends one command with one argument through the dispatcher, as a script would. "(nothing)"
// stands for an empty answer, which keeps it apart from an answer with empty text.
std::string dispatch_text(const std::u16string& command, const ScriptValue& argument) {
    const ScriptValue answer = dispatch_values(ScriptValue::from_string(command), {argument});
    if (answer.is(ScriptType::empty)) return "(nothing)";
    return utf16_to_utf8(answer.text());
}

// The published group has one entry that conforms and one whose value is missing. Each answer
// therefore shows whether the policy stopped the command, the entries failed, or the fix repaired
// them.
TEST(RegistryCommands, ThePolicyEndsTheCheckUnlookedAndTheFixRemovesItFirst) {
    RegistryToolsPolicy policy;
    ScratchKey key(HKEY_CURRENT_USER, L"policy");
    // Only "good" is stored; "bad" stays missing, so the group cannot pass before a fix has run.
    key.set(L"good", dword_value(1));
    auto document = std::make_shared<ConfigDocument>();
    ConfigGroup group{"registry",
                      {entry(key.text("HKCU"), {{"type", "reg_dword"}, {"name", "good"}, {"value", "1"}}),
                       entry(key.text("HKCU"), {{"type", "reg_sz"}, {"name", "bad"}, {"value", "on"}})}};
    // A marker to be compared later: if a check looked at an entry, its result would replace the
    // 7.
    for (auto& e : group.entries) e.status = 7;  // no check has looked at it
    document->groups.push_back(group);
    // The dispatcher works on the published document, so the entries have to be complete before
    // this call.
    publish_config(document);

    const std::string check_false = "{ \"type\" : \"registry\", \"result\" : false}";
    const std::string check_true = "{ \"type\" : \"registry\", \"result\" : true}";
    policy.set(dword_value(1));
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"registry")), check_false);
    // The answer was false although no entry was looked at: the policy alone decided it.
    for (const auto& e : current_config()->groups[0].entries) EXPECT_EQ(e.status, 7);

    // The fix deletes the policy value, then repairs the entries.
    EXPECT_EQ(dispatch_text(u"do_fix", ScriptValue::from_string(u"registry")), check_true);
    // The value is deleted, not set to 0, so reading it finds nothing.
    EXPECT_EQ(policy.read(), std::nullopt);
    EXPECT_EQ(key.get(L"bad"), text_value(L"on"));
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"registry")), check_true);

    // Zero, or a value that is not a DWORD, does not disable the registry tools.
    for (const StoredValue& value : {dword_value(0), text_value(L"1")}) {
        policy.set(value);
        EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"registry")), check_true);
        EXPECT_EQ(dispatch_text(u"do_fix", ScriptValue::from_string(u"registry")), check_true);
        // A policy value that does not disable the tools is none of the fix's business and must
        // survive with its type and bytes.
        EXPECT_EQ(policy.read(), value);
    }
    // "do_install" is the same as "do_fix"; "do_uninstall" with a type too.
    key.set(L"bad", text_value(L"off"));
    // The loop left the text "1" behind. Removing it means the answers below depend on the entries
    // alone.
    policy.remove();
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"registry")), check_false);
    EXPECT_EQ(dispatch_text(u"do_install", ScriptValue::from_string(u"registry")), check_true);
    // Breaks the entry again so that the next command has something to repair.
    key.set(L"bad", text_value(L"off"));
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"registry")), check_false);
    EXPECT_EQ(dispatch_text(u"do_uninstall", ScriptValue::from_string(u"registry")), check_true);
    // Reading the value back shows that "do_uninstall" really repaired the entry and did not
    // merely answer true.
    EXPECT_EQ(key.get(L"bad"), text_value(L"on"));
    // The configuration is shared by the whole process, so it is cleared before the next test
    // runs.
    clear_config();
}

// A control class of this test, registered machine-wide (HKLM\Software\Classes,
// which Wine's HKCR shows) with a DLL path, and its add-on settings key.
class ControlRegistration {
public:
    ControlRegistration(const std::wstring& clsid, REGSAM view = 0) : m_clsid(clsid), m_view(view) { remove(); }
    ~ControlRegistration() { remove(); }
    void register_path(const std::wstring& path, DWORD type = REG_SZ) const {
        RegKey key;
        const std::wstring server = L"Software\\Classes\\CLSID\\" + m_clsid + L"\\InprocServer32";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, server.c_str(), 0, nullptr, 0, KEY_SET_VALUE | m_view, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key.get(), nullptr, 0, type, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
    // The same class registered by the user (HKCU\Software\Classes), which
    // any program of the user can write.
    void register_user_path(const std::wstring& path) const {
        RegKey key;
        const std::wstring server = L"Software\\Classes\\CLSID\\" + m_clsid + L"\\InprocServer32";
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, server.c_str(), 0, nullptr, 0, KEY_SET_VALUE | m_view, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
    void set_flags(const StoredValue& flags) const {
        RegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, settings_key().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr);
        RegSetValueExW(key.get(), L"Flags", 0, flags.type, reinterpret_cast<const BYTE*>(flags.bytes.data()),
                       static_cast<DWORD>(flags.bytes.size()));
    }
    bool settings_exist() const {
        RegKey key;
        return RegOpenKeyExW(HKEY_CURRENT_USER, settings_key().c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }
    std::string text() const { return wide_to_utf8(m_clsid); }

private:
    std::wstring settings_key() const {
        return L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + m_clsid;
    }
    void remove() const {
        RegKey classes;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0, KEY_ALL_ACCESS | m_view, classes.put()) ==
            ERROR_SUCCESS)
            SHDeleteKeyW(classes.get(), m_clsid.c_str());
        RegKey user_classes;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID", 0, KEY_ALL_ACCESS | m_view,
                          user_classes.put()) == ERROR_SUCCESS)
            SHDeleteKeyW(user_classes.get(), m_clsid.c_str());
        SHDeleteKeyW(HKEY_CURRENT_USER, settings_key().c_str());
    }
    std::wstring m_clsid;
    REGSAM m_view;
};

// Two classes that differ in the last digit, for tests that need one control in each of two
// states. ControlCommands uses a third one, ending in 03, that is never registered.
const wchar_t test_clsid[] = L"{0C2E5B7A-91D4-4E36-8B1F-5A6C7D8E9F01}";
const wchar_t other_clsid[] = L"{0C2E5B7A-91D4-4E36-8B1F-5A6C7D8E9F02}";

// Registers a copy of the test DLL in the process's default view and goes through version, digest
// and "Flags". The rows rely on a file version of 6.0.1; the product version differs, which shows
// which of the two is compared.
TEST(ControlChecker, RegistrationDllVersionAndAddOnSettings) {
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll"));
    const std::wstring dll = folder.file(L"TestControl.dll");
    ControlRegistration control(test_clsid);
    control.register_path(dll);
    CheckFixCOM checker;

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
        // The expected result of Check; the expected result of Fix is worked out from it in the
        // loop.
        std::int32_t check;
    };
    // In the last row, bit 64 selects the 64-bit registry view. A 32-bit program on 64-bit Windows
    // has registered the class in the 32-bit view, so it is not found; on a 32-bit system there is
    // only one view and the row passes.
    const Case cases[] = {
        {"registered, no demands", {}, CHECK_OK},
        {"at least its file version", {{"version", ">=6.0"}}, CHECK_OK},
        {"exactly its file version", {{"version", "6.0.1"}}, CHECK_OK},
        {"its product version is not its file version", {{"version", "7.5"}}, CHECK_OUTDATED},
        {"newer demanded", {{"version", ">=7.0"}}, CHECK_OUTDATED},
        {"its MD5", {{"md5", file_digest_hex(dll, digest_md5)}}, CHECK_OK},
        {"another MD5", {{"md5", "00000000000000000000000000000000"}}, CHECK_OUTDATED},
        {"another SM3", {{"sm3", std::string(64, '0')}}, CHECK_OUTDATED},
        {"bit 64 on this Windows", {{"bit", "64"}}, IsWow64() ? CHECK_FAILED : CHECK_OK},
    };
    for (const Case& c : cases) {
        ConfigEntry e = entry(control.text(), c.attributes);
        EXPECT_EQ(checker.Check(e), c.check) << c.name;
        // Fix leaves everything but a disabled control as Check found it (-2 becomes -1).
        EXPECT_EQ(checker.Fix(e), c.check == CHECK_FAILED ? CHECK_ERROR : c.check) << c.name;
    }

    // "Flags" 1 disables it; the fix deletes the settings key; the next check conforms.
    ConfigEntry e = entry(control.text(), {{"version", ">=6.0"}});
    control.set_flags(dword_value(1));
    // The version demand holds, so what remains to report is that the control is disabled.
    EXPECT_EQ(checker.Check(e), CHECK_DISABLED);
    EXPECT_EQ(checker.Fix(e), CHECK_OK);
    EXPECT_FALSE(control.settings_exist());
    EXPECT_EQ(checker.Check(e), CHECK_OK);
    // Other flags, or flags that are not a DWORD, leave it enabled (and the key in place).
    for (const StoredValue& flags : {dword_value(0), dword_value(2), text_value(L"1")}) {
        control.set_flags(flags);
        EXPECT_EQ(checker.Check(e), CHECK_OK);
        EXPECT_EQ(checker.Fix(e), CHECK_OK);
        // The fix had nothing to re-enable, so it left the settings key alone.
        EXPECT_TRUE(control.settings_exist());
    }
    // An outdated control that is also disabled is outdated: the version is tested first.
    control.set_flags(dword_value(1));
    // The DLL has version 6.0.1 and "Flags" is 1, so both faults apply at once and only the order
    // of the tests decides between them.
    ConfigEntry newer = entry(control.text(), {{"version", ">=7"}});
    EXPECT_EQ(checker.Check(newer), CHECK_OUTDATED);
}

// An elevated process's HKEY_CLASSES_ROOT merges the user's classes (Wine's
// does not: the test reads and writes the two places directly). The check
// reads the machine's registration, and a registration of the same class by
// the user, which the user's browser would load, fails it.
TEST(ControlChecker, OnlyTheMachinesRegistrationCountsAndAUsersOneOfTheSameClassFails) {
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll"));
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll", L"planted.dll"));
    CheckFixCOM checker;
    struct Case {
        const char* name;
        bool machine, user;
        std::int32_t check;
    };
    const Case cases[] = {
        {"the machine's registration alone", true, false, CHECK_OK},
        {"the machine's and the user's", true, true, CHECK_FAILED},
        {"the user's alone", false, true, CHECK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRegistration control(test_clsid);
        if (c.machine) control.register_path(folder.file(L"TestControl.dll"));
        if (c.user) control.register_user_path(folder.file(L"planted.dll"));
        ConfigEntry e = entry(control.text(), {{"version", ">=6.0"}});
        EXPECT_EQ(checker.Check(e), c.check);
        EXPECT_EQ(checker.Fix(e), c.check == CHECK_FAILED ? CHECK_ERROR : c.check);
    }
}

// Various ways for a control to be absent, all with the same outcome: Check fails, and Fix reports
// an error because it cannot install anything.
TEST(ControlChecker, ControlsThatAreNotThere) {
    TempFolder folder;
    ControlRegistration control(test_clsid);
    CheckFixCOM checker;
    struct Case {
        const char* name;
        // Run just before the check. All rows share one registration, and each path replaces the
        // one before, so "not registered" has to stay the first row.
        std::function<void()> arrange;
        std::string text;
    };
    // The 260 letters alone exceed the limit of 259 characters, however short the temporary
    // folder's path is.
    const std::wstring long_path = folder.path() + L"\\" + std::wstring(260, L'd') + L".dll";
    const Case cases[] = {
        {"not registered", [] {}, control.text()},
        {"its DLL is missing", [&] { control.register_path(folder.file(L"gone.dll")); }, control.text()},
        {"its path is a folder", [&] { control.register_path(folder.path()); }, control.text()},
        {"its path is not expanded", [&] { control.register_path(L"%TEMP%\\TestControl.dll", REG_EXPAND_SZ); },
         control.text()},
        {"its path is longer than 259 characters", [&] { control.register_path(long_path); }, control.text()},
        {"not a CLSID", [] {}, "TestControl"},
        {"a CLSID with more after it", [] {}, control.text() + "\\.."},
        {"empty", [] {}, ""},
    };
    // The DLL exists where %TEMP% points: only an unexpanded path makes it missing.
    wchar_t temp[MAX_PATH];
    // The returned path ends with a backslash, so the file name is appended without a separator.
    GetTempPathW(MAX_PATH, temp);
    CopyFileW((build_bin_folder() + L"\\TestControl.dll").c_str(), (std::wstring(temp) + L"TestControl.dll").c_str(),
              FALSE);
    for (const Case& c : cases) {
        c.arrange();
        ConfigEntry e = entry(c.text);
        EXPECT_EQ(checker.Check(e), CHECK_FAILED) << c.name;
        // A control that is not there gives CHECK_ERROR from Fix, not the CHECK_FAILED that Check
        // returns.
        EXPECT_EQ(checker.Fix(e), CHECK_ERROR) << c.name;
    }
    // This copy lies outside the TempFolder, so it has to be deleted here.
    DeleteFileW((std::wstring(temp) + L"TestControl.dll").c_str());
}

TEST(ControlCommands, ItemStatesThroughTheDispatcher) {
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll"));
    ControlRegistration enabled(test_clsid), disabled(other_clsid);
    enabled.register_path(folder.file(L"TestControl.dll"));
    disabled.register_path(folder.file(L"TestControl.dll"));
    disabled.set_flags(dword_value(1));
    const std::string missing_clsid = "{0C2E5B7A-91D4-4E36-8B1F-5A6C7D8E9F03}";

    auto item = [](std::vector<ConfigEntry> detects) {
        ConfigItem i;
        i.detects = std::move(detects);
        return i;
    };
    auto document = std::make_shared<ConfigDocument>();
    document->items = {
        item({entry(enabled.text(), {{"dtype", "clsid"}, {"version", ">=6.0"}})}),
        item({entry(enabled.text(), {{"dtype", "clsid"}, {"version", ">=7.0"}})}),
        item({entry(disabled.text(), {{"dtype", "clsid"}})}),
        item({entry(missing_clsid, {{"dtype", "clsid"}})}),
        item({}),
        item({entry(enabled.text(), {{"dtype", "nosuch"}})}),
        // Detect entries of both kinds; one language only.
        item({entry(enabled.text(), {{"dtype", "clsid"}}), entry(missing_clsid, {{"dtype", "clsid"}, {"lang", "cn"}})}),
    };
    publish_config(document);
    const std::pair<std::int32_t, int> states[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {5, 3}, {6, 0}};
    for (const auto& [index, page] : states)
        EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_i4(index)),
                  "{ \"index\" : " + std::to_string(index) + ", \"result\" : " + std::to_string(page) + "}");
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_i4(7)), "(nothing)");
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_bool(true)), "(nothing)");

    // Repairing the disabled one re-enables it; the one not installed stays so
    // (installation has no routine here, and the item names no installer,
    // which its answer says); checking repairs nothing.
    EXPECT_EQ(dispatch_text(u"do_fix", ScriptValue::from_i4(2)), "{ \"index\" : 2, \"result\" : 0}");
    EXPECT_FALSE(disabled.settings_exist());
    EXPECT_EQ(current_install_index(), 2);
    EXPECT_EQ(dispatch_text(u"do_install", ScriptValue::from_i4(3)),
              "{ \"index\" : 3, \"result\" : 3, \"cause\" : \"installer_missing\"}");
    EXPECT_EQ(current_install_index(), 3);
    disabled.set_flags(dword_value(1));
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_i4(2)), "{ \"index\" : 2, \"result\" : 1}");
    EXPECT_TRUE(disabled.settings_exist());
    clear_config();
}

// A "bit" of 64 has to switch both the registry view and the file system redirection. Each half of
// the test gives the two sides different content under the same name, so a result shows which side
// was used.
TEST(WowRedirection, SixtyFourBitEntriesUseTheSixtyFourBitSideOfWindows) {
    ASSERT_EQ(IsWow64(), expect_64bit_windows()) << "the prefix is not the one this test run expects";
    {
        // The scopes live only inside this block, so redirection is back to normal before the rest
        // of the test touches the registry or files.
        const WowRedirectScope plain(entry("x"));
        EXPECT_EQ(plain.registry_view(), 0u);
        EXPECT_FALSE(plain.redirection_off());
        const WowRedirectScope wide(entry("x", {{"bit", "64"}}));
        // On a 32-bit system there is no second side, so the scope for a 64-bit entry changes
        // nothing.
        EXPECT_EQ(wide.registry_view(), IsWow64() ? static_cast<REGSAM>(KEY_WOW64_64KEY) : 0u);
        EXPECT_EQ(wide.redirection_off(), IsWow64());
    }
    if (!IsWow64()) return;  // the rest needs both views

    // Registry: the same key holds 64 in the 64-bit view and 32 in the 32-bit one.
    ScratchKey view64(HKEY_LOCAL_MACHINE, L"wow", KEY_WOW64_64KEY);
    // The two views need HKEY_LOCAL_MACHINE: its Software key is kept separately for 32-bit and
    // 64-bit programs, while that of the current user is shared.
    ScratchKey view32(HKEY_LOCAL_MACHINE, L"wow", KEY_WOW64_32KEY);
    view64.set(L"v", dword_value(64));
    view32.set(L"v", dword_value(32));
    CheckFixRegistry registry;
    // The text does not name a view, so the same text serves both; only the "bit" attribute
    // chooses.
    const std::string text = view64.text("HKLM");
    struct Case {
        const char* bit;
        const char* value;
        std::int32_t check;
    };
    // Each value is tried against both sides: 64 is found only with bit "64", and 32 only without
    // it. An empty "bit" and "32" both mean the program's own 32-bit view.
    const Case cases[] = {{"64", "64", CHECK_OK},
                          {"64", "32", CHECK_FAILED},
                          {"", "32", CHECK_OK},
                          {"", "64", CHECK_FAILED},
                          {"32", "32", CHECK_OK}};
    for (const Case& c : cases) {
        ConfigEntry e = entry(text, {{"type", "reg_dword"}, {"name", "v"}, {"value", c.value}, {"bit", c.bit}});
        EXPECT_EQ(registry.Check(e), c.check) << "bit " << c.bit << " value " << c.value;
    }
    // The fix of a 64-bit entry writes the 64-bit view only.
    ConfigEntry wide = entry(text, {{"type", "reg_sz"}, {"name", "w"}, {"value", "wide"}, {"bit", "64"}});
    EXPECT_EQ(registry.Fix(wide), CHECK_OK);
    EXPECT_EQ(view64.get(L"w"), text_value(L"wide"));
    // Had the fix ignored the bit, the value would have turned up here.
    EXPECT_EQ(view32.get(L"w"), std::nullopt);

    // Files: a DLL only in the real system32, which the 32-bit view of the
    // file system does not show; registered in both registry views.
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The same path names two places: the real system32 while redirection is off, and SysWOW64 for
    // a 32-bit program otherwise.
    const std::wstring system32_dll = std::wstring(windows) + L"\\system32\\selvarine-engine-test.dll";
    {
        // The registry entry is reused only for its "bit" of 64; its key and value play no part in
        // a scope.
        const WowRedirectScope scope(wide);
        ASSERT_TRUE(CopyFileW((build_bin_folder() + L"\\TestControl.dll").c_str(), system32_dll.c_str(), FALSE));
        EXPECT_TRUE(file_exists(system32_dll));
    }
    EXPECT_FALSE(file_exists(system32_dll)) << "redirection is back once the scope ends";
    // The same class and path in both views, so the two controls differ only in which folder the
    // path leads to.
    ControlRegistration both64(test_clsid, KEY_WOW64_64KEY), both32(test_clsid, KEY_WOW64_32KEY);
    both64.register_path(system32_dll);
    both32.register_path(system32_dll);
    // A class registered in the 64-bit view only.
    TempFolder folder;
    ASSERT_TRUE(folder.copy_program(L"TestControl.dll"));
    // Here the DLL lies in a folder that is not redirected, so only the registry view decides
    // whether the control is found.
    ControlRegistration only64(other_clsid, KEY_WOW64_64KEY);
    only64.register_path(folder.file(L"TestControl.dll"));

    CheckFixCOM controls;
    const std::pair<ConfigEntry, std::int32_t> control_cases[] = {
        {entry(both64.text(), {{"bit", "64"}, {"version", "6.0.1"}}), CHECK_OK},
        {entry(both64.text(), {{"version", "6.0.1"}}), CHECK_FAILED},  // redirected to SysWOW64, where it is not
        {entry(only64.text(), {{"bit", "64"}}), CHECK_OK},
        {entry(only64.text()), CHECK_FAILED},  // not registered in the 32-bit view
    };
    for (auto [e, check] : control_cases)
        EXPECT_EQ(controls.Check(e), check) << e.text << " bit " << e.attributes.get("bit");
    {
        // Redirection must be off again for the deletion; otherwise the path would lead to
        // SysWOW64 and the copy would stay in the real system32.
        const WowRedirectScope scope(wide);
        EXPECT_TRUE(DeleteFileW(system32_dll.c_str()));
    }
}

// Compares demands with the file version 6.0.1 of a real DLL, and tries a program without a
// version, a missing file and a folder.
TEST(FileConformance, RealVersionResources) {
    const std::wstring control = build_bin_folder() + L"\\TestControl.dll";
    const std::wstring no_version = build_bin_folder() + L"\\SysTray.exe";
    struct Case {
        const char* version;
        std::wstring path;
        std::int32_t result;
    };
    const Case cases[] = {
        {">=6.0", control, CHECK_OK},
        {">=5.9.9", control, CHECK_OK},
        {">=6.0.1.1", control, CHECK_OUTDATED},
        {"6.0.1", control, CHECK_OK},
        {"6.0.1.0", control, CHECK_OK},
        {"6.0", control, CHECK_OUTDATED},
        {">6.0.1", control, CHECK_OUTDATED},
        {">6.0.0.9", control, CHECK_OK},
        {"<7", control, CHECK_OK},
        {"<6.0.1", control, CHECK_OUTDATED},
        {"<=6.0.1", control, CHECK_OK},
        {"7.5", control, CHECK_OUTDATED},
        {"", no_version, CHECK_OK},
        {"1.0", no_version, CHECK_OUTDATED},
        {"", build_bin_folder() + L"\\no-such-file.dll", CHECK_FAILED},
        {"", build_bin_folder(), CHECK_FAILED},
    };
    for (const Case& c : cases) {
        ConfigEntry e = entry("", {{"version", c.version}});
        EXPECT_EQ(check_file_conformance(e, c.path), c.result) << c.version << " " << wide_to_utf8(c.path);
    }
}

// Replaces any file of that name. The handle is closed on return, which matters because it shares
// the file with nobody and a digest taken afterwards has to open it.
void write_file(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

TEST(FileDigests, StandardVectorsAndLargeFilesRead) {
    TempFolder folder;
    std::string abcd16;
    // Sixteen times four letters is 64 bytes, exactly one SM3 block, so the padding has to go into
    // a second one.
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    write_file(folder.file(L"abc"), "abc");
    write_file(folder.file(L"abcd16"), abcd16);
    write_file(folder.file(L"empty"), "");
    struct Case {
        const wchar_t* file;
        int algorithm;
        const char* hex;
    };
    // The last two rows show the two ways to get an empty digest: an algorithm number that is not
    // known, and a file that cannot be opened.
    const Case cases[] = {
        {L"abc", digest_md4, "a448017aaf21d8525fc10ae87aa6729d"},
        {L"abc", digest_md5, "900150983cd24fb0d6963f7d28e17f72"},
        {L"abc", digest_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {L"abc", digest_sm3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {L"abc", digest_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {L"abcd16", digest_sm3, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {L"empty", digest_md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {L"abc", 5, ""},
        {L"missing", digest_md5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_digest_hex(folder.file(c.file), c.algorithm), c.hex)
            << wide_to_utf8(c.file) << " " << c.algorithm;

    // A file read in many pieces digests as the same bytes at once.
    const std::string large = test_pattern(3 * 1024 * 1024 + 17);
    // The 17 extra bytes make the length odd, so reading in pieces of any even size ends with a
    // partly filled one.
    write_file(folder.file(L"large"), large);
    for (const int algorithm : {digest_md5, digest_sha1, digest_sm3})
        EXPECT_EQ(file_digest_hex(folder.file(L"large"), algorithm), digest_hex(large, algorithm)) << algorithm;

    // The digest attributes against real files; a file locked by another
    // handle cannot be read and so conforms to no digest.
    struct Demand {
        std::vector<std::pair<std::string, std::string>> attributes;
        std::int32_t result;
    };
    // Digits match in either letter case, but a single different one (e1 for e0 at the end) makes
    // the file outdated. With several digests each must match: the right MD5 does not make up for
    // the wrong SHA-1.
    const Demand demands[] = {
        {{{"md5", "900150983CD24FB0D6963F7D28E17F72"}}, CHECK_OK},
        {{{"sha1", "A9993E364706816ABA3E25717850C26C9CD0D89D"}}, CHECK_OK},
        {{{"sm3", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"}}, CHECK_OK},
        {{{"sm3", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e1"}}, CHECK_OUTDATED},
        {{{"md5", "900150983cd24fb0d6963f7d28e17f72"}, {"sha1", "0000"}}, CHECK_OUTDATED},
    };
    for (const Demand& d : demands)
        EXPECT_EQ(check_file_conformance(entry("", d.attributes), folder.file(L"abc")), d.result);
    // A share mode of 0 refuses every further open while the handle lives. It is declared after
    // the folder, so it is closed before the folder is cleaned up.
    UniqueHandle locked(CreateFileW(folder.file(L"abc").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(locked);
    EXPECT_EQ(file_digest_hex(folder.file(L"abc"), digest_md5), "");
    // The file exists, so the result is CHECK_OUTDATED and not the CHECK_FAILED of a missing file:
    // its empty digest simply does not equal the demanded one.
    EXPECT_EQ(check_file_conformance(entry("", {{"md5", "900150983cd24fb0d6963f7d28e17f72"}}), folder.file(L"abc")),
              CHECK_OUTDATED);
}

// Wine has no Security Center and stubs the firewall's and Windows Update's
// settings: the real readers must answer, and say what Wine measurably reports.
TEST(SecurityStateReaders, RealPathsAnswerWithWhatWineReports) {
    WindowsSecurityState state;
    std::vector<SecurityProduct> products;
    for (const char* wmi_namespace : {"root\\SecurityCenter2", "root\\SecurityCenter"})
        for (const char* class_name : {"AntiVirusProduct", "FirewallProduct"}) {
            // Emptied before each query, so the check for an empty list cannot be confused by
            // earlier results.
            products.clear();
            // False means the query itself failed, which is different from a query that succeeds
            // and finds no product.
            EXPECT_FALSE(state.query_products(wmi_namespace, class_name, products))
                << wmi_namespace << " " << class_name;
            EXPECT_TRUE(products.empty());
        }
    // The same query path over a namespace Wine has: one operating system, with
    // none of the Security Center's properties.
    products.clear();
    // The counterpart to the failures above: it shows that the query code works and that those
    // failures come from the missing namespaces.
    ASSERT_TRUE(state.query_products("root\\cimv2", "Win32_OperatingSystem", products));
    ASSERT_EQ(products.size(), 1u);
    EXPECT_FALSE(products[0].product_state || products[0].enabled || products[0].on_access_scanning ||
                 products[0].up_to_date);
    // The policy object answers E_NOTIMPL; the manager's profile "succeeds"
    // without saying, which reads as off.
    const auto firewall = state.windows_firewall();
    // The next two lines read through the optional, so the test has to stop here when it is empty.
    ASSERT_TRUE(firewall.has_value());
    EXPECT_EQ(firewall->current_profiles, 1u);
    EXPECT_EQ(firewall->enabled_profiles, 0u);
    // The update agent's settings are E_NOTIMPL.
    EXPECT_EQ(state.automatic_update_level(), std::nullopt);

    // The same readers seen from the page: no products, a firewall that is off and no update level
    // all come out as false.
    for (const char16_t* type : {u"firewall", u"antivirus", u"winupdate"})
        EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(type)),
                  "{ \"type\" : \"" + utf16_to_utf8(type) + "\", \"result\" : false}");
}

TEST(EngineCommandsOnWindows, TypeAnswersParseWhateverTheType) {
    clear_config();
    // A quotation mark and a backslash both have to be escaped in JSON; parsing the answer must
    // give back the very same text.
    const std::u16string quoted = u"re\"gi\\stry";
    const std::string answer = dispatch_text(u"do_check", ScriptValue::from_string(quoted));
    EXPECT_EQ(nlohmann::json::parse(answer)["type"], utf16_to_utf8(quoted));
    // Each of the 1000 quotation marks takes two characters once escaped, far more than an answer
    // may hold. The text must be shortened without splitting an escape, or the parse below would
    // throw.
    const std::string long_answer = dispatch_text(u"do_fix", ScriptValue::from_string(std::u16string(1000, u'"')));
    // The limit of 255 counts UTF-16 units, so the UTF-8 text is converted back before it is
    // measured.
    EXPECT_LE(utf8_to_utf16(long_answer).size(), 255u);
    EXPECT_NO_THROW(nlohmann::json::parse(long_answer));
    // A type without a checker or routine answers false. ("level", "connection"
    // and "cache" have their routines now: see the browser-settings tests.)
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"host")),
              "{ \"type\" : \"host\", \"result\" : false}");
    EXPECT_EQ(dispatch_text(u"do_check", ScriptValue::from_string(u"cache")),
              "{ \"type\" : \"cache\", \"result\" : true}");
}

}  // namespace

// The setup has to come before the tests: FileDigests needs MD4, and the application object has to
// exist while they run.
int main(int argc, char** argv) {
    // A local of main, so it outlives all the tests and is destroyed only after the last one.
    TestApplication application;
    // As the program's startup does: MD4 lives in the legacy provider.
    Crypto::register_crypto_algorithms();
    ::testing::InitGoogleTest(&argc, argv);
    // Returns nonzero when a test failed, which becomes the exit code that a build script can act
    // on.
    return RUN_ALL_TESTS();
}
