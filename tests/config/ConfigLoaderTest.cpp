#include "config/ConfigLoader.h"

#include "base/FeatureSwitches.h"
#include "config/ConfigSignature.h"
#include "tests/config/EnvelopeTestKit.h"

#include <gtest/gtest.h>

#include <map>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

// The root carries no base attribute, so a base seen after loading was put there by the loader.
const std::string good = R"(<checkitems><item name="控件" name_en="Control"/><data name="d">v</data></checkitems>)";

// Each source refuses more than the loader's limit, as the real ones do.
class FakeSources : public ConfigSources {
public:
    std::int32_t fetch(const std::string& url, std::string& body, std::size_t limit) override {
        fetched.push_back(url);
        if (fetch_result >= 0 && fetch_body.size() > limit) return result_too_large;
        body = fetch_body;
        return fetch_result;
    }
    std::int32_t read_file(const std::string& path, std::string& bytes, std::size_t limit) override {
        auto found = files.find(path);
        if (found == files.end()) return static_cast<std::int32_t>(0x80070002);
        if (found->second.size() > limit) return result_too_large;
        bytes = found->second;
        return 0;
    }
    std::int32_t read_cached_copy(const std::string& url, std::string& bytes, std::size_t limit) override {
        auto found = cache.find(url);
        if (found == cache.end()) return static_cast<std::int32_t>(0x80070002);
        if (found->second.size() > limit) return result_too_large;
        bytes = found->second;
        return 0;
    }
    void write_cached_copy(const std::string& url, const std::string& bytes) override { cache[url] = bytes; }
    std::string envelope_key() override { return key; }

    std::int32_t fetch_result = 0;
    std::string fetch_body;
    std::map<std::string, std::string> files, cache;
    std::vector<std::string> fetched;
    std::string key;
};

class Loader : public ::testing::Test {
protected:
    // Both calls reset global state. Without them a switch such as config_cache, or the last
    // loaded document, would leak into the next test.
    void TearDown() override {
        FeatureSwitches::clear();
        clear_config();
    }
    FakeSources sources;
};

}  // namespace

TEST_F(Loader, UrlSourceSetsBaseAndFileSourceDoesNot) {
    sources.fetch_body = good;
    EXPECT_EQ(load_config_document("HTTPS://bank.example/helper/item.xml", sources), 0);
    EXPECT_EQ(sources.fetched, std::vector<std::string>{"HTTPS://bank.example/helper/item.xml"});
    // The base is the source URL up to and including its last slash, with the upper-case scheme
    // kept as given.
    EXPECT_EQ(get_attribute(current_config()->root_attributes, "base"), "HTTPS://bank.example/helper/");
    EXPECT_EQ(resolve_config_url(*current_config(), "c.exe"), "HTTPS://bank.example/helper/c.exe");

    // The percent signs must reach read_file as written: the map matches the exact path, so an
    // expanded %TEMP% would not be found.
    sources.files["C:\\config\\%TEMP%\\item.xml"] = good;
    EXPECT_EQ(load_config_document("C:\\config\\%TEMP%\\item.xml", sources), 0);
    // Still the one fetch from the URL load above; the file path never went through fetch.
    EXPECT_EQ(sources.fetched.size(), 1u);
    EXPECT_EQ(get_attribute(current_config()->root_attributes, "base"), "");
    EXPECT_EQ(resolve_config_url(*current_config(), "c.exe"), "c.exe");
    EXPECT_EQ(get_config_data("d"), "v");
}

