// The key certificate reader over a test provider of ours, registered under
// the key vendors' provider names, with certificates made by the test.
#include "base/Text.h"
#include "usbkey/KeyCertificateReader.h"
#include "usbkey/KeyCertificateText.h"
#include "usbkey/KeyPresence.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using Selvarine::as_wide;
using namespace Selvarine::Assistant;

namespace {

const std::u16string feitian_csp = u"EnterSafe Interpass3000 CSP for CLBank V1.0";
const std::u16string haitai_csp = u"Haitai HaiKey 3000 CSP For CLBank";

// The result keeps its last backslash, so a file name can be appended directly.
std::wstring program_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

bool register_provider(const std::u16string& name, const std::wstring& image) {
    const std::wstring key = L"Software\\Microsoft\\Cryptography\\Defaults\\Provider\\" + std::wstring(as_wide(name));
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr))
        return false;
    const DWORD type = PROV_RSA_FULL;
    const bool ok = !RegSetValueExW(handle, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                                    static_cast<DWORD>((image.size() + 1) * sizeof(wchar_t))) &&
                    !RegSetValueExW(handle, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
    RegCloseKey(handle);
    return ok;
}

FILETIME utc(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return file;
}

std::vector<BYTE> encoded_name(const wchar_t* text) {
    DWORD size = 0;
    // The first call asks just for the size; the second fills the buffer, and a failure there
    // gives an empty name.
    CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr);
    std::vector<BYTE> name(size);
    if (!CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr)) return {};
    name.resize(size);
    return name;
}

