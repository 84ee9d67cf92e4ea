// The environment the elevated process starts with is the user's, which any
// program of the user can set: what would steer a security decision is removed
// before anything reads it.
#pragma once

namespace Selvarine {

// Removes the cryptographic library's and the HTTP library's configuration,
// module, key-log and proxy variables from this process (the C runtime's
// copy included) and so from every process it starts.
void remove_untrusted_environment();

// The names removed.
const wchar_t* const* untrusted_environment_names();

}  // namespace Selvarine
