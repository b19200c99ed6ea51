/* The signing sampler's pseudo-random generator for the AVX2 build, in place
 * of the Falcon code's scalar rng.c.
 *
 * The generator is ChaCha20 run as eight instances with consecutive block
 * counters; its 512-byte buffer holds their outputs interleaved word by word
 * (word v of instance u at byte 32 v + 4 u). That layout is exactly eight
 * 32-bit lanes per word, so one AVX2 register carries one state word of all
 * eight instances and a refill is sixteen vector stores.
 *
 * Contract: the byte stream is the scalar build's for every seed (integer
 * arithmetic only; signatures depend on it bit for bit).
 */
#include <immintrin.h>

#include "inner.h"

static const uint32_t chacha_constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

void PQCLEAN_FALCONPADDED512_CLEAN_prng_init(prng *p, inner_shake256_context *src) {
    /* Key and nonce words little-endian, then the 64-bit block counter. */
    uint8_t tmp[56];
    uint32_t words[14];
    inner_shake256_extract(src, tmp, sizeof tmp);
    for (int i = 0; i < 14; i++) {
        words[i] = (uint32_t)tmp[4 * i] | ((uint32_t)tmp[4 * i + 1] << 8) | ((uint32_t)tmp[4 * i + 2] << 16) |
                   ((uint32_t)tmp[4 * i + 3] << 24);
    }
    memcpy(p->state.d, words, 48);
    uint64_t counter = (uint64_t)words[12] | ((uint64_t)words[13] << 32);
    memcpy(p->state.d + 48, &counter, sizeof counter);
    memset(tmp, 0, sizeof tmp);
    memset(words, 0, sizeof words);
    __asm__ volatile("" : : "r"(tmp), "r"(words) : "memory");
    PQCLEAN_FALCONPADDED512_CLEAN_prng_refill(p);
}

static inline __m256i rotl16(__m256i x) {
    const __m256i shuffle =
        _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,
                         14, 15, 12, 13);
    return _mm256_shuffle_epi8(x, shuffle);
}

static inline __m256i rotl8(__m256i x) {
    const __m256i shuffle =
        _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10,
                         15, 12, 13, 14);
    return _mm256_shuffle_epi8(x, shuffle);
}

#define ROTL(x, k) _mm256_or_si256(_mm256_slli_epi32((x), (k)), _mm256_srli_epi32((x), 32 - (k)))

#define QROUND(a, b, c, d)                          \
    do {                                            \
        s[a] = _mm256_add_epi32(s[a], s[b]);        \
        s[d] = rotl16(_mm256_xor_si256(s[d], s[a])); \
        s[c] = _mm256_add_epi32(s[c], s[d]);        \
        s[b] = ROTL(_mm256_xor_si256(s[b], s[c]), 12); \
        s[a] = _mm256_add_epi32(s[a], s[b]);        \
        s[d] = rotl8(_mm256_xor_si256(s[d], s[a]));  \
        s[c] = _mm256_add_epi32(s[c], s[d]);        \
        s[b] = ROTL(_mm256_xor_si256(s[b], s[c]), 7); \
    } while (0)

void PQCLEAN_FALCONPADDED512_CLEAN_prng_refill(prng *p) {
    uint32_t key[12];
    uint64_t counter;
    memcpy(key, p->state.d, sizeof key);
    memcpy(&counter, p->state.d + 48, sizeof counter);

    __m256i init[16], s[16];
    for (int v = 0; v < 4; v++) init[v] = _mm256_set1_epi32((int)chacha_constants[v]);
    for (int v = 4; v < 14; v++) init[v] = _mm256_set1_epi32((int)key[v - 4]);
    /* Instance u runs block counter + u, xored into the last two words. */
    uint32_t lo[8], hi[8];
    for (int u = 0; u < 8; u++) {
        lo[u] = (uint32_t)(counter + (uint64_t)u);
        hi[u] = (uint32_t)((counter + (uint64_t)u) >> 32);
    }
    init[14] = _mm256_xor_si256(_mm256_set1_epi32((int)key[10]), _mm256_loadu_si256((const __m256i *)lo));
    init[15] = _mm256_xor_si256(_mm256_set1_epi32((int)key[11]), _mm256_loadu_si256((const __m256i *)hi));

    for (int v = 0; v < 16; v++) s[v] = init[v];
    for (int i = 0; i < 10; i++) {
        QROUND(0, 4, 8, 12);
        QROUND(1, 5, 9, 13);
        QROUND(2, 6, 10, 14);
        QROUND(3, 7, 11, 15);
        QROUND(0, 5, 10, 15);
        QROUND(1, 6, 11, 12);
        QROUND(2, 7, 8, 13);
        QROUND(3, 4, 9, 14);
    }
    for (int v = 0; v < 16; v++) _mm256_storeu_si256((__m256i *)(p->buf.d + 32 * v), _mm256_add_epi32(s[v], init[v]));

    counter += 8;
    memcpy(p->state.d + 48, &counter, sizeof counter);
    p->ptr = 0;
    memset(key, 0, sizeof key);
    __asm__ volatile("" : : "r"(key), "r"(init), "r"(s) : "memory");
}

#undef QROUND
#undef ROTL

/* As the scalar build's, byte for byte: each chunk is copied from the start
 * of the buffer, whatever the read position (nothing in signing calls it). */
void PQCLEAN_FALCONPADDED512_CLEAN_prng_get_bytes(prng *p, void *dst, size_t len) {
    uint8_t *out = dst;
    while (len > 0) {
        size_t chunk = sizeof p->buf.d - p->ptr;
        if (chunk > len) chunk = len;
        memcpy(out, p->buf.d, chunk);
        out += chunk;
        len -= chunk;
        p->ptr += chunk;
        if (p->ptr == sizeof p->buf.d) PQCLEAN_FALCONPADDED512_CLEAN_prng_refill(p);
    }
}