// Certificates signed by one throwaway key of the system's provider.
class CertificateMaker {
public:
    // Each early return leaves the public key empty, which is what ready() looks at. make() needs
    // a maker that is ready.
    CertificateMaker() {
        // A verify context keeps the key in memory, so no key container is left on the machine.
        if (!CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return;
        // The upper 16 bits of the flags hold the key length, here 1024 bits.
        if (!CryptGenKey(m_provider, AT_SIGNATURE, 1024 << 16, &m_key)) return;
        DWORD size = 0;
        CryptExportPublicKeyInfo(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size);
        m_public_key.resize(size);
        // The structure written here points into the same buffer, so the vector must keep its
        // storage for as long as make() uses it.
        if (!CryptExportPublicKeyInfo(m_provider, AT_SIGNATURE, X509_ASN_ENCODING,
                                      reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(m_public_key.data()), &size))
            m_public_key.clear();
    }
    ~CertificateMaker() {
        // The key belongs to the provider context, so it goes first.
        if (m_key) CryptDestroyKey(m_key);
        if (m_provider) CryptReleaseContext(m_provider, 0);
    }
    bool ready() const { return !m_public_key.empty(); }

    // `serial` as CryptoAPI keeps it: least significant byte first.
    std::vector<BYTE> make(std::vector<BYTE> serial, const wchar_t* subject, std::size_t padding = 0) {
        // CERT_INFO below only points at the name, serial and filler bytes, so these locals must
        // live until the certificate is signed.
        std::vector<BYTE> issuer = encoded_name(L"C=CN, O=Chenglan Bank, CN=Chenglan Test CA");
        std::vector<BYTE> subject_name = encoded_name(subject);
        std::vector<BYTE> filler(padding, 0x5A);
        CERT_EXTENSION extension{};
        extension.pszObjId = const_cast<char*>("1.3.6.1.4.1.99999.1");
        extension.Value = {static_cast<DWORD>(filler.size()), filler.data()};
        CERT_INFO info{};
        info.dwVersion = CERT_V3;
        info.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
        info.SignatureAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
        info.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
        // The expected texts say 9 March, while the UTC day is still the 8th: 17:00 plus 8 hours
        // is 01:00 on the next day. A reader that took the UTC day would fail.
        info.NotBefore = utc(2021, 3, 8, 17, 0);  // 2021-03-09 01:00 in Shanghai
        info.NotAfter = utc(2026, 3, 8, 17, 30);
        info.Subject = {static_cast<DWORD>(subject_name.size()), subject_name.data()};
        info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(m_public_key.data());
        // Without padding the certificate carries no extension; the filler serves just to make it
        // large.
        if (padding) {
            info.cExtension = 1;
            info.rgExtension = &extension;
        }
        CRYPT_ALGORITHM_IDENTIFIER algorithm{};
        algorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
        DWORD size = 0;
        // Asks for the size first. The buffer is cut afterwards to the length really written, so
        // that no stray bytes follow the certificate in its file.
        CryptSignAndEncodeCertificate(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                      &algorithm, nullptr, nullptr, &size);
        std::vector<BYTE> encoded(size);
        if (!CryptSignAndEncodeCertificate(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                           &algorithm, nullptr, encoded.data(), &size))
            return {};
        encoded.resize(size);
        return encoded;
    }

private:
    HCRYPTPROV m_provider = 0;
    HCRYPTKEY m_key = 0;
    std::vector<BYTE> m_public_key;
};

// The same three languages for which validity_text() gives the Chinese form.
bool chinese_ui() {
    const LANGID language = GetUserDefaultUILanguage();
    return language == 0x0804 || language == 0x0404 || language == 0x0C04;
}

std::u16string expected_validity() {
    return chinese_ui() ? u"2021年03月09日到2026年03月09日" : u"2021/03/09 to 2026/03/09";
}

// The parts stand in the reverse of their encoded order: make() encodes C, O, CN and the text
// reads CN, O, C.
const std::u16string issuer_text = u"CN=Chenglan Test CA, O=Chenglan Bank, C=CN";

// Tests of the reader against the registered test provider. The suite's setup registers it and
// makes the certificate files once; each test then calls containers() to describe the keys before
// it reads, and expect_all_released() to check the handles afterwards.
class KeyCertificateOverTestProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its result with a backslash, so the folder name follows directly.
        folder = std::string(temp) + "selvarine-test-csp\\";
        // The result is ignored because the folder may remain from an earlier run.
        CreateDirectoryA(folder.c_str(), nullptr);
        SetEnvironmentVariableA("SELVARINE_TEST_CSP_FILE", (folder + "containers.txt").c_str());
        const std::wstring image = program_folder() + L"SelvarineTestCsp.dll";
        registered = register_provider(feitian_csp, image) && register_provider(haitai_csp, image);
        // Backed by the page file and zero when new: two LONGs, open contexts first and open keys
        // second. This side maps them for reading only.
        counts_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * sizeof(LONG),
                                            L"Local\\SelvarineTestCspCounts");
        counts = static_cast<LONG*>(MapViewOfFile(counts_mapping, FILE_MAP_READ, 0, 0, 2 * sizeof(LONG)));
        CertificateMaker maker;
        // Leaves `made` at 0, so SetUp() fails every test of the fixture instead of letting them
        // run without certificates.
        if (!maker.ready()) return;
        write("signature.der", maker.make({0x01, 0x02}, L"C=CN, CN=Signature Holder"));
        // Least significant byte first, so the text is 008123. The zero byte keeps the number
        // positive, as 0x81 has its top bit set.
        write("exchange.der", maker.make({0x23, 0x81, 0x00}, L"C=CN, CN=Exchange Holder"));
        write("later.der", maker.make({0x77}, L"C=CN, CN=Later Holder"));
        // The semicolon is also the separator of the joined text; the push test relies on that
        // clash.
        write("semicolon.der", maker.make({0x05}, L"C=CN, CN=\"Zhang;San\""));
        // The filler alone, 8300 bytes, is past the 8192 that the large certificate case is about.
        write("large.der", maker.make({0x06}, L"C=CN, CN=Large Holder", 8300));
        write("garbage.der", std::vector<BYTE>(600, 0x30));
    }

    static void write(const char* name, const std::vector<BYTE>& bytes) {
        std::ofstream file(folder + name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // An empty vector means that signing failed and is not counted. SetUp() expects 6: five
        // certificates and the garbage file.
        if (!bytes.empty()) ++made;
    }

    static std::string path(const char* name) {
        // An empty name must stay empty, not become the bare folder: the blank field stands for a
        // missing key.
        if (!*name) return "";
        return folder + name;
    }

    // Lines "container|signature file|exchange file" over the files made above.
    static void containers(const std::vector<std::vector<std::string>>& lines) {
        // Truncated, so nothing of the previous case remains. The file is closed on return, before
        // the reader runs.
        std::ofstream file(folder + "containers.txt", std::ios::trunc);
        for (const auto& line : lines)
            file << line[0] << '|' << path(line[1].c_str()) << '|' << path(line[2].c_str()) << '\n';
    }

    void SetUp() override {
        // A failed assertion here skips the test's body, so no test reads counters that could not
        // be mapped.
        ASSERT_TRUE(registered);
        ASSERT_EQ(made, 6) << "certificates could not be made";
        ASSERT_NE(counts, nullptr);
    }

    void expect_all_released() {
        EXPECT_EQ(counts[0], 0) << "contexts left open";
        EXPECT_EQ(counts[1], 0) << "keys left open";
    }

    static inline std::string folder;
    static inline bool registered = false;
    static inline int made = 0;
    static inline HANDLE counts_mapping = nullptr;
    static inline LONG* counts = nullptr;
};

