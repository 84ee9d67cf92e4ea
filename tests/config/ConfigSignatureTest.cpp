// The signed configuration: with the bank's key, a document counts only with a
// good, not older signature; every other case is a failed download.
#include "config/ConfigLoader.h"
#include "config/ConfigSignature.h"

#include "base/FeatureSwitches.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

// The signature covers these exact bytes, so even a change that leaves the XML's meaning alone
// breaks it.
const std::string document_text = R"(<checkitems><item name="控件"/><data name="d">v</data></checkitems>)";

// A signing key pair made for the test.
struct SigningKey {
    // The size passed to EVP_PKEY_get_raw_public_key is read as the buffer's capacity and then
    // overwritten with the length, so public_key must be resized before the call. Raw bytes, not
    // DER, are what signing_key hands to the loader.
    SigningKey() {
        EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        key.reset(made);
        std::size_t size = config_signing_key_size;
        public_key.resize(size);
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &size);
    }
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so the digest argument must be null and the message goes
        // through the one-shot EVP_DigestSign; the update and final calls do not support it.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        std::string signature(config_signature_size, '\0');
        std::size_t size = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }
    // The signature file of a document, signed at that time.
    std::string signature_file(const std::string& document, std::int64_t at) const {
        // The time line is part of the signed message, so it can't be altered without breaking the
        // signature. config_signed_message is the loader's own function, which keeps both sides on
        // the same layout.
        const std::string line = "signed-at " + std::to_string(at);
        const std::string signature = sign(config_signed_message(line, document));
        // Base64 needs 4 characters for each 3 bytes begun, and EVP_EncodeBlock adds a terminating
        // zero. For the 64 bytes of an Ed25519 signature that is 4 * 22 + 1 = 89; the returned
        // length, 88, leaves out the zero and is used to trim the string.
        std::string encoded(4 * ((signature.size() + 2) / 3) + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                           reinterpret_cast<const unsigned char*>(signature.data()),
                                           static_cast<int>(signature.size()));
        encoded.resize(static_cast<std::size_t>(length));
        return line + "\n" + encoded + "\n";
    }
    // Owns the key and frees it with EVP_PKEY_free. The deleter is a function pointer, so it has
    // to be given here even while the key is still null.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    std::string public_key;
};

class ServingSources : public ConfigSources {
public:
    std::int32_t fetch(const std::string& url, std::string& body, std::size_t limit) override {
        limits[url] = limit;
        auto found = served.find(url);
        if (found == served.end()) return static_cast<std::int32_t>(0x80072EE7);
        if (found->second.size() > limit) return result_too_large;
        body = found->second;
        return 0;
    }
    std::int32_t read_file(const std::string& path, std::string& bytes, std::size_t limit) override {
        return fetch(path, bytes, limit);
    }
    std::int32_t read_cached_copy(const std::string& url, std::string& bytes, std::size_t limit) override {
        auto found = cache.find(url);
        if (found == cache.end()) return static_cast<std::int32_t>(0x80070002);
        if (found->second.size() > limit) return result_too_large;
        bytes = found->second;
        return 0;
    }
    void write_cached_copy(const std::string& url, const std::string& bytes) override { cache[url] = bytes; }
    std::string envelope_key() override { return {}; }
    std::string signing_key() override { return key; }
    std::int64_t last_signed_at() override { return last; }
    void store_signed_at(std::int64_t at) override { last = at; }

    std::map<std::string, std::string> served, cache;
    std::map<std::string, std::size_t> limits;  // asked for, by address
    std::string key;
    std::int64_t last = 0;
};

class SignedConfig : public ::testing::Test {
protected:
    void TearDown() override {
        FeatureSwitches::clear();
        clear_config();
    }
    const std::string url = "https://bank.example/helper/item.xml";
    // GoogleTest builds a new fixture for each test, so both key pairs are fresh every time. The
    // loader is given bank's public key; other signs correctly, but with a key the loader doesn't
    // know.
    SigningKey bank, other;
    ServingSources sources;
};

}  // namespace

TEST_F(SignedConfig, AGoodSignatureLoadsAndEveryFaultIsAFailedDownload) {
    sources.key = bank.public_key;
    const std::string good = bank.signature_file(document_text, 1000);
    std::string changed = document_text;
    changed[changed.find("v</data>")] = 'w';
    struct Case {
        const char* what;
        std::string document, signature;
        bool has_signature;
        std::int32_t result;
    };
    const Case cases[] = {
        {"good signature", document_text, good, true, 0},
        {"one byte of the document changed", changed, good, true, config_signature_bad},
        {"signed by another key", document_text, other.signature_file(document_text, 1000), true, config_signature_bad},
        {"no signature file", document_text, "", false, config_signature_missing},
        {"empty signature file", document_text, "", true, config_signature_bad},
        {"signing time altered", document_text, "signed-at 1001\n" + good.substr(good.find('\n') + 1), true,
         config_signature_bad},
        {"not the signature file's form", document_text, "signature: " + good, true, config_signature_bad},
        {"signature cut short", document_text, good.substr(0, good.size() - 10) + "\n", true, config_signature_bad},
        {"a huge signature file", document_text, good + std::string(2000, 'A'), true, config_signature_bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sources.served.clear();
        sources.last = 0;
        sources.served[url] = c.document;
        if (c.has_signature) sources.served[url + ".sig"] = c.signature;
        const std::int32_t result = load_config_document(url, sources);
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(config_item_count(), 1u);
            EXPECT_TRUE(current_config()->signature_verified);
            EXPECT_EQ(sources.last, 1000);
        } else {
            EXPECT_LT(result, 0);
            EXPECT_EQ(config_item_count(), 0u);
            EXPECT_EQ(sources.last, 0);
        }
    }
}

