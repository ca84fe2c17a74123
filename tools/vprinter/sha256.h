// SHA-256 of a job's bytes, so a received job can be compared with the file
// that was printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    uint32_t state[8]; // running hash value
    uint8_t block[64]; // bytes not yet hashed
    size_t block_used; // how many of block's bytes are in use
    uint64_t total;    // bytes fed in so far
};

void sha256_init(Sha256* hash);
void sha256_update(Sha256* hash, const void* data, size_t size);
// Finishes the hash and returns it as 64 lowercase hex digits; hash must be
// initialised again before further use.
std::string sha256_finish_hex(Sha256* hash);