// The holder comes before the country because the subject is encoded as C, then CN, and read back
// in reverse.
std::u16string text_of(const std::u16string& serial, const std::u16string& holder) {
    return key_certificate_text(serial, issuer_text, u"CN=" + holder + u", C=CN", expected_validity());
}

}  // namespace

TEST_F(KeyCertificateOverTestProvider, TheLastCertificateWins) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> lines;
        std::u16string text;
    };
    const std::string long_name(2100, 'L');
    // Each line gives container, signature file and exchange file. In the first case both keys
    // have a certificate and the exchange one, serial 008123, is expected over 0201.
    const Case cases[] = {
        {"key exchange over signature",
         {{"c1", "signature.der", "exchange.der"}},
         text_of(u"008123", u"Exchange Holder")},
        {"signature alone", {{"c1", "signature.der", ""}}, text_of(u"0201", u"Signature Holder")},
        {"the last container wins",
         {{"c1", "signature.der", "exchange.der"}, {"c2", "later.der", ""}},
         text_of(u"77", u"Later Holder")},
        {"a later container without keys changes nothing",
         {{"c1", "", "exchange.der"}, {"c2", "", ""}},
         text_of(u"008123", u"Exchange Holder")},
        {"bytes that are no certificate are skipped",
         {{"c1", "signature.der", "garbage.der"}},
         text_of(u"0201", u"Signature Holder")},
        {"a certificate larger than 8192 bytes is skipped",
         {{"c1", "signature.der", "large.der"}},
         text_of(u"0201", u"Signature Holder")},
        {"only bad certificates", {{"c1", "garbage.der", "large.der"}}, u""},
        {"a container name longer than its buffer ends the listing",
         {{"c1", "signature.der", ""}, {long_name, "later.der", ""}, {"c3", "exchange.der", ""}},
         text_of(u"0201", u"Signature Holder")},
        {"no containers", {}, u""},
    };
    // The handles are checked after every case, so a leak shows at the case that caused it,
    // including those where a certificate is skipped.
    for (const auto& c : cases) {
        containers(c.lines);
        EXPECT_EQ(read_key_certificate(feitian_csp, GetUserDefaultUILanguage()), c.text) << c.name;
        expect_all_released();
    }
    // The same library answers under the second name. A provider that is not registered gives an
    // empty text.
    containers({{"c1", "", "exchange.der"}});
    EXPECT_EQ(read_key_certificate(haitai_csp, GetUserDefaultUILanguage()), text_of(u"008123", u"Exchange Holder"));
    EXPECT_EQ(read_key_certificate(u"Selvarine No Such Provider", GetUserDefaultUILanguage()), u"");
    expect_all_released();
}