TEST_F(Loader, FailuresLeaveTheDocumentEmpty) {
    sources.fetch_body = good;
    ASSERT_EQ(load_config_document("http://bank.example/a.xml", sources), 0);
    ASSERT_EQ(config_item_count(), 1u);
    struct Case {
        std::int32_t fetch_result;
        std::string body;
        std::int32_t result;
    };
    const Case cases[] = {
        {static_cast<std::int32_t>(0x80072EFD), good, static_cast<std::int32_t>(0x80072EFD)},  // transport failure
        {0, "", config_load_failed},                                                           // an empty body
        {0, "<html><body>Not found</body></html>", config_load_failed},                        // an error page
    };
    for (const auto& c : cases) {
        sources.fetch_result = c.fetch_result;
        sources.fetch_body = c.body;
        EXPECT_EQ(load_config_document("http://bank.example/a.xml", sources), c.result);
        EXPECT_EQ(config_item_count(), 0u);
    }
    EXPECT_EQ(load_config_document("D:\\missing.xml", sources), static_cast<std::int32_t>(0x80070002));
    EXPECT_TRUE(sources.cache.empty());  // the cache is off
}

// The limit holds for every source: one byte beyond it is "too large" (and not
// parsed); a text of exactly the limit is read and judged as a document.
TEST_F(Loader, ADocumentBeyondItsLimitIsTooLargeFromEverySource) {
    const std::string beyond(max_config_document_size + 1, 'x');
    const std::string at_limit(max_config_document_size, 'x');
    struct Case {
        const char* what;
        const std::string* text;
        std::int32_t result;
    };
    for (const Case& c :
         {Case{"one byte beyond", &beyond, result_too_large}, Case{"at the limit", &at_limit, config_load_failed}}) {
        SCOPED_TRACE(c.what);
        sources.fetch_result = 0;
        sources.fetch_body = *c.text;
        EXPECT_EQ(load_config_document("https://bank.example/big.xml", sources), c.result);
        sources.files["C:\\big.xml"] = *c.text;
        EXPECT_EQ(load_config_document("C:\\big.xml", sources), c.result);
        FeatureSwitches::set(config_cache, 1);
        sources.cache["https://bank.example/cached.xml"] = *c.text;
        sources.fetch_result = static_cast<std::int32_t>(0x80072EE7);
        EXPECT_EQ(load_config_document("https://bank.example/cached.xml", sources), c.result);
        FeatureSwitches::clear();
        EXPECT_EQ(config_item_count(), 0u);
    }
}

