/* The AVX2 build's key generation: the Falcon code's keygen.c with the
 * integer helpers of keygen_native.c, long integers reduced modulo a small
 * prime eight words at a time in vector registers (below), and whose
 * Gaussian sampling of f and g (mkgauss) is replaced by one that compares a
 * draw against the whole table at once, four 64-bit rows to a register, and
 * reads its SHAKE256 bytes a block of draws at a time.
 *
 * Key generation rejects most candidate pairs (f, g), so sampling them is a
 * large part of its time. The replacement reads the same bytes of the same
 * stream in the same order and finds the same table index: the scalar loop
 * keeps the first row k >= 1 at or below the draw (unless the first draw fell
 * below row 0); here the rows at or below the draw are a bit mask and the
 * first one is its lowest set bit. Integer arithmetic only, and no branch or
 * memory index depends on the secret draws, so keys are the scalar build's
 * bit for bit.
 *
 * How the replacement is wired: mkgauss is a static function of keygen.c.
 * The macro below renames it by the first token of its argument list: the
 * definition, whose list starts with the type name RNG_CONTEXT, becomes an
 * unused scalar copy; the call, whose list starts with the argument `rng`,
 * goes to mkgauss_avx2.
 */
#include <immintrin.h>

#include "inner.h"

static int mkgauss_avx2(inner_shake256_context *rng, unsigned logn);

/* Reductions of integers of this many words or more go to the vector loop. */
#define TARNWICKFELL_FALCON_WIDE_MOD_SMALL 16
static uint32_t wide_zint_mod_small_unsigned(const uint32_t *d, size_t dlen, uint32_t p, uint32_t p0i,
                                             uint32_t R2);

#define mkgauss(first, ...) MKGAUSS_##first, __VA_ARGS__)
#define MKGAUSS_RNG_CONTEXT tarnwickfell_falcon_avx2_scalar_mkgauss(RNG_CONTEXT
#define MKGAUSS_rng mkgauss_avx2(rng
#include "keygen_native.c"
#undef mkgauss
#undef MKGAUSS_RNG_CONTEXT
#undef MKGAUSS_rng

#define GAUSS_ROWS (sizeof gauss_1024_12289 / sizeof gauss_1024_12289[0])
_Static_assert(GAUSS_ROWS == 27, "the table has row 0 and 26 rows for the index");

/* Bit k-1 set for each row k in 1..26 at or below r (r < 2^63). */
static inline uint32_t rows_at_or_below(uint64_t r) {
    const __m256i rv = _mm256_set1_epi64x((long long)r);
    uint32_t below = 0;
    /* Rows 1..24 in six registers, rows 23..26 in a seventh (23 and 24 twice). */
    for (int j = 0; j < 6; j++) {
        __m256i rows = _mm256_loadu_si256((const __m256i *)&gauss_1024_12289[1 + 4 * j]);
        below |= (uint32_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sub_epi64(rv, rows))) << (4 * j);
    }
    __m256i last = _mm256_loadu_si256((const __m256i *)&gauss_1024_12289[23]);
    below |= ((uint32_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sub_epi64(rv, last))) >> 2) << 24;
    /* The sign of r - row is set where r is below the row. */
    return ~below & ((1u << 26) - 1);
}

static inline uint64_t le64(const uint8_t *p) {
    uint64_t x;
    memcpy(&x, p, sizeof x);
    return x;
}

static int mkgauss_avx2(inner_shake256_context *rng, unsigned logn) {
    enum { CHUNK = 4 };
    uint8_t buf[16 * CHUNK];
    unsigned g = 1U << (10 - logn), u, c;
    int val = 0;
    for (u = 0; u < g; u += c) {
        c = g - u < CHUNK ? g - u : CHUNK;
        inner_shake256_extract(rng, buf, 16 * (size_t)c);
        for (unsigned i = 0; i < c; i++) {
            uint64_t r = le64(buf + 16 * i);
            uint32_t neg = (uint32_t)(r >> 63);
            r &= ~((uint64_t)1 << 63);
            uint32_t f = (uint32_t)((r - gauss_1024_12289[0]) >> 63);
            r = le64(buf + 16 * i + 8) & ~((uint64_t)1 << 63);
            /* The first row at or below r; 27 when there is none. */
            uint32_t k = (uint32_t)__builtin_ctz(rows_at_or_below(r) | (1u << 26)) + 1;
            uint32_t keep = (f ^ 1) & ((k - 27) >> 31);
            uint32_t v = k & -keep;
            v = (v ^ -neg) + neg;
            val += *(int32_t *)&v;
        }
    }
    memset(buf, 0, sizeof buf);
    __asm__ volatile("" : : "r"(buf) : "memory");
    return val;
}

