// Loading the configuration: from a URL (with the optional cached copy) or a
// file, through the envelope, into the published document.
#pragma once

#include "base/Result.h"
#include "config/ConfigDocument.h"

#include <cstdint>
#include <string>

namespace Selvarine::Assistant {

constexpr Result config_load_failed = result_fail;
// Loaded, from the cached copy.
constexpr Result config_loaded_from_cache = result_false;

// The most the loader takes of a document (as fetched or read, before the
// envelope is opened) and of its signature file; beyond, the read fails with
// result_too_large and nothing more is read.
constexpr std::size_t max_config_document_size = 8 * 1024 * 1024;

// What the loader needs from the outside world. Results are HRESULT-style:
// negative for failure; more than `limit` bytes fail with result_too_large.
class ConfigSources {
public:
    virtual ~ConfigSources() = default;
    // GET into body; an HTTP error status is a failure.
    [[nodiscard]] virtual std::int32_t fetch(const std::string& url, std::string& body, std::size_t limit) = 0;
    // The whole file, environment variables in the path not expanded.
    [[nodiscard]] virtual std::int32_t read_file(const std::string& path, std::string& bytes, std::size_t limit) = 0;
    [[nodiscard]] virtual std::int32_t read_cached_copy(const std::string& url, std::string& bytes,
                                                        std::size_t limit) = 0;
    virtual void write_cached_copy(const std::string& url, const std::string& bytes) = 0;
    // The envelope private key (DER), empty when the deployment has none.
    virtual std::string envelope_key() = 0;
    // The bank's configuration-signing public key (32 raw bytes); empty when
    // the program carries none, and documents are taken unsigned.
    virtual std::string signing_key() { return {}; }
    // The signing time of the last signed document accepted, and its update.
    virtual std::int64_t last_signed_at() { return 0; }
    virtual void store_signed_at(std::int64_t) {}
};

// 0 loaded from the source, 1 from the cached copy, negative on failure
// (then the published document stays empty). With a signing key, a document
// whose signature (its address or path with ".sig" appended) is missing, bad,
// or older than the last accepted counts as a failed download.
[[nodiscard]] std::int32_t load_config_document(const std::string& source, ConfigSources& sources);

// A source is a URL when it begins with "http", in any letter case.
bool is_url_source(const std::string& source);
// The URL up to and including its last "/" (the whole URL without one).
std::string config_base_of(const std::string& url);
// Lower-case hexadecimal MD5 of the URL's bytes, then ".mdc".
std::string config_cache_file_name(const std::string& url);
// The item's name for the page in the user-interface language.
std::string item_display_name(const ConfigItem& item, std::uint16_t ui_language);

// The texts of the dialog shown when no configuration could be obtained.
struct ConfigErrorTexts {
    std::u16string heading, text;
};
ConfigErrorTexts config_error_texts(std::uint16_t ui_language);
// The second line of that dialog and of its trace: which failure it was, in
// the UI language, for a negative result of load_config_document (`from_url`:
// the source was an address, not a file).
std::u16string config_failure_cause(std::int32_t result, bool from_url, std::uint16_t ui_language);

// Where the configuration comes from. It decides what the elevated program
// installs, so a per-user setting (any program of the user can write it) is
// honoured only when an administrator allows it; a machine-wide source set by
// an administrator always is.
struct ConfigSourceChoice {
    std::u16string source;
    bool user_setting_ignored = false;
};
ConfigSourceChoice choose_config_source(const std::u16string& machine_source, const std::u16string& user_source,
                                        bool user_source_allowed, const std::u16string& default_source);

}  // namespace Selvarine::Assistant