namespace {

// Keeps each page call as one line of text for comparison; the other services do nothing or give a
// fixed answer.
class RecordingPage : public PageService {
public:
    std::uint16_t ui_language() override { return GetUserDefaultUILanguage(); }
    ScriptValue call_page_function(const std::u16string& name, const std::vector<ScriptValue>& arguments) override {
        std::u16string line = name;
        // Arguments arrive last first, so walking backwards restores the page's order: value,
        // "sn", 2 is written as [ui4 2] [sn] [value].
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
            line += u" [" + (it->is(ScriptType::string) ? it->text() : utf8_to_utf16(describe(*it))) + u"]";
        calls.push_back(line);
        return {};
    }
    int show_box(const HostText&, const HostText&, BoxKind, BoxOwner) override { return 0; }
    YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override { return YesNo::no; }
    void* owner_window() override { return nullptr; }
    void quit() override {}
    void restart() override {}
    std::vector<std::u16string> calls;
};

// Joins the push to the real reader, with the device taken as connected.
class ReaderKeys : public KeyAccess {
public:
    bool is_usb_device_connected(usb_device_id) override { return true; }
    std::u16string read_key_certificate(const std::u16string& name) override {
        // The qualified name is needed: a plain one would find this class's own member, which
        // takes one argument, and not compile.
        return Selvarine::Assistant::read_key_certificate(name, GetUserDefaultUILanguage());
    }
};

}  // namespace

// A text of exactly four fields is pushed field by field and followed by is_can_Open_update.
// Otherwise the four fields are set empty and that last call is not made.
TEST_F(KeyCertificateOverTestProvider, PushSetsFourFieldsOrFourEmptyOnes) {
    ReaderKeys keys;
    containers({{"c1", "signature.der", "exchange.der"}});
    RecordingPage whole;
    push_key_certificate(whole, keys, feitian_csp, 2);
    const std::vector<std::u16string> expected = {
        u"setKeyInfo [ui4 2] [sn] [008123]",
        u"setKeyInfo [ui4 2] [issuer] [" + issuer_text + u"]",
        u"setKeyInfo [ui4 2] [subject] [CN=Exchange Holder, C=CN]",
        u"setKeyInfo [ui4 2] [date] [" + expected_validity() + u"]",
        u"is_can_Open_update",
    };
    EXPECT_EQ(whole.calls, expected);

    const std::vector<std::u16string> empty = {u"setKeyInfo [ui4 2] [sn] []", u"setKeyInfo [ui4 2] [issuer] []",
                                               u"setKeyInfo [ui4 2] [subject] []", u"setKeyInfo [ui4 2] [date] []"};
    containers({{"c1", "", "semicolon.der"}});
    // Shows that the reader does return this certificate. The empty fields below thus come from
    // the push, where the semicolon in the subject splits the text into five parts.
    EXPECT_NE(read_key_certificate(feitian_csp, GetUserDefaultUILanguage()).find(u"CN=\"Zhang;San\""),
              std::u16string::npos);
    RecordingPage semicolon;
    push_key_certificate(semicolon, keys, feitian_csp, 2);
    EXPECT_EQ(semicolon.calls, empty);

    containers({{"c1", "", ""}});
    RecordingPage none;
    push_key_certificate(none, keys, feitian_csp, 2);
    EXPECT_EQ(none.calls, empty);
    // With no certificate, the direct query also gives an empty string.
    EXPECT_EQ(get_sm_info(keys, {ScriptValue::from_string(feitian_csp)}), ScriptValue::from_string(u""));
    expect_all_released();
}

// The other tests here follow whatever language the system reports, so a run meant for one
// language would pass in another. This one compares it with the variable, read as hexadecimal, and
// is skipped when that is unset.
TEST(KeyCertificateLanguage, TheTestRunsInTheLanguageItExpects) {
    const char* expected = std::getenv("SELVARINE_EXPECT_UI_LANGUAGE");
    if (!expected) GTEST_SKIP();
    EXPECT_EQ(GetUserDefaultUILanguage(), static_cast<LANGID>(std::strtoul(expected, nullptr, 16)));
}
