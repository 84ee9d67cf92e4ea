// Who published a downloaded update of the assistant: a signed assistant runs
// only an update that the system's verifier accepts and that is signed by its
// own publisher; an unsigned one (a development build) keeps the digest rule.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace Selvarine::Assistant {

// The signer's certificate names of a file's Authenticode signature, the
// signer's subject first and then the issuer of each certificate up the chain
// the signature carries (encoded names, hexadecimal); nothing when the file
// carries no signature; an empty list when it cannot be read (no publisher
// then matches it).
using Publisher = std::optional<std::vector<std::string>>;
Publisher signer_chain(const std::wstring& path);

// The system's verdict on a file's signature (WinVerifyTrust, no revocation
// fetch from the network): ERROR_SUCCESS when it is sound and trusted.
using TrustVerifier = LONG (*)(const std::wstring& path);
LONG verify_file_trust(const std::wstring& path);
// The verifier the rule asks (a test puts another in its place; null: the system's).
void set_trust_verifier(TrustVerifier verifier);

// Whether an update at `update` may run for a program of `running`'s
// publisher (signer_chain of the program's file, read before anything moves
// it). When it may not, `why` says so for the log.
bool update_may_run(const Publisher& running, const std::wstring& update, std::string* why);
inline bool update_may_run(const std::wstring& running, const std::wstring& update, std::string* why) {
    return update_may_run(signer_chain(running), update, why);
}

}  // namespace Selvarine::Assistant
