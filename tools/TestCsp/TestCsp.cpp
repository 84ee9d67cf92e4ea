// A cryptographic service provider for tests: its containers and their keys'
// certificates are what a file names (the variable SELVARINE_TEST_CSP_FILE),
// one container a line: "name|signature certificate file|key-exchange
// certificate file", a file left empty for no key. It counts the contexts and
// keys it has open in shared memory ("Local\SelvarineTestCspCounts": two
// LONGs) so that a test can see every one released.
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of the listing. The line names the signature file first, but the array follows the key
// specs: "a|s.cer|x.cer" puts "s.cer" in files[1] and "x.cer" in files[0].
struct Container {
    std::string name;
    std::string files[2];  // AT_KEYEXCHANGE (1) - 1, AT_SIGNATURE (2) - 1
};

// What an HCRYPTPROV points to. Each context keeps the list as it was when acquired, so a later
// edit of the file shows only in new contexts, and each has its own place in the listing.
struct Context {
    std::vector<Container> containers;
    int current = -1;  // the acquired container, -1 for none
    size_t next = 0;   // of the container listing
};

// What an HCRYPTKEY points to. It holds its own copy of the file name, so it does not depend on
// the context it came from.
struct Key {
    std::string file;
};

// Maps the shared counters on first use. The mapping handle and the view stay open until the
// process ends, and a process that opens the same name sees the same two LONGs, zero at first. If
// the mapping fails the result is null and counting is skipped.
LONG* counts() {
    static LONG* view = [] {
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * sizeof(LONG),
                                            L"Local\\SelvarineTestCspCounts");
        return mapping ? static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 2 * sizeof(LONG))) : nullptr;
    }();
    return view;
}
// Index 0 counts contexts, 1 counts keys. The add is interlocked because other threads and
// processes may change the same LONG.
void count(int which, LONG step) {
    if (LONG* c = counts()) InterlockedExchangeAdd(&c[which], step);
}

// Without the variable or a readable file the list is empty, which is no error: a context can
// still be acquired without a name.
std::vector<Container> read_containers() {
    std::vector<Container> containers;
    char path[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("SELVARINE_TEST_CSP_FILE", path, MAX_PATH)) return containers;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::istringstream fields(line);
        Container container;
        // A field the line lacks stays empty, so "a|s.cer" has a signature key and no key-exchange
        // key.
        std::getline(fields, container.name, '|');
        std::getline(fields, container.files[AT_SIGNATURE - 1], '|');
        std::getline(fields, container.files[AT_KEYEXCHANGE - 1], '|');
        containers.push_back(container);
    }
    return containers;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

#define CSP_API extern "C" BOOL WINAPI

