// The job bytes of kvcheck's cases and of the Windows test programs: the same length and seed
// give the same bytes in every build and on every machine, different seeds different bytes.
// Header only, so that kvcheck compiles it in and needs nothing but the DLL on the target.
#pragma once

#include <cstddef>
#include <vector>

inline std::vector<unsigned char> MakeJob(size_t length, unsigned seed) {
    std::vector<unsigned char> data(length);
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = (unsigned char)(x >> 16);
    }
    return data;
}
