// The assistant's resources as Windows reads them from the built executable.
#include "base/win/Handles.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Selvarine;
using namespace Selvarine::Testing;

namespace {

// Checks the version block, manifest, icons and strings of the built executable through the
// Windows resource calls. The fixture maps the file as data, which is enough to find and read raw
// resources. The two tests that leave the choice of language to the system load the file again as
// an image. string_cases is the shared table of expected texts: one test reads the string blocks
// by explicit language, another compares what LoadStringW gives under the UI language of the run.
constexpr WORD zh_cn = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);   // 2052
constexpr WORD zh_tw = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);  // 1028
constexpr WORD en_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);           // 1033

struct StringCase {
    WORD language;
    UINT id;
    const wchar_t* text;
};
const StringCase string_cases[] = {
    {zh_cn, 102, L"澄岚银行网银助手"},
    {zh_cn, 103, L"启动澄岚银行网银助手"},
    {zh_tw, 102, L"澄嵐銀行網銀助手"},
    {zh_tw, 103, L"启动澄嵐銀行網銀助手"},
    {en_us, 102, L"Chenglan Bank online banking assistant"},
    {en_us, 103, L"Start Chenglan Bank online banking assistant"},
};

std::wstring assistant_path() { return build_bin_folder() + L"\\ChenglanAssistant.exe"; }

// The string of one language, read from its string-table block.
std::wstring string_in_language(HMODULE module, UINT id, WORD language) {
    // Strings are stored in blocks of 16, numbered from 1: id 102 lies in block 102 / 16 + 1 = 7,
    // at position 102 % 16 = 6.
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!found) return L"(no block)";
    const auto* entry = static_cast<const WCHAR*>(LockResource(LoadResource(module, found)));
    // An entry is a length word followed by that many characters with no terminator, so one step
    // is 1 + length. An unused slot is a single zero word and moves the pointer by one.
    for (UINT i = 0; i < id % 16; ++i) entry += 1 + *entry;
    return std::wstring(entry + 1, *entry);
}

// Takes the length from SizeofResource, because resource data need not end in a zero. A missing
// resource gives an empty string.
std::string resource_text(HMODULE module, LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    return std::string(static_cast<const char*>(LockResource(LoadResource(module, found))),
                       SizeofResource(module, found));
}

class Resources : public ::testing::Test {
protected:
    // The member initialiser has loaded the module before SetUp runs. A fatal failure here keeps
    // the test body from running with a null module.
    void SetUp() override { ASSERT_TRUE(module) << "cannot load " << GetLastError(); }
    UniqueModule module{LoadLibraryExW(assistant_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)};
};

TEST_F(Resources, StringsExistInAllThreeLanguages) {
    for (const auto& c : string_cases) {
        EXPECT_EQ(string_in_language(module.get(), c.id, c.language), c.text)
            << "string " << c.id << " language " << c.language;
    }
}

TEST_F(Resources, IconGroup199InSimplifiedAndTraditionalChineseOnly) {
    EXPECT_NE(FindResourceExW(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(199), zh_cn), nullptr);
    EXPECT_NE(FindResourceExW(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(199), zh_tw), nullptr);
    EXPECT_EQ(FindResourceExW(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(199), en_us), nullptr);
    // The system's own selection still finds one for any UI language.
    UniqueModule image(LoadLibraryW(assistant_path().c_str()));
    ASSERT_TRUE(image);
    EXPECT_NE(LoadIconW(image.get(), MAKEINTRESOURCEW(199)), nullptr);
}

TEST_F(Resources, ManifestRequestsAdministratorDpiAwarenessAndCommonControls6) {
    const std::string manifest = resource_text(module.get(), RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find(R"(requestedExecutionLevel level="requireAdministrator")"), std::string::npos);
    // Per-monitor v2, per-monitor, then system-aware where only the older element is read.
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
}

TEST_F(Resources, VersionBlockNamesTheProduct) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(assistant_path().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(assistant_path().c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into block, so fixed and name hold only while block is
    // neither resized nor destroyed.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    wchar_t* name = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\OriginalFilename",
                               reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, L"ChenglanAssistant.exe");
}

// Run once per UI language (the test's LANG chooses it): the system's own
// string lookup gives that language's text.
TEST_F(Resources, StringsLoadInTheUserInterfaceLanguage) {
    const char* expected = std::getenv("SELVARINE_EXPECT_UI_LANGUAGE");
    if (!expected) GTEST_SKIP() << "registered with a UI language by the build";
    // Base 0 goes by the prefix: 0x0804 and 2052 both give 2052.
    const WORD language = static_cast<WORD>(std::strtoul(expected, nullptr, 0));
    ASSERT_EQ(GetUserDefaultUILanguage(), language) << "LANG did not select the UI language";
    UniqueModule image(LoadLibraryW(assistant_path().c_str()));
    ASSERT_TRUE(image);
    for (const auto& c : string_cases) {
        if (c.language != language) continue;
        const wchar_t* text = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource itself in text and
        // returns its length. That text has no terminator, so the comparison must use the length.
        const int length = LoadStringW(image.get(), c.id, reinterpret_cast<wchar_t*>(&text), 0);
        EXPECT_EQ(std::wstring(text, length > 0 ? length : 0), c.text) << "string " << c.id;
    }
}

}  // namespace
