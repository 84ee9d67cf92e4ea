#include "config/ConfigLoader.h"

#include "base/FeatureSwitches.h"
#include "base/LanguageTexts.h"
#include "config/ConfigEnvelope.h"
#include "External/include/openssl/OpenSSLHelper.h"

#include <openssl/evp.h>


namespace Selvarine::Assistant {

bool is_url_source(const std::string& source) {
    if (source.size() < 4) return false;
    const char* http = "http";
    for (int i = 0; i < 4; ++i) {
        char c = source[static_cast<std::size_t>(i)];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != http[i]) return false;
    }
    return true;
}

std::string config_base_of(const std::string& url) {
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(0, slash + 1);
}

std::string config_cache_file_name(const std::string& url) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(url.data(), url.size(), digest, &length, EVP_md5(), nullptr);
    return Crypto::hex_lower(digest, length) + ".mdc";
}

std::string item_display_name(const ConfigItem& item, std::uint16_t ui_language) {
    const std::string& name = get_attribute(item.attributes, "name");
    const TextLanguage language = text_language_for(ui_language);
    if (language == TextLanguage::simplified) return name;
    const std::string& other =
        get_attribute(item.attributes, language == TextLanguage::traditional ? "name_tr" : "name_en");
    return other.empty() ? name : other;
}

ConfigErrorTexts config_error_texts(std::uint16_t ui_language) {
    // 1028 and 3076 (zh-TW, zh-HK) read Traditional Chinese, as every host text does.
    static const ConfigErrorTexts simplified{u"错误", u"获取配置失败，请检查您的网络。"};
    static const ConfigErrorTexts traditional{u"錯誤", u"獲取配置失敗，請檢查您的網絡。"};
    static const ConfigErrorTexts english{u"Error", u"Failed to obtain the configuration, please check your network."};
    return language_texts(text_language_for(ui_language), simplified, traditional, english);
}

std::int32_t load_config_document(const std::string& source, ConfigSources& sources) {
    clear_config();
    auto document = std::make_shared<ConfigDocument>();
    std::string text;
    std::int32_t result = 0;
    bool from_cache = false;
    if (is_url_source(source)) {
        result = sources.fetch(source, text);
        document->root_attributes.set("base", config_base_of(source));
        if (FeatureSwitches::enabled(config_cache)) {
            if (failed(result)) {
                text.clear();
                result = sources.read_cached_copy(source, text);
                from_cache = true;
            } else {
                sources.write_cached_copy(source, text);
            }
        }
    } else {
        result = sources.read_file(source, text);
    }
    if (failed(result)) return result;

    const std::string plain =
        decode_config_envelope(text, FeatureSwitches::enabled(config_envelope) ? sources.envelope_key() : std::string());
    if (!parse_config_text(plain, *document)) return config_load_failed;
    publish_config(document);
    return from_cache ? config_loaded_from_cache : result_ok;
}

ConfigSourceChoice choose_config_source(const std::u16string& machine_source, const std::u16string& user_source,
                                        bool user_source_allowed, const std::u16string& default_source) {
    if (!machine_source.empty()) return {machine_source, false};
    if (user_source.empty() || user_source == default_source) return {default_source, false};
    if (user_source_allowed) return {user_source, false};
    return {default_source, true};
}

}  // namespace Selvarine::Assistant
