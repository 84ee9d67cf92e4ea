#include "config/ConfigLoader.h"

#include "base/FeatureSwitches.h"
#include "base/LanguageTexts.h"
#include "config/ConfigEnvelope.h"
#include "config/ConfigSignature.h"
#include "External/include/openssl/OpenSSLHelper.h"

#include <openssl/evp.h>

#include <functional>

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
    const std::string_view name = get_attribute(item.attributes, "name");
    const TextLanguage language = text_language_for(ui_language);
    if (language == TextLanguage::simplified) return std::string(name);
    const std::string_view other =
        get_attribute(item.attributes, language == TextLanguage::traditional ? "name_tr" : "name_en");
    return std::string(other.empty() ? name : other);
}

ConfigErrorTexts config_error_texts(std::uint16_t ui_language) {
    // 1028 and 3076 (zh-TW, zh-HK) read Traditional Chinese, as every host text does.
    static const ConfigErrorTexts simplified{u"错误", u"获取配置失败，请检查您的网络。"};
    static const ConfigErrorTexts traditional{u"錯誤", u"獲取配置失敗，請檢查您的網絡。"};
    static const ConfigErrorTexts english{u"Error", u"Failed to obtain the configuration, please check your network."};
    return language_texts(text_language_for(ui_language), simplified, traditional, english);
}

namespace {

// With a signing key: the signature beside the document must hold, else the
// document counts as not obtained.
Result signed_document(Result obtained, const std::string& text, const std::string& key,
                       const std::function<Result(std::string&)>& read_signature, ConfigSources& sources,
                       std::string& signature, std::int64_t& signed_at) {
    if (failed(obtained) || key.empty()) return obtained;
    signature.clear();
    if (failed(read_signature(signature))) return result_fail;
    return verify_config_signature(key, text, signature, sources.last_signed_at(), &signed_at);
}

}  // namespace

std::int32_t load_config_document(const std::string& source, ConfigSources& sources) {
    clear_config();
    auto document = std::make_shared<ConfigDocument>();
    std::string text, signature;
    std::int32_t result = 0;
    bool from_cache = false;
    const std::string key = sources.signing_key();
    std::int64_t signed_at = 0;
    const std::string signature_source = source + ".sig";
    if (is_url_source(source)) {
        result = sources.fetch(source, text, max_config_document_size);
        result = signed_document(
            result, text, key,
            [&](std::string& bytes) { return sources.fetch(signature_source, bytes, max_config_signature_file); },
            sources, signature, signed_at);
        document->root_attributes.set("base", config_base_of(source));
        if (FeatureSwitches::enabled(config_cache)) {
            if (failed(result)) {
                text.clear();
                result = sources.read_cached_copy(source, text, max_config_document_size);
                result = signed_document(
                    result, text, key,
                    [&](std::string& bytes) {
                        return sources.read_cached_copy(signature_source, bytes, max_config_signature_file);
                    },
                    sources, signature, signed_at);
                from_cache = true;
            } else {
                sources.write_cached_copy(source, text);
                if (!key.empty()) sources.write_cached_copy(signature_source, signature);
            }
        }
    } else {
        result = sources.read_file(source, text, max_config_document_size);
        result = signed_document(
            result, text, key,
            [&](std::string& bytes) { return sources.read_file(signature_source, bytes, max_config_signature_file); },
            sources, signature, signed_at);
    }
    if (failed(result)) return result;

    const std::string plain = decode_config_envelope(
        text, FeatureSwitches::enabled(config_envelope) ? sources.envelope_key() : std::string());
    if (!parse_config_text(plain, *document)) return config_load_failed;
    document->signature_verified = !key.empty();
    if (!key.empty() && signed_at > sources.last_signed_at()) sources.store_signed_at(signed_at);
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