// The signature file is read with its own small limit, the document with the
// document's (the sources refuse what is beyond).
TEST_F(SignedConfig, TheSignatureAndTheDocumentAreReadWithinTheirLimits) {
    sources.key = bank.public_key;
    sources.served[url] = document_text;
    sources.served[url + ".sig"] = bank.signature_file(document_text, 1000);
    ASSERT_EQ(load_config_document(url, sources), 0);
    EXPECT_EQ(sources.limits.at(url), max_config_document_size);
    EXPECT_EQ(sources.limits.at(url + ".sig"), max_config_signature_file);
    EXPECT_EQ(max_config_signature_file, 1024u);
}

TEST_F(SignedConfig, AnOlderSignatureThanTheLastAcceptedIsRefused) {
    sources.key = bank.public_key;
    sources.served[url] = document_text;
    sources.served[url + ".sig"] = bank.signature_file(document_text, 2000);
    ASSERT_EQ(load_config_document(url, sources), 0);
    EXPECT_EQ(sources.last, 2000);
    // The same time again is fine; an earlier one is a rollback.
    EXPECT_EQ(load_config_document(url, sources), 0);
    sources.served[url + ".sig"] = bank.signature_file(document_text, 1999);
    EXPECT_EQ(load_config_document(url, sources), config_signature_older);
    EXPECT_EQ(config_item_count(), 0u);
    EXPECT_EQ(sources.last, 2000);
}

TEST_F(SignedConfig, TheCachedCopyIsVerifiedTheSameWay) {
    FeatureSwitches::set(config_cache, 1);
    sources.key = bank.public_key;
    sources.served[url] = document_text;
    sources.served[url + ".sig"] = bank.signature_file(document_text, 3000);
    ASSERT_EQ(load_config_document(url, sources), 0);
    // The signature is cached along with the document under its own URL, because without it the
    // copy could not be verified later.
    EXPECT_EQ(sources.cache.count(url + ".sig"), 1u);
    // The server is gone: the cached copy and its signature serve.
    sources.served.clear();
    // The cached signature carries 3000, the same time as the one stored, and an equal time is
    // accepted. If it had to be newer, the cache could never serve the last good document.
    EXPECT_EQ(load_config_document(url, sources), 1);
    // A cached copy changed on disk is no configuration.
    sources.cache[url] = document_text + " ";
    // The added space is harmless to XML, but the signed bytes differ, so the copy is refused and
    // the document left empty.
    EXPECT_LT(load_config_document(url, sources), 0);
    EXPECT_EQ(config_item_count(), 0u);
}

TEST_F(SignedConfig, FileSourcesCarryTheirSignatureBeside) {
    sources.key = bank.public_key;
    sources.served["D:\\config\\item.xml"] = document_text;
    // With a key set, a local file is held to the same rule as a download: without the .sig entry
    // next to it, it does not load.
    EXPECT_LT(load_config_document("D:\\config\\item.xml", sources), 0);
    sources.served["D:\\config\\item.xml.sig"] = bank.signature_file(document_text, 5);
    EXPECT_EQ(load_config_document("D:\\config\\item.xml", sources), 0);
}

// sources.key stays empty here, which turns verification off: no .sig is served and the load still
// succeeds, but signature_verified stays false so that callers can tell the difference.
TEST_F(SignedConfig, WithoutAKeyDocumentsLoadAsBefore) {
    sources.served[url] = document_text;
    EXPECT_EQ(load_config_document(url, sources), 0);
    EXPECT_FALSE(current_config()->signature_verified);
}

TEST(ConfigSigningKey, HexTextOfExactly32Bytes) {
    const std::string hex(64, 'a');
    EXPECT_EQ(config_signing_key_from_hex(hex), std::string(32, '\xaa'));
    // Surrounding white space is dropped and upper-case digits are accepted, as a value pasted
    // from a text file may have both.
    EXPECT_EQ(config_signing_key_from_hex(" " + std::string(64, 'F') + "\n"), std::string(32, '\xff'));
    EXPECT_EQ(config_signing_key_from_hex(std::string(63, 'a')), "");
    // 66 digits are valid hex but make 33 bytes. The key is refused and not cut to 32.
    EXPECT_EQ(config_signing_key_from_hex(std::string(66, 'a')), "");
    EXPECT_EQ(config_signing_key_from_hex(std::string(62, 'a') + "zz"), "");
    // A malformed key gives the same empty result as no key at all, so the return value alone does
    // not tell the two apart.
    EXPECT_EQ(config_signing_key_from_hex(""), "");
}
