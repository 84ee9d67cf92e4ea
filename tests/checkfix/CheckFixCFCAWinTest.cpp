// CheckFixCFCA against Wine's real current-user ROOT and CA stores: the
// check by Organization (exact, case included), the fix that adds only what
// is missing in the table's order, the declined root prompt through a seam
// at the store call (Wine never asks), and the product's rule that only
// CFCA's own copies reach a store. Each test removes the CFCA certificates
// first through the stores' registry provider (a deletion through the system
// store does not persist under Wine) and again at its end.
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "checkfix/CheckFix.h"
#include "checkfix/CheckFixCFCA.h"
#include "engine/CfcaCertificates.h"
#include "engine/CheckRoutines.h"
#include "engine/CheckerFactory.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Assistant;

namespace {

std::wstring organization_of(PCCERT_CONTEXT certificate) {
    wchar_t text[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME), text, 256);
    return text;
}

bool same_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Removes every certificate whose Organization is the name in any letter case.
void remove_named(const wchar_t* store_name, const std::wstring& name) {
    UniqueCertStore store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store_name));
    ASSERT_TRUE(store.valid());
    std::vector<PCCERT_CONTEXT> doomed;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c)) != nullptr;)
        if (same_ignoring_case(organization_of(c), name)) doomed.push_back(CertDuplicateCertificateContext(c));
    for (PCCERT_CONTEXT c : doomed) EXPECT_TRUE(CertDeleteCertificateFromStore(c));
}

// Certificates of the current user's system store whose Organization is exactly the name.
int count_named(const wchar_t* store_name, const std::wstring& name) {
    UniqueCertStore store(CertOpenSystemStoreW(0, store_name));
    int count = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c)) != nullptr;)
        count += organization_of(c) == name;
    return count;
}

const CfcaCertificate& certificate_named(const char* name) {
    for (const CfcaCertificate& c : cfca_certificates())
        if (std::string(c.name) == name) return c;
    return *cfca_certificates().begin();
}

std::wstring wide(const char* text) { return utf8_to_wide(text); }

void remove_all_cfca() {
    for (const CfcaCertificate& c : cfca_certificates())
        remove_named(std::string(c.store) == "ROOT" ? L"Root" : L"CA", wide(c.name));
}

// What the fix handed to the store call, in order (names of the table).
std::vector<std::string> store_calls;
std::string name_of_der(const BYTE* der, DWORD size) {
    for (const CfcaCertificate& c : cfca_certificates())
        if (c.der == std::string_view(reinterpret_cast<const char*>(der), size)) return c.name;
    return "?";
}

BOOL WINAPI recording_add(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size, DWORD disposition,
                          PCCERT_CONTEXT* added) {
    store_calls.push_back(name_of_der(der, size));
    return CertAddEncodedCertificateToStore(store, encoding, der, size, disposition, added);
}

// The user says no to the root store's prompt, as Windows lets them.
BOOL WINAPI declining_add(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size, DWORD disposition,
                          PCCERT_CONTEXT* added) {
    if (name_of_der(der, size) == "CFCA Root CA") {
        store_calls.push_back("declined");
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    return recording_add(store, encoding, der, size, disposition, added);
}

// A self-signed certificate of ours with the subject C=CN, O=<organization>.
std::string certificate_der(const std::string& organization) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(organization.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int size = i2d_X509(x, &der);
    std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? size : 0);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return bytes;
}

class CfcaStores : public testing::Test {
protected:
    void SetUp() override {
        remove_all_cfca();
        store_calls.clear();
    }
    void TearDown() override { remove_all_cfca(); }
};

TEST_F(CfcaStores, AFixAddsAllFiveInOrderAndTheCheckThenFindsThemByOrganization) {
    CheckFixCFCA checker(CfcaCopies::stand_ins_allowed, &recording_add);
    EXPECT_EQ(checker.BeginCheck(), CHECK_FAILED);
    EXPECT_EQ(checker.BeginFix(), CHECK_OK);
    EXPECT_EQ(store_calls, (std::vector<std::string>{"CFCA Root CA", "CFCA Policy CA", "CFCA Operation CA",
                                                     "CFCA Operation CA1", "CFCA Operation CA2"}));
    EXPECT_EQ(checker.BeginCheck(), CHECK_OK);
    for (const CfcaCertificate& c : cfca_certificates()) {
        EXPECT_EQ(find_certificate_by_name(wide(c.name), wide(c.store), match_organization), S_OK) << c.name;
        EXPECT_EQ(count_named(wide(c.store).c_str(), wide(c.name)), 1) << c.name;
    }
    // The root is in the trusted root store, not among the intermediates.
    EXPECT_EQ(find_certificate_by_name(L"CFCA Root CA", L"CA", match_organization), E_FAIL);
    // All present: a fix touches nothing.
    store_calls.clear();
    EXPECT_EQ(checker.BeginFix(), CHECK_OK);
    EXPECT_TRUE(store_calls.empty());
}

TEST_F(CfcaStores, OnlyTheMissingIntermediateIsAdded) {
    CheckFixCFCA checker(CfcaCopies::stand_ins_allowed, &recording_add);
    ASSERT_EQ(checker.BeginFix(), CHECK_OK);
    remove_named(L"CA", L"CFCA Operation CA1");
    EXPECT_EQ(checker.BeginCheck(), CHECK_FAILED);
    store_calls.clear();
    EXPECT_EQ(checker.BeginFix(), CHECK_OK);
    EXPECT_EQ(store_calls, std::vector<std::string>{"CFCA Operation CA1"});
    EXPECT_EQ(checker.BeginCheck(), CHECK_OK);
    for (const CfcaCertificate& c : cfca_certificates())
        EXPECT_EQ(count_named(wide(c.store).c_str(), wide(c.name)), 1) << c.name;
}

