// The SHA-256 digest that both sides of a connection take of a case's job, through the system's
// own cryptographic provider, so that kvcheck needs nothing beyond Windows.
#pragma once

#include <windows.h>

#include <string>

// A running SHA-256 digest. Start fails only where the system has no SHA-256 provider.
struct Digest {
    HCRYPTPROV provider = 0; // shared by every digest of the run
    HCRYPTHASH hash = 0;
};
bool StartDigest(Digest* digest);
void AddToDigest(Digest* digest, const BYTE* data, size_t length);
// The digest as 64 hex digits ("" when it could not be taken); releases the hash.
std::string FinishDigest(Digest* digest);

// The digest of one buffer.
std::string DigestOf(const BYTE* data, size_t length);
