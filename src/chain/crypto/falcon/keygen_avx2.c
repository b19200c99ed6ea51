/* The AVX2 build's key generation: the Falcon code's keygen.c with the
 * integer helpers of keygen_native.c, and whose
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