/* Montgomery product of 64-bit lanes that hold values below p (< 2^31):
 * modp_montymul lane by lane, with the same result in [0, p). */
static inline __m256i montymul_x4(__m256i a, __m256i b, __m256i p, __m256i p0i) {
    const __m256i low31 = _mm256_set1_epi64x(0x7FFFFFFF);
    __m256i z = _mm256_mul_epu32(a, b);
    __m256i t = _mm256_and_si256(_mm256_mul_epu32(z, p0i), low31);
    __m256i r = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(z, _mm256_mul_epu32(t, p)), 31), p);
    return _mm256_add_epi64(r, _mm256_and_si256(p, _mm256_cmpgt_epi64(_mm256_setzero_si256(), r)));
}

/* a + b mod p for lanes below p. */
static inline __m256i add_x4(__m256i a, __m256i b, __m256i p) {
    __m256i r = _mm256_sub_epi64(_mm256_add_epi64(a, b), p);
    return _mm256_add_epi64(r, _mm256_and_si256(p, _mm256_cmpgt_epi64(_mm256_setzero_si256(), r)));
}

/* Four 31-bit words as 64-bit lanes, each brought below p. */
static inline __m256i words_x4(const uint32_t *w, __m256i p) {
    __m256i r = _mm256_sub_epi64(_mm256_cvtepu32_epi64(_mm_loadu_si128((const __m128i *)w)), p);
    return _mm256_add_epi64(r, _mm256_and_si256(p, _mm256_cmpgt_epi64(_mm256_setzero_si256(), r)));
}

/* zint_mod_small_unsigned for long integers. Lane j (of eight) runs Horner's
 * rule over the words j, j+8, j+16, ... with the multiplier 2^248, so eight
 * chains advance at once; the value is then the sum of lane j times 2^(31j).
 * The words above the last multiple of eight are reduced first, as in the
 * original, and enter lane 0, whose Horner steps scale them into place.
 * The Montgomery forms of 2^(31k), k = 1..8, are kept per thread for the
 * last prime seen: callers reduce many integers modulo one prime in turn. */
static uint32_t wide_zint_mod_small_unsigned(const uint32_t *d, size_t dlen, uint32_t p, uint32_t p0i,
                                             uint32_t R2) {
    static _Thread_local uint32_t cached_p = 0;
    /* M[k] = 2^(31(k+1)) mod p: a Montgomery product by M[k] multiplies by 2^(31k). */
    static _Thread_local uint32_t M[9];

    uint32_t x = 0;
    size_t u = dlen;
    if (cached_p != p) {
        M[0] = modp_R(p);
        M[1] = R2;
        for (unsigned k = 2; k <= 8; k++) {
            M[k] = modp_montymul(M[k - 1], R2, p, p0i);
        }
        cached_p = p;
    }
    while (u % 8 != 0) {
        uint32_t w;
        u--;
        w = d[u] - p;
        w += p & -(w >> 31);
        x = modp_add(modp_montymul(x, R2, p, p0i), w, p);
    }
    const __m256i vp = _mm256_set1_epi64x(p), vp0i = _mm256_set1_epi64x(p0i), m8 = _mm256_set1_epi64x(M[8]);
    __m256i lo = _mm256_set_epi64x(0, 0, 0, x), hi = _mm256_setzero_si256();
    while (u > 0) {
        u -= 8;
        lo = add_x4(montymul_x4(lo, m8, vp, vp0i), words_x4(d + u, vp), vp);
        hi = add_x4(montymul_x4(hi, m8, vp, vp0i), words_x4(d + u + 4, vp), vp);
    }
    /* Lane j times 2^(31j), then the sum of the lanes. */
    lo = montymul_x4(lo, _mm256_set_epi64x(M[3], M[2], M[1], M[0]), vp, vp0i);
    hi = montymul_x4(hi, _mm256_set_epi64x(M[7], M[6], M[5], M[4]), vp, vp0i);
    uint64_t s[4];
    _mm256_storeu_si256((__m256i *)s, add_x4(lo, hi, vp));
    return modp_add(modp_add((uint32_t)s[0], (uint32_t)s[1], p), modp_add((uint32_t)s[2], (uint32_t)s[3], p), p);
}
