/* SHAKE256 output for the AVX2 build of the Falcon code, in place of the
 * portable squeeze, which moves the output out of the Keccak state one byte
 * at a time with a shift per byte.
 *
 * Key generation draws some tens of kilobytes per key in 16-byte reads and
 * signing another few kilobytes. Here the bytes already in the state are
 * copied with memcpy (the state's 64-bit lanes are little-endian, so its
 * bytes in memory are the output bytes in order); when the state is used up,
 * the portable squeeze is asked for one byte, which runs the permutation and
 * leaves the rest of the new block in the state. The stream and the context
 * are the same as with the portable squeeze alone.
 */
#include <string.h>

/* The build's rename header sends every other file's squeeze here; this file
 * calls the portable one by its own name. */
#undef shake256_inc_squeeze
#include "fips202.h"

void tarnwickfell_falcon_avx2_shake256_squeeze(uint8_t *output, size_t outlen, shake256incctx *state);

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the SHAKE256 state is read as little-endian bytes"
#endif

/* The context: 25 lanes, then the number of output bytes left in the state. */
enum { SHAKE256_RATE_BYTES = 136, SHAKE256_LEFT = 25 };

void tarnwickfell_falcon_avx2_shake256_squeeze(uint8_t *output, size_t outlen, shake256incctx *state) {
    uint64_t *s = state->ctx;
    while (outlen > 0) {
        if (s[SHAKE256_LEFT] == 0) {
            shake256_inc_squeeze(output, 1, state);
            output++;
            outlen--;
            continue;
        }
        size_t left = (size_t)s[SHAKE256_LEFT];
        size_t take = outlen < left ? outlen : left;
        memcpy(output, (const uint8_t *)s + (SHAKE256_RATE_BYTES - left), take);
        output += take;
        outlen -= take;
        s[SHAKE256_LEFT] -= take;
    }
}