// With a null or empty name the context has no current container: it can list containers but gives
// no user key. Of two containers with the same name the last wins, as the search runs to the end.
// The context is counted only once nothing can fail any more, so a refused call leaves the count
// unchanged.
CSP_API CPAcquireContext(HCRYPTPROV* provider, LPCSTR container, DWORD flags, void*) {
    if (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return fail(NTE_BAD_FLAGS);
    auto* context = new Context{read_containers()};
    if (container && *container) {
        for (size_t i = 0; i < context->containers.size(); ++i)
            if (context->containers[i].name == container) context->current = static_cast<int>(i);
        if (context->current < 0) {
            delete context;
            return fail(NTE_BAD_KEYSET);
        }
    }
    count(0, 1);
    *provider = reinterpret_cast<HCRYPTPROV>(context);
    return TRUE;
}

CSP_API CPReleaseContext(HCRYPTPROV provider, DWORD) {
    delete reinterpret_cast<Context*>(provider);
    count(0, -1);
    return TRUE;
}

// Gives one name a call, from the start again with CRYPT_FIRST. Sizes include the final zero and
// are for the name at hand, not the longest: "abc" needs 4 bytes, and a buffer of 3 gets
// ERROR_MORE_DATA with the length set to 4.
CSP_API CPGetProvParam(HCRYPTPROV provider, DWORD parameter, BYTE* data, DWORD* length, DWORD flags) {
    auto* context = reinterpret_cast<Context*>(provider);
    if (parameter != PP_ENUMCONTAINERS) return fail(NTE_BAD_TYPE);
    if (flags & CRYPT_FIRST) context->next = 0;
    if (context->next >= context->containers.size()) return fail(ERROR_NO_MORE_ITEMS);
    const std::string& name = context->containers[context->next].name;
    const DWORD size = static_cast<DWORD>(name.size() + 1);
    if (!data) {
        *length = size;
        return TRUE;
    }
    if (*length < size) {
        *length = size;
        return fail(ERROR_MORE_DATA);
    }
    memcpy(data, name.c_str(), size);
    *length = size;
    // Only a copied name moves the listing on, so a size query or a short buffer can be followed
    // by a call for the same name.
    ++context->next;
    return TRUE;
}

// The spec is checked before it serves as an index: only 1 and 2 pass, giving files[0] and
// files[1].
CSP_API CPGetUserKey(HCRYPTPROV provider, DWORD spec, HCRYPTKEY* key) {
    auto* context = reinterpret_cast<Context*>(provider);
    if (context->current < 0 || (spec != AT_SIGNATURE && spec != AT_KEYEXCHANGE)) return fail(NTE_NO_KEY);
    const std::string& file = context->containers[context->current].files[spec - 1];
    if (file.empty()) return fail(NTE_NO_KEY);
    count(1, 1);
    *key = reinterpret_cast<HCRYPTKEY>(new Key{file});
    return TRUE;
}

CSP_API CPDestroyKey(HCRYPTPROV, HCRYPTKEY key) {
    delete reinterpret_cast<Key*>(key);
    count(1, -1);
    return TRUE;
}

// Returns the file's bytes as they are, reading it anew on each call. A missing file therefore
// shows up here, not when the key is opened.
CSP_API CPGetKeyParam(HCRYPTPROV, HCRYPTKEY key, DWORD parameter, BYTE* data, DWORD* length, DWORD) {
    if (parameter != KP_CERTIFICATE) return fail(NTE_BAD_TYPE);
    std::ifstream file(reinterpret_cast<Key*>(key)->file, std::ios::binary);
    if (!file) return fail(SCARD_E_NO_SUCH_CERTIFICATE);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (!data) {
        *length = size;
        return TRUE;
    }
    if (*length < size) {
        *length = size;
        return fail(ERROR_MORE_DATA);
    }
    memcpy(data, bytes.data(), size);
    *length = size;
    return TRUE;
}

// Everything else this provider does not do.
#define NOT_DONE return fail(E_NOTIMPL)
// CryptoAPI looks up a provider's entry points by name when it loads the DLL, so these must exist
// although each only fails.
CSP_API CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*) { NOT_DONE; }
CSP_API CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*) { NOT_DONE; }
CSP_API CPSetKeyParam(HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE*, DWORD) { NOT_DONE; }
CSP_API CPExportKey(HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*) { NOT_DONE; }
CSP_API CPImportKey(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*) { NOT_DONE; }
CSP_API CPEncrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD) { NOT_DONE; }
CSP_API CPDecrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*) { NOT_DONE; }
CSP_API CPCreateHash(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*) { NOT_DONE; }
CSP_API CPHashData(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD) { NOT_DONE; }
CSP_API CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD) { NOT_DONE; }
CSP_API CPSignHash(HCRYPTPROV, HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*) { NOT_DONE; }
CSP_API CPDestroyHash(HCRYPTPROV, HCRYPTHASH) { NOT_DONE; }
CSP_API CPSetHashParam(HCRYPTPROV, HCRYPTHASH, DWORD, const BYTE*, DWORD) { NOT_DONE; }
CSP_API CPGetHashParam(HCRYPTPROV, HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD) { NOT_DONE; }
CSP_API CPSetProvParam(HCRYPTPROV, DWORD, const BYTE*, DWORD) { NOT_DONE; }
CSP_API CPGenRandom(HCRYPTPROV, DWORD, BYTE*) { NOT_DONE; }
CSP_API CPVerifySignature(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) { NOT_DONE; }
