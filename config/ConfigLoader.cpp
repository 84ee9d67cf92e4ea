#include "config/ConfigLoader.h"

#include "External/include/openssl/OpenSSLHelper.h"
#include "base/FeatureSwitches.h"
#include "base/LanguageTexts.h"
#include "base/Text.h"
#include "base/ScriptValue.h"
#include "config/ConfigEnvelope.h"
#include "config/ConfigSignature.h"

#include <openssl/evp.h>

#include <cstdio>
#include <functional>

namespace Selvarine::Assistant {

bool is_url_source(const std::string& source) { return ascii_starts_with_ignoring_case(source, "http"); }

std::string config_base_of(const std::string& url) {
    // The slash is kept because resolve_config_url joins without adding one: "x/y/config.xml"
    // gives "x/y/". A text without a slash comes back whole.
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(0, slash + 1);
}

// The name depends on the URL alone, not on what was downloaded, so a later load of the same URL
// finds the same file. Hashing also keeps slashes and other characters of the URL out of the file
// name.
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
    // An item without a translated name shows its plain "name".
    return std::string(other.empty() ? name : other);
}

ConfigErrorTexts config_error_texts(std::uint16_t ui_language) {
    // 1028 and 3076 (zh-TW, zh-HK) read Traditional Chinese, as every host text does.
    static const ConfigErrorTexts simplified{u"错误", u"获取配置失败，请检查您的网络。"};
    static const ConfigErrorTexts traditional{u"錯誤", u"獲取配置失敗，請檢查您的網絡。"};
    static const ConfigErrorTexts english{u"Error", u"Failed to obtain the configuration, please check your network."};
    return language_texts(text_language_for(ui_language), simplified, traditional, english);
}

std::u16string config_failure_cause(std::int32_t result, bool from_url, std::uint16_t ui_language) {
    struct Causes {
        const char16_t *unreachable, *unreadable, *status, *not_document, *too_large, *unsigned_, *bad, *older;
    };
    static const Causes simplified{u"无法连接银行服务器（错误 %s）。",
                                   u"无法读取配置文件（错误 %s）。",
                                   u"银行服务器返回错误（状态 %s）。",
                                   u"收到的内容不是配置文件（可能是错误页面或不完整的文件）。",
                                   u"配置文件过大（超过 8 MB）。",
                                   u"配置文件缺少签名。",
                                   u"配置文件的签名无效。",
                                   u"配置文件比已接受的版本更旧。"};
    static const Causes traditional{u"無法連接銀行服務器（錯誤 %s）。",
                                    u"無法讀取配置文件（錯誤 %s）。",
                                    u"銀行服務器返回錯誤（狀態 %s）。",
                                    u"收到的內容不是配置文件（可能是錯誤頁面或不完整的文件）。",
                                    u"配置文件過大（超過 8 MB）。",
                                    u"配置文件缺少簽名。",
                                    u"配置文件的簽名無效。",
                                    u"配置文件比已接受的版本更舊。"};
    static const Causes english{u"The bank's server cannot be reached (error %s).",
                                u"The configuration file cannot be read (error %s).",
                                u"The bank's server answered with an error (status %s).",
                                u"What arrived is not a configuration document (an error page or a cut document).",
                                u"The configuration document is too large (more than 8 MB).",
                                u"The configuration document has no signature.",
                                u"The configuration document's signature is not valid.",
                                u"The configuration document is older than the one last accepted."};
    const Causes& causes = language_texts(text_language_for(ui_language), simplified, traditional, english);
    auto with = [](const char16_t* pattern, const std::string& value) {
        std::u16string text = pattern;
        const std::size_t at = text.find(u"%s");
        return at == std::u16string::npos ? text : text.replace(at, 2, utf8_to_utf16(value));
    };
    const auto code = static_cast<std::uint32_t>(result);
    // An HTTP status travels in the low word of a result of the HTTP facility (25).
    if ((code & 0xFFFF0000u) == 0x80190000u) return with(causes.status, std::to_string(code & 0xFFFFu));
    if (result == result_too_large) return causes.too_large;
    if (result == config_load_failed) return causes.not_document;
    if (result == config_signature_missing) return causes.unsigned_;
    if (result == config_signature_bad) return causes.bad;
    if (result == config_signature_older) return causes.older;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
    return with(from_url ? causes.unreachable : causes.unreadable, hex);
}

namespace {

// With a signing key: the signature beside the document must hold, else the
// document counts as not obtained.
Result signed_document(Result obtained, const std::string& text, const std::string& key,
                       const std::function<Result(std::string&)>& read_signature, ConfigSources& sources,
                       std::string& signature, std::int64_t& signed_at) {
    if (failed(obtained) || key.empty()) return obtained;
    signature.clear();
    if (const Result read = read_signature(signature); failed(read))
        return read == result_too_large ? config_signature_bad : config_signature_missing;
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
    // The machine's source wins outright. A user source counts only if it differs from the default
    // and is allowed; if it is not allowed, the default is used and the second field is true,
    // which tells the caller that a user setting was passed over.
    if (!machine_source.empty()) return {machine_source, false};
    if (user_source.empty() || user_source == default_source) return {default_source, false};
    if (user_source_allowed) return {user_source, false};
    return {default_source, true};
}

}  // namespace Selvarine::Assistant
