// Shared AES round tables, built once from GF(2^8) arithmetic (internal to the cipher).
#pragma once

#include <cstdint>

namespace pano {

struct AesTables {
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint32_t forward[4][256];  // forward round tables, one per byte rotation
    uint32_t inverse[4][256];  // inverse round tables
    uint32_t rcon[10];
};

// The tables, built on first use under a one-time guard.
const AesTables &aesTables();

// How many times the tables were built in this process (1 after first use): lets tests prove the
// one-time guard holds under concurrent key set-ups.
int aesTableBuildCount();

}  // namespace pano