// Each failure the loader can give reaches the dialog's second line as its
// own cause (here in English; the other languages are in the next test).
TEST_F(Loader, EachFailureOfTheLoadHasItsOwnCause) {
    const std::string beyond(max_config_document_size + 1, 'x');
    struct Case {
        const char* what;
        std::int32_t fetch_result;
        const std::string* body;
        const char16_t* cause;
    };
    const std::string html = "<html><body>Service under maintenance</body></html>", cut = good.substr(0, 40);
    const Case cases[] = {
        {"server unreachable", static_cast<std::int32_t>(0x80072EFD), &good,
         u"The bank's server cannot be reached (error 0x80072EFD)."},
        {"server error", static_cast<std::int32_t>(0x801901F4), &good,
         u"The bank's server answered with an error (status 500)."},
        {"an HTML page", 0, &html, u"What arrived is not a configuration document (an error page or a cut document)."},
        {"a cut document", 0, &cut, u"What arrived is not a configuration document (an error page or a cut document)."},
        {"too large", 0, &beyond, u"The configuration document is too large (more than 8 MB)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sources.fetch_result = c.fetch_result;
        sources.fetch_body = *c.body;
        const std::int32_t result = load_config_document("https://bank.example/a.xml", sources);
        ASSERT_LT(result, 0);
        EXPECT_EQ(config_failure_cause(result, true, 0x0409), c.cause);
    }
    const std::int32_t missing = load_config_document("C:\\missing.xml", sources);
    EXPECT_EQ(config_failure_cause(missing, false, 0x0409),
              u"The configuration file cannot be read (error 0x80070002).");
}

TEST(ConfigLoading, FailureCausesInThreeLanguages) {
    struct Case {
        std::int32_t result;
        const char16_t *cn, *tr;
    };
    const Case cases[] = {
        {static_cast<std::int32_t>(0x80072EFD), u"无法连接银行服务器（错误 0x80072EFD）。",
         u"無法連接銀行服務器（錯誤 0x80072EFD）。"},
        {static_cast<std::int32_t>(0x80190194), u"银行服务器返回错误（状态 404）。",
         u"銀行服務器返回錯誤（狀態 404）。"},
        {config_load_failed, u"收到的内容不是配置文件（可能是错误页面或不完整的文件）。",
         u"收到的內容不是配置文件（可能是錯誤頁面或不完整的文件）。"},
        {result_too_large, u"配置文件过大（超过 8 MB）。", u"配置文件過大（超過 8 MB）。"},
        {config_signature_missing, u"配置文件缺少签名。", u"配置文件缺少簽名。"},
        {config_signature_bad, u"配置文件的签名无效。", u"配置文件的簽名無效。"},
        {config_signature_older, u"配置文件比已接受的版本更旧。", u"配置文件比已接受的版本更舊。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config_failure_cause(c.result, true, 2052), c.cn) << std::hex << c.result;
        EXPECT_EQ(config_failure_cause(c.result, true, 1028), c.tr) << std::hex << c.result;
        EXPECT_EQ(config_failure_cause(c.result, true, 3076), c.tr) << std::hex << c.result;
        EXPECT_FALSE(config_failure_cause(c.result, true, 1041).empty());
    }
}

TEST_F(Loader, CachedCopyAfterAGoodFetchServesAFailedOne) {
    FeatureSwitches::set(config_cache, 1);
    const std::string url = "https://bank.example/helper/item.xml";
    sources.fetch_result = static_cast<std::int32_t>(0x80072EE7);
    // With the cache on, a failed fetch falls through to the cached copy, so the caller sees the
    // cache's 0x80070002 and not the fetch's 0x80072EE7.
    EXPECT_EQ(load_config_document(url, sources), static_cast<std::int32_t>(0x80070002));  // nothing cached yet
    sources.fetch_result = 0;
    sources.fetch_body = good;
    EXPECT_EQ(load_config_document(url, sources), 0);
    EXPECT_EQ(sources.cache.at(url), good);
    sources.fetch_result = static_cast<std::int32_t>(0x80072EE7);
    // 1 means loaded from the cached copy, 0 means loaded fresh, and negative values are failures.
    // Callers that test for 0 alone would take this for an error.
    EXPECT_EQ(load_config_document(url, sources), 1);
    EXPECT_EQ(config_item_count(), 1u);
    // The base comes from the URL asked for, also when the bytes came from the cache.
    EXPECT_EQ(get_attribute(current_config()->root_attributes, "base"), "https://bank.example/helper/");
}

TEST_F(Loader, EnvelopeIsOpenedWithTheDeploymentKey) {
    FeatureSwitches::set(config_envelope, 1);
    const std::string& key = Selvarine::Testing::envelope_keys().private_der;
    const std::string material = "0123456789abcdef0123456789abcdef";
    // The material is exactly 32 bytes, so repeating it to 64 leaves it whole as the key, and its
    // first 16 bytes are the IV.
    sources.fetch_body = Selvarine::Testing::base64(
        Selvarine::Testing::seal_envelope_bytes(key, material, material, material.substr(0, 16), good));
    // The same sealed body is loaded twice; the key held by the sources is the sole difference
    // between failure and success.
    EXPECT_EQ(load_config_document("https://bank.example/e.xml", sources), config_load_failed);  // no key
    sources.key = key;
    EXPECT_EQ(load_config_document("https://bank.example/e.xml", sources), 0);
    EXPECT_EQ(config_item_count(), 1u);
}

TEST(ConfigLoading, SourceKindBaseAndCacheName) {
    EXPECT_TRUE(is_url_source("http://a"));
    EXPECT_TRUE(is_url_source("HtTpS://a"));
    EXPECT_TRUE(is_url_source("httpx"));  // only the first four characters count
    EXPECT_FALSE(is_url_source("htt"));
    EXPECT_FALSE(is_url_source("C:\\http\\a.xml"));
    EXPECT_EQ(config_base_of("https://h/a/b.xml"), "https://h/a/");
    EXPECT_EQ(config_base_of("https://h/"), "https://h/");
    // Without a slash there is nothing to cut, and the text comes back whole.
    EXPECT_EQ(config_base_of("nohost"), "nohost");
    // MD5("https://bank.example/helper/item_chenglan_L_v1.xml"), lower-case hex.
    const std::string name = config_cache_file_name("https://bank.example/helper/item_chenglan_L_v1.xml");
    // 32 hex digits of the MD5 plus the four characters of ".mdc".
    EXPECT_EQ(name.size(), 32u + 4u);
    EXPECT_EQ(config_cache_file_name(""), "d41d8cd98f00b204e9800998ecf8427e.mdc");
    EXPECT_EQ(config_cache_file_name("abc"), "900150983cd24fb0d6963f7d28e17f72.mdc");
}

TEST(ConfigLoading, DisplayNameByUserInterfaceLanguage) {
    ConfigItem full, only_name;
    full.attributes.set("name", "控件");
    full.attributes.set("name_tr", "控件繁");
    full.attributes.set("name_en", "Control");
    only_name.attributes.set("name", "控件");
    // An empty name_en counts as missing, just like the absent name_tr, so every language falls
    // back to name.
    only_name.attributes.set("name_en", "");
    struct Case {
        std::uint16_t language;
        const char* full;
        const char* only_name;
    };
    // 2052 is simplified Chinese and takes name; 1028 (Taiwan) and 3076 (Hong Kong) take name_tr.
    // The rest, Japanese 1041 included, take name_en.
    const Case cases[] = {{2052, "控件", "控件"},    {1028, "控件繁", "控件"},  {3076, "控件繁", "控件"},
                          {1033, "Control", "控件"}, {1041, "Control", "控件"}, {2057, "Control", "控件"}};
    for (const auto& c : cases) {
        EXPECT_EQ(item_display_name(full, c.language), c.full) << c.language;
        EXPECT_EQ(item_display_name(only_name, c.language), c.only_name) << c.language;
    }
}

TEST(ConfigLoading, ErrorDialogTextsInThreeLanguages) {
    EXPECT_EQ(config_error_texts(2052).text, u"获取配置失败，请检查您的网络。");
    EXPECT_EQ(config_error_texts(2052).heading, u"错误");
    EXPECT_EQ(config_error_texts(1028).text, u"獲取配置失敗，請檢查您的網絡。");
    EXPECT_EQ(config_error_texts(3076).heading, u"錯誤");
    EXPECT_EQ(config_error_texts(1041).text, u"Failed to obtain the configuration, please check your network.");
    EXPECT_EQ(config_error_texts(1033).heading, u"Error");
}

TEST(ConfigSource, FromTheUserOnlyWhenTheMachineAllowsIt) {
    const std::u16string bank = u"https://ebank.example/helper/item.xml";
    struct Case {
        const char* what;
        std::u16string machine, user;
        bool allowed;
        std::u16string source;
        bool ignored;
    };
    // The order is machine, then user if allowed, then the bank's default. The ignored flag is set
    // when a user's source was dropped for lack of permission, but not when it equals the default,
    // since nothing changes then.
    const Case cases[] = {
        {"nothing set", u"", u"", false, bank, false},
        {"the machine's source", u"https://admin.example/c.xml", u"", false, u"https://admin.example/c.xml", false},
        {"the machine's source wins", u"https://admin.example/c.xml", u"C:\\evil.xml", true,
         u"https://admin.example/c.xml", false},
        {"the user's, not allowed", u"", u"https://evil.example/c.xml", false, bank, true},
        {"the user's file, not allowed", u"", u"C:\\Users\\x\\c.xml", false, bank, true},
        {"the user's, allowed", u"", u"https://other.example/c.xml", true, u"https://other.example/c.xml", false},
        {"the user names the bank's own", u"", bank, false, bank, false},
    };
    for (const Case& c : cases) {
        const ConfigSourceChoice choice = choose_config_source(c.machine, c.user, c.allowed, bank);
        EXPECT_EQ(choice.source, c.source) << c.what;
        EXPECT_EQ(choice.user_setting_ignored, c.ignored) << c.what;
    }
}
