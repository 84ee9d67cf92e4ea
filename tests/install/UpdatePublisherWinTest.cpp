// The update's publisher rule against the system's verifier under Wine, with
// files signed for real by the test publisher and by a foreign certificate of
// the same subject (tests/install/make-signed-updates.sh). Wine's verifier
// accepts a chain it does not trust, so an untrusted chain comes through the
// verifier seam.
#include "install/UpdatePublisher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Selvarine::Assistant;

namespace {

std::wstring fixture(const char* name) {
    const char* dir = std::getenv("SELVARINE_SIGNED_UPDATES");
    std::wstring path = dir ? std::wstring(dir, dir + std::char_traits<char>::length(dir)) : std::wstring();
    path += L"\\";
    for (const char* c = name; *c; ++c) path += static_cast<wchar_t>(*c);
    return path;
}

LONG untrusted_root(const std::wstring&) { return CERT_E_UNTRUSTEDROOT; }

struct VerifierReset {
    ~VerifierReset() { set_trust_verifier(nullptr); }
};

}  // namespace

TEST(UpdatePublisher, TheSystemsVerifierOnRealSignatures) {
    ASSERT_NE(std::getenv("SELVARINE_SIGNED_UPDATES"), nullptr);
    for (const char* kind : {"exe", "msi"}) {
        const std::string k(kind);
        EXPECT_EQ(verify_file_trust(fixture(("publisher." + k).c_str())), ERROR_SUCCESS) << kind;
        EXPECT_EQ(verify_file_trust(fixture(("unsigned." + k).c_str())), TRUST_E_NOSIGNATURE) << kind;
        // A changed program: bad digest. Wine does not check a package's
        // content against its signature (Windows does; osslsigncode refuses it too).
        if (k == "exe")
            EXPECT_EQ(verify_file_trust(fixture(("changed." + k).c_str())), TRUST_E_BAD_DIGEST) << kind;
        else
            EXPECT_EQ(verify_file_trust(fixture(("changed." + k).c_str())), ERROR_SUCCESS) << kind;
        // Wine accepts a chain no root of the prefix vouches for (Windows answers CERT_E_UNTRUSTEDROOT).
        EXPECT_EQ(verify_file_trust(fixture(("foreign." + k).c_str())), ERROR_SUCCESS) << kind;
        EXPECT_FALSE(signer_chain(fixture(("unsigned." + k).c_str()))) << kind;
        const auto publisher = signer_chain(fixture(("publisher." + k).c_str()));
        const auto foreign = signer_chain(fixture(("foreign." + k).c_str()));
        ASSERT_TRUE(publisher && foreign) << kind;
        // The same subject, another issuer.
        EXPECT_EQ(publisher->size(), 2u) << kind;
        EXPECT_EQ(publisher->front(), foreign->front()) << kind;
        EXPECT_NE(*publisher, *foreign) << kind;
    }
}

TEST(UpdatePublisher, ASignedProgramRunsOnlyItsOwnPublishersUpdates) {
    struct Case {
        const char* running;
        const char* update;
        bool runs;
    } cases[] = {
        {"publisher.exe", "publisher.exe", true},
        {"publisher.exe", "publisher.msi", true},
        {"publisher.exe", "foreign.exe", false},
        {"publisher.exe", "foreign.msi", false},
        {"publisher.exe", "unsigned.exe", false},
        {"publisher.exe", "unsigned.msi", false},
        {"publisher.exe", "changed.exe", false},
        // A development build keeps the digest rule alone.
        {"unsigned.exe", "unsigned.exe", true},
        {"unsigned.exe", "foreign.msi", true},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(update_may_run(fixture(c.running), fixture(c.update), &why), c.runs)
            << c.running << " running, update " << c.update << ": " << why;
        if (!c.runs) EXPECT_FALSE(why.empty());
    }
}

TEST(UpdatePublisher, ThroughVerifierSeam_AnUntrustedChainIsRefusedEvenFromTheOwnPublisher) {
    VerifierReset reset;
    set_trust_verifier(&untrusted_root);
    for (const char* update : {"publisher.exe", "publisher.msi"}) {
        std::string why;
        EXPECT_FALSE(update_may_run(fixture("publisher.exe"), fixture(update), &why)) << update;
        EXPECT_NE(why.find("0x800b0109"), std::string::npos) << why;
    }
}

LONG bad_digest_of_changed_package(const std::wstring& path) {
    return path.find(L"changed.msi") != std::wstring::npos ? TRUST_E_BAD_DIGEST : verify_file_trust(path);
}

TEST(UpdatePublisher, ThroughVerifierSeam_AChangedPackageIsRefusedAsWindowsVerifiesIt) {
    VerifierReset reset;
    set_trust_verifier(&bad_digest_of_changed_package);
    std::string why;
    EXPECT_FALSE(update_may_run(fixture("publisher.exe"), fixture("changed.msi"), &why));
    EXPECT_NE(why.find("0x80096010"), std::string::npos) << why;
    EXPECT_TRUE(update_may_run(fixture("publisher.exe"), fixture("publisher.msi"), &why)) << why;
}
