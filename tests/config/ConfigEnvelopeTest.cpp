#include "config/ConfigEnvelope.h"

#include "base/FeatureSwitches.h"
#include "config/ConfigDocument.h"
#include "tests/config/EnvelopeTestKit.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

const std::string document =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><checkitems base=\"https://b.example/\">"
    "<item name=\"控件\" name_en=\"Control\"><installer>c.exe</installer></item>"
    "<data name=\"bank_url\">https://bank.example/</data></checkitems>";

std::string repeat_to(const std::string& material, std::size_t size) {
    std::string out;
    while (out.size() < size) out += material[out.size() % material.size()];
    return out;
}

// Material as the program uses it: repeated (or cut) to 64 bytes; key 0-31, IV 0-15.
std::string sealed(const std::string& material, const std::string& text, const std::string& key_der) {
    const std::string buffer = repeat_to(material, 64);
    return base64(seal_envelope_bytes(key_der, material, buffer.substr(0, 32), buffer.substr(0, 16), text));
}

class Envelope : public ::testing::Test {
protected:
    void SetUp() override { FeatureSwitches::set(config_envelope, 1); }
    void TearDown() override { FeatureSwitches::clear(); }
    const std::string& key() const { return envelope_keys().private_der; }
};

}  // namespace

TEST(EnvelopeSwitchOff, TextComesBackByteForByte) {
    FeatureSwitches::clear();
    const std::string texts[] = {document, "QUJD", std::string("\0\x01\xff<", 4), ""};
    for (const auto& text : texts) EXPECT_EQ(decode_config_envelope(text, envelope_keys().private_der), text);
}

TEST_F(Envelope, RoundTripDecodesAndParses) {
    const std::string material = "0123456789abcdef0123456789ABCDEF!";  // 33 bytes
    const std::string text = decode_config_envelope(sealed(material, document, key()), key());
    EXPECT_EQ(text, document);
    ConfigDocument parsed;
    ASSERT_TRUE(parse_config_text(text, parsed));
    ASSERT_EQ(parsed.items.size(), 1u);
    EXPECT_EQ(get_attribute(parsed.items[0].attributes, "name_en"), "Control");
    EXPECT_EQ(parsed.data.get("bank_url"), "https://bank.example/");
}

TEST_F(Envelope, SixteenBytesOfMaterialFillTheBufferFourTimes) {
    const std::string material = "ABCDEFGHIJKLMNOP";
    const std::string four = material + material + material + material;
    const std::string envelope = base64(seal_envelope_bytes(key(), material, four.substr(0, 32), material, document));
    EXPECT_EQ(decode_config_envelope(envelope, key()), document);
}

TEST_F(Envelope, MaterialBeyondSixtyFourBytesIsIgnored) {
    std::string material;
    for (int i = 0; i < 100; ++i) material += static_cast<char>('!' + i % 90);
    const std::string envelope =
        base64(seal_envelope_bytes(key(), material, material.substr(0, 32), material.substr(0, 16), document));
    EXPECT_EQ(decode_config_envelope(envelope, key()), document);
    // A sender that keyed with bytes past the 64th is not understood.
    const std::string wrong =
        base64(seal_envelope_bytes(key(), material, material.substr(64, 32), material.substr(0, 16), document));
    ConfigDocument parsed;
    EXPECT_FALSE(parse_config_text(decode_config_envelope(wrong, key()), parsed));
}

// A document of `length` bytes (white space added after the root element).
std::string document_of_length(std::size_t length) { return document + std::string(length - document.size(), ' '); }

TEST_F(Envelope, Base64TrimmingAndWhatBreaksIt) {
    // 512 + 16m bytes end their Base64 in "==" (m % 3 == 2), "=" (m % 3 == 0) or nothing (m % 3 == 1).
    const std::size_t m0 = (document.size() + 16) / 16 + 3;
    for (std::size_t m = m0; m < m0 + 3; ++m) {
        // Five bytes of PKCS#7 padding (not white space, so that they show in the text).
        const std::string text = document_of_length(16 * m - 5);
        const std::string envelope = sealed("key material", text, key());
        const std::size_t equals = envelope.size() - envelope.find_last_not_of('=') - 1;
        ASSERT_EQ(equals, (3 - (512 + 16 * m) % 3) % 3);
        SCOPED_TRACE("padding " + std::to_string(equals));
        EXPECT_EQ(decode_config_envelope(" \t" + envelope, key()), text);
        const std::string trailed = decode_config_envelope(envelope + "\r\n", key());
        ConfigDocument parsed;
        if (equals == 0) {
            // Nothing to miscount: blanks, line ends and "-" after the text are dropped.
            EXPECT_EQ(trailed, text);
            EXPECT_EQ(decode_config_envelope(envelope + " \t-", key()), text);
        } else {
            // A line break after the "=": one or two bytes too many, no longer whole AES
            // blocks; the padding stays in the text, which is no document.
            EXPECT_EQ(trailed, text + std::string(5, '\x05'));
            EXPECT_FALSE(parse_config_text(trailed, parsed));
        }
        // A line break inside: not decodable at all.
        EXPECT_EQ(decode_config_envelope(envelope.substr(0, 40) + "\n" + envelope.substr(40), key()), "");
    }
    EXPECT_EQ(decode_envelope_base64("QUJD"), "ABC");
    EXPECT_EQ(decode_envelope_base64("QUI="), "AB");
    EXPECT_EQ(decode_envelope_base64("QQ=="), "A");
    EXPECT_EQ(decode_envelope_base64("QQ==\n"), std::string("A\0\0", 3));
    EXPECT_EQ(decode_envelope_base64("QUJ"), "");
    EXPECT_EQ(decode_envelope_base64("QU*D"), "");
}

TEST_F(Envelope, PlainXmlWrongKeysAndShortInputDecodeToNothing) {
    EXPECT_EQ(decode_config_envelope(document, key()), "");
    const std::string envelope = sealed("material", document, key());
    EXPECT_EQ(decode_config_envelope(envelope, ""), "");
    EXPECT_EQ(decode_config_envelope(envelope, envelope_keys().other_private_der), "");
    EXPECT_EQ(decode_config_envelope(envelope, "not a key"), "");
    // Exactly one RSA block and nothing after it.
    const std::string bytes =
        seal_envelope_bytes(key(), "material", repeat_to("material", 32), repeat_to("material", 16), document);
    EXPECT_EQ(decode_config_envelope(base64(bytes.substr(0, 512)), key()), "");
    // Shorter than a block: refused without reading past the end.
    EXPECT_EQ(decode_config_envelope(base64(bytes.substr(0, 511)), key()), "");
    EXPECT_EQ(decode_config_envelope(base64(bytes.substr(0, 3)), key()), "");
}
