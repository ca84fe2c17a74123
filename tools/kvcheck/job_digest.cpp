#include "tools/kvcheck/job_digest.h"

namespace {

// One provider for the whole run: acquiring one costs more than a small document takes, and
// its hashes may be used on several threads at once.
HCRYPTPROV Provider() {
    static HCRYPTPROV provider = [] {
        HCRYPTPROV acquired = 0;
        return CryptAcquireContextA(&acquired, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)
                   ? acquired
                   : (HCRYPTPROV)0;
    }();
    return provider;
}

} // namespace

bool StartDigest(Digest* digest) {
    digest->provider = Provider();
    digest->hash = 0;
    if (digest->provider == 0 ||
        !CryptCreateHash(digest->provider, CALG_SHA_256, 0, 0, &digest->hash)) {
        digest->hash = 0;
        return false;
    }
    return true;
}

void AddToDigest(Digest* digest, const BYTE* data, size_t length) {
    // CryptHashData takes a DWORD count: large buffers go in slices.
    while (digest->hash != 0 && length > 0) {
        DWORD slice = length > 0x40000000 ? 0x40000000 : (DWORD)length;
        CryptHashData(digest->hash, data, slice, 0);
        data += slice;
        length -= slice;
    }
}

std::string FinishDigest(Digest* digest) {
    std::string text;
    BYTE value[32];
    DWORD size = sizeof(value);
    if (digest->hash != 0 && CryptGetHashParam(digest->hash, HP_HASHVAL, value, &size, 0)) {
        static const char HEX[] = "0123456789abcdef";
        for (DWORD i = 0; i < size; i++) {
            text.push_back(HEX[value[i] >> 4]);
            text.push_back(HEX[value[i] & 15]);
        }
    }
    if (digest->hash != 0) {
        CryptDestroyHash(digest->hash);
    }
    digest->hash = 0;
    return text;
}

std::string DigestOf(const BYTE* data, size_t length) {
    Digest digest;
    StartDigest(&digest);
    AddToDigest(&digest, data, length);
    return FinishDigest(&digest);
}