TEST_F(CfcaStores, TheOrganizationIsComparedExactlyCaseIncluded) {
    CheckFixCFCA checker(CfcaCopies::stand_ins_allowed, &recording_add);
    ASSERT_EQ(checker.BeginFix(), CHECK_OK);
    // Only a certificate whose Organization differs in letter case.
    remove_named(L"CA", L"CFCA Operation CA2");
    ASSERT_EQ(add_certificate_to_store(certificate_der("cfca operation ca2"), L"CA"), S_OK);
    EXPECT_EQ(find_certificate_by_name(L"CFCA Operation CA2", L"CA", 0), S_OK);  // the subject search finds it
    EXPECT_EQ(find_certificate_by_name(L"CFCA Operation CA2", L"CA", match_organization), E_FAIL);
    EXPECT_EQ(checker.BeginCheck(), CHECK_FAILED);
    // "CFCA Operation CA" is not satisfied by "CFCA Operation CA1".
    remove_named(L"CA", L"CFCA Operation CA");
    EXPECT_EQ(find_certificate_by_name(L"CFCA Operation CA", L"CA", 0), S_OK);
    EXPECT_EQ(find_certificate_by_name(L"CFCA Operation CA", L"CA", match_organization), E_FAIL);
    // The fix adds both, in the table's order; the look-alike stays as it was.
    store_calls.clear();
    EXPECT_EQ(checker.BeginFix(), CHECK_OK);
    EXPECT_EQ(store_calls, (std::vector<std::string>{"CFCA Operation CA", "CFCA Operation CA2"}));
    EXPECT_EQ(checker.BeginCheck(), CHECK_OK);
    EXPECT_EQ(count_named(L"CA", L"cfca operation ca2"), 1);
}

TEST_F(CfcaStores, ADeclinedRootPromptCancelsTheFixBeforeAnyIntermediate) {
    CheckFixCFCA checker(CfcaCopies::stand_ins_allowed, &declining_add);
    EXPECT_EQ(checker.BeginFix(), CHECK_CANCELLED);
    EXPECT_EQ(store_calls, std::vector<std::string>{"declined"});
    for (const CfcaCertificate& c : cfca_certificates())
        EXPECT_EQ(count_named(wide(c.store).c_str(), wide(c.name)), 0) << c.name;
    EXPECT_EQ(add_certificate_to_store(std::string(cfca_certificates().begin()->der), L"ROOT", &declining_add),
              E_ABORT);
    // Any other failure of the store call.
    EXPECT_EQ(add_certificate_to_store("not a certificate", L"CA"), E_FAIL);
    // With the root present, the same prompt is never reached.
    ASSERT_EQ(add_certificate_to_store(std::string(cfca_certificates().begin()->der), L"ROOT"), S_OK);
    store_calls.clear();
    EXPECT_EQ(checker.BeginFix(), CHECK_OK);
    EXPECT_EQ(store_calls.size(), 4u);
}

TEST_F(CfcaStores, TheProductAddsOnlyCfcasOwnCopies) {
    CheckFixCFCA product(CfcaCopies::cfca_own_only, &recording_add);
    // The root is CFCA's own and is added; the stand-in Policy CA is not, and
    // the fix fails there as for a missing copy.
    EXPECT_EQ(product.BeginFix(), CHECK_FAILED);
    EXPECT_EQ(store_calls, std::vector<std::string>{"CFCA Root CA"});
    EXPECT_EQ(find_certificate_by_name(L"CFCA Root CA", L"ROOT", match_organization), S_OK);
    for (const CfcaCertificate& c : cfca_certificates()) {
        if (std::string(c.store) == "CA")
            EXPECT_EQ(count_named(L"CA", wide(c.name)), 0) << c.name << ": a stand-in reached the store";
    }
    // The check tells the truth.
    EXPECT_EQ(product.BeginCheck(), CHECK_FAILED);
    // Where the intermediates are there (the bank's, or a test's), the product's check passes.
    CheckFixCFCA test_build(CfcaCopies::stand_ins_allowed);
    ASSERT_EQ(test_build.BeginFix(), CHECK_OK);
    EXPECT_EQ(product.BeginCheck(), CHECK_OK);
    // This build's own choice.
    EXPECT_EQ(build_cfca_copies(), CfcaCopies::cfca_own_only);
}

TEST_F(CfcaStores, TheFactorysCheckerWorksThroughAGroupWithoutEntries) {
    const std::shared_ptr<ICheckFix> checker = get_checker("cfca");
    ASSERT_NE(dynamic_cast<CheckFixCFCA*>(checker.get()), nullptr);
    EXPECT_EQ(run_check(*checker, {}, false), CHECK_FAILED);
    ConfigEntry entry;
    EXPECT_EQ(checker->Check(entry), CHECK_ERROR);
    EXPECT_EQ(checker->Fix(entry), CHECK_ERROR);
    // A group that lists an entry never succeeds.
    CheckFixCFCA allowed(CfcaCopies::stand_ins_allowed);
    ASSERT_EQ(allowed.BeginFix(), CHECK_OK);
    EXPECT_EQ(run_check(*checker, {}, false), CHECK_OK);
    EXPECT_EQ(run_check(*checker, {&entry}, false), CHECK_ERROR);
}

}  // namespace

int main(int argc, char** argv) {
    register_checkfix_checkers();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
