// SHA-256 of a job's bytes through OpenSSL's libcrypto, so that a received
// job can be compared with the file that was printed. Hashing runs on a
// worker thread while the next bytes are received. A digest that is off
// only counts (the report then shows "-").
#pragma once

#include <cstddef>
#include <openssl/evp.h>
#include <string>

struct Digest {
    EVP_MD_CTX* context = nullptr; // nullptr: off, or not started
};

// Starts a digest; false with a reason when libcrypto or the worker thread
// cannot. One digest at a time.
bool DigestStart(Digest* digest, std::string* error);
// Hands the bytes to the worker and returns once it has finished the bytes
// of the previous call: data must stay unchanged until the next call to
// DigestUpdate or DigestFinishHex, so callers alternate two buffers.
void DigestUpdate(Digest* digest, const void* data, size_t size);
// Ends the digest and frees it: 64 lowercase hex digits, or "-" when it was
// never started.
std::string DigestFinishHex(Digest* digest);
