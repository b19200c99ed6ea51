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
 * Two more static functions of keygen.c run lane-parallel here: the rebuild
 * of integers from their residues (zint_rebuild_CRT, eight integers to a
 * register) and the schoolbook subtraction of k*f from F at low degree
 * (poly_sub_scaled, every coefficient of F at once); see their comments.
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

/* The powers of the roots of unity for the NTT tables in vector lanes. */
#define TARNWICKFELL_FALCON_WIDE_POWERS 1
/* Reductions of integers of this many words or more go to the vector loop. */
#define TARNWICKFELL_FALCON_WIDE_MOD_SMALL 16
static uint32_t wide_zint_mod_small_unsigned(const uint32_t *d, size_t dlen, uint32_t p, uint32_t p0i,
                                             uint32_t R2);

#define mkgauss(first, ...) MKGAUSS_##first, __VA_ARGS__)
#define MKGAUSS_RNG_CONTEXT tarnwickfell_falcon_avx2_scalar_mkgauss(RNG_CONTEXT
#define MKGAUSS_rng mkgauss_avx2(rng
/* The NTT and its inverse, by the same renaming (one macro per first
 * argument that keygen.c passes). */
static void ntt2_avx2(uint32_t *a, size_t stride, const uint32_t *gm, unsigned logn, uint32_t p, uint32_t p0i);
static void intt2_avx2(uint32_t *a, size_t stride, const uint32_t *igm, unsigned logn, uint32_t p, uint32_t p0i);
#define modp_NTT2_ext(first, ...) FNTT_##first, __VA_ARGS__)
#define modp_iNTT2_ext(first, ...) FINTT_##first, __VA_ARGS__)
#define FNTT_uint32_t tarnwickfell_falcon_avx2_scalar_ntt2(uint32_t
#define FINTT_uint32_t tarnwickfell_falcon_avx2_scalar_intt2(uint32_t
#define FNTT_Fp ntt2_avx2(Fp
#define FNTT_Ft ntt2_avx2(Ft
#define FNTT_Gp ntt2_avx2(Gp
#define FNTT_Gt ntt2_avx2(Gt
#define FNTT_a ntt2_avx2(a
#define FNTT_fd ntt2_avx2(fd
#define FNTT_fk ntt2_avx2(fk
#define FNTT_fs ntt2_avx2(fs
#define FNTT_ft ntt2_avx2(ft
#define FNTT_fx ntt2_avx2(fx
#define FNTT_gd ntt2_avx2(gd
#define FNTT_gs ntt2_avx2(gs
#define FNTT_gt ntt2_avx2(gt
#define FNTT_gx ntt2_avx2(gx
#define FNTT_t1 ntt2_avx2(t1
#define FNTT_t2 ntt2_avx2(t2
#define FNTT_t3 ntt2_avx2(t3
#define FNTT_t4 ntt2_avx2(t4
#define FNTT_t5 ntt2_avx2(t5
#define FINTT_Fp intt2_avx2(Fp
#define FINTT_Ft intt2_avx2(Ft
#define FINTT_Gp intt2_avx2(Gp
#define FINTT_Gt intt2_avx2(Gt
#define FINTT_a intt2_avx2(a
#define FINTT_fd intt2_avx2(fd
#define FINTT_fk intt2_avx2(fk
#define FINTT_fs intt2_avx2(fs
#define FINTT_ft intt2_avx2(ft
#define FINTT_fx intt2_avx2(fx
#define FINTT_gd intt2_avx2(gd
#define FINTT_gs intt2_avx2(gs
#define FINTT_gt intt2_avx2(gt
#define FINTT_gx intt2_avx2(gx
#define FINTT_t1 intt2_avx2(t1
#define FINTT_t2 intt2_avx2(t2
#define FINTT_t3 intt2_avx2(t3
#define FINTT_t4 intt2_avx2(t4
#define FINTT_t5 intt2_avx2(t5
/* The rebuild of integers from their residues, by the same renaming. */
/* (small_prime is a type of keygen.c, not yet known here: the primes come
 * through a void pointer.) */
static void rebuild_crt_avx2(uint32_t *xx, size_t xlen, size_t xstride, size_t num, const void *primes_arg,
                             int normalize_signed, uint32_t *tmp);
#define zint_rebuild_CRT(first, ...) CRT_##first, __VA_ARGS__)
#define CRT_uint32_t tarnwickfell_falcon_avx2_scalar_rebuild_CRT(uint32_t
#define CRT_fk rebuild_crt_avx2(fk
#define CRT_fs rebuild_crt_avx2(fs
#define CRT_gs rebuild_crt_avx2(gs
#define CRT_fp rebuild_crt_avx2(fp
#define CRT_ft rebuild_crt_avx2(ft
#define CRT_gt rebuild_crt_avx2(gt
#define CRT_Ft rebuild_crt_avx2(Ft
#define CRT_Gt rebuild_crt_avx2(Gt
/* The schoolbook subtraction of k*f from F at low degree, likewise. */
static void sub_scaled_avx2(uint32_t *F, size_t Flen, size_t Fstride, const uint32_t *f, size_t flen, size_t fstride,
                            const int32_t *k, uint32_t sch, uint32_t scl, unsigned logn);
#define poly_sub_scaled(first, ...) SUBSC_##first, __VA_ARGS__)
#define SUBSC_uint32_t tarnwickfell_falcon_avx2_scalar_poly_sub_scaled(uint32_t
#define SUBSC_Ft sub_scaled_avx2(Ft
#define SUBSC_Gt sub_scaled_avx2(Gt
#include "keygen_native.c"
#undef poly_sub_scaled
#undef SUBSC_uint32_t
#undef SUBSC_Ft
#undef SUBSC_Gt
#undef zint_rebuild_CRT
#undef CRT_uint32_t
#undef CRT_fk
#undef CRT_fs
#undef CRT_gs
#undef CRT_fp
#undef CRT_ft
#undef CRT_gt
#undef CRT_Ft
#undef CRT_Gt
#undef modp_NTT2_ext
#undef modp_iNTT2_ext
#undef FNTT_uint32_t
#undef FINTT_uint32_t
#undef FNTT_Fp
#undef FNTT_Ft
#undef FNTT_Gp
#undef FNTT_Gt
#undef FNTT_a
#undef FNTT_fd
#undef FNTT_fk
#undef FNTT_fs
#undef FNTT_ft
#undef FNTT_fx
#undef FNTT_gd
#undef FNTT_gs
#undef FNTT_gt
#undef FNTT_gx
#undef FNTT_t1
#undef FNTT_t2
#undef FNTT_t3
#undef FNTT_t4
#undef FNTT_t5
#undef FINTT_Fp
#undef FINTT_Ft
#undef FINTT_Gp
#undef FINTT_Gt
#undef FINTT_a
#undef FINTT_fd
#undef FINTT_fk
#undef FINTT_fs
#undef FINTT_ft
#undef FINTT_fx
#undef FINTT_gd
#undef FINTT_gs
#undef FINTT_gt
#undef FINTT_gx
#undef FINTT_t1
#undef FINTT_t2
#undef FINTT_t3
#undef FINTT_t4
#undef FINTT_t5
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

/* Montgomery product of eight 32-bit lanes below p: modp_montymul lane by
 * lane (even and odd lanes through separate 64-bit products). */
static inline __m256i montymul_x8(__m256i a, __m256i b, __m256i p, __m256i p0i) {
    const __m256i low31 = _mm256_set1_epi64x(0x7FFFFFFF);
    __m256i ze = _mm256_mul_epu32(a, b);
    __m256i zo = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    __m256i te = _mm256_and_si256(_mm256_mul_epu32(ze, p0i), low31);
    __m256i to = _mm256_and_si256(_mm256_mul_epu32(zo, p0i), low31);
    __m256i re = _mm256_srli_epi64(_mm256_add_epi64(ze, _mm256_mul_epu32(te, p)), 31);
    __m256i ro = _mm256_srli_epi64(_mm256_add_epi64(zo, _mm256_mul_epu32(to, p)), 31);
    __m256i r = _mm256_sub_epi32(_mm256_blend_epi32(re, _mm256_slli_epi64(ro, 32), 0xAA), p);
    return _mm256_add_epi32(r, _mm256_and_si256(p, _mm256_srai_epi32(r, 31)));
}

static inline __m256i add_x8(__m256i a, __m256i b, __m256i p) {
    __m256i r = _mm256_sub_epi32(_mm256_add_epi32(a, b), p);
    return _mm256_add_epi32(r, _mm256_and_si256(p, _mm256_srai_epi32(r, 31)));
}

static inline __m256i sub_x8(__m256i a, __m256i b, __m256i p) {
    __m256i r = _mm256_sub_epi32(a, b);
    return _mm256_add_epi32(r, _mm256_and_si256(p, _mm256_srai_epi32(r, 31)));
}

/* One butterfly in eight lanes: the forward one (x + s*y, x - s*y) or the
 * inverse one (x + y, s*(x - y)). */
static inline void butterfly_x8(__m256i *x, __m256i *y, __m256i s, int inverse, __m256i p, __m256i p0i) {
    if (inverse) {
        __m256i d = sub_x8(*x, *y, p);
        *x = add_x8(*x, *y, p);
        *y = montymul_x8(d, s, p, p0i);
    } else {
        __m256i t = montymul_x8(*y, s, p, p0i);
        *y = sub_x8(*x, t, p);
        *x = add_x8(*x, t, p);
    }
}

/* A layer whose butterflies pair words ht = 4, 2 or 1 apart, over n >= 16
 * consecutive words: block u (2*ht words, its first half against its
 * second) takes the factor s[u]. Two registers of words are regrouped so
 * that one holds first halves and the other the matching second halves,
 * with the factors laid out to match, and put back after the butterflies. */
static void short_layer_x8(uint32_t *a, size_t n, size_t ht, const uint32_t *s, int inverse, __m256i p,
                           __m256i p0i) {
    size_t b;
    for (b = 0; b < n; b += 16) {
        __m256i A = _mm256_loadu_si256((const __m256i *)(a + b));
        __m256i B = _mm256_loadu_si256((const __m256i *)(a + b + 8));
        __m256i X, Y, f;
        if (ht == 4) {
            /* Blocks b/8 and b/8 + 1, one to a register. */
            X = _mm256_permute2x128_si256(A, B, 0x20);
            Y = _mm256_permute2x128_si256(A, B, 0x31);
            f = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_loadl_epi64((const __m128i *)(s + b / 8))),
                                            _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
            butterfly_x8(&X, &Y, f, inverse, p, p0i);
            A = _mm256_permute2x128_si256(X, Y, 0x20);
            B = _mm256_permute2x128_si256(X, Y, 0x31);
        } else if (ht == 2) {
            /* Blocks of four words: X holds blocks 0, 2 | 1, 3 (first halves). */
            X = _mm256_unpacklo_epi64(A, B);
            Y = _mm256_unpackhi_epi64(A, B);
            f = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(s + b / 4))),
                                            _mm256_setr_epi32(0, 0, 2, 2, 1, 1, 3, 3));
            butterfly_x8(&X, &Y, f, inverse, p, p0i);
            A = _mm256_unpacklo_epi64(X, Y);
            B = _mm256_unpackhi_epi64(X, Y);
        } else {
            /* Pairs: X holds blocks 0, 1, 4, 5 | 2, 3, 6, 7 (even words). */
            X = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(A), _mm256_castsi256_ps(B), 0x88));
            Y = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(A), _mm256_castsi256_ps(B), 0xDD));
            f = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(s + b / 2)),
                                            _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
            butterfly_x8(&X, &Y, f, inverse, p, p0i);
            A = _mm256_unpacklo_epi32(X, Y);
            B = _mm256_unpackhi_epi32(X, Y);
        }
        _mm256_storeu_si256((__m256i *)(a + b), A);
        _mm256_storeu_si256((__m256i *)(a + b + 8), B);
    }
}

/* A polynomial of n words `stride` apart, as consecutive words: itself when
 * they are, else copied out to `buf`; strided_out puts a copy back. */
static uint32_t *strided_in(uint32_t *a, size_t stride, size_t n, uint32_t *buf) {
    size_t v;
    if (stride == 1) {
        return a;
    }
    for (v = 0; v < n; v++) {
        buf[v] = a[v * stride];
    }
    return buf;
}

static void strided_out(uint32_t *a, size_t stride, size_t n, const uint32_t *x) {
    size_t v;
    if (stride == 1) {
        return;
    }
    for (v = 0; v < n; v++) {
        a[v * stride] = x[v];
    }
}

/* modp_NTT2_ext: the same butterflies in the same layers. A strided
 * polynomial is copied out to consecutive words and back; every layer runs
 * eight butterflies at a time (the last three through short_layer_x8). */
static void ntt2_avx2(uint32_t *a, size_t stride, const uint32_t *gm, unsigned logn, uint32_t p, uint32_t p0i) {
    uint32_t buf[1024];
    uint32_t *x;
    size_t n, t, m, u, v;
    if (logn < 4) {
        tarnwickfell_falcon_avx2_scalar_ntt2(a, stride, gm, logn, p, p0i);
        return;
    }
    n = (size_t)1 << logn;
    x = strided_in(a, stride, n, buf);
    const __m256i vp = _mm256_set1_epi32((int)p), vp0i = _mm256_set1_epi64x(p0i);
    t = n;
    for (m = 1; m < n; m <<= 1) {
        size_t ht = t >> 1;
        if (ht < 8) {
            short_layer_x8(x, n, ht, gm + m, 0, vp, vp0i);
            t = ht;
            continue;
        }
        for (u = 0; u < m; u++) {
            uint32_t s = gm[m + u];
            uint32_t *r1 = x + u * t, *r2 = r1 + ht;
            {
                const __m256i vs = _mm256_set1_epi32((int)s);
                for (v = 0; v < ht; v += 8) {
                    __m256i xv = _mm256_loadu_si256((const __m256i *)(r1 + v));
                    __m256i yv = montymul_x8(_mm256_loadu_si256((const __m256i *)(r2 + v)), vs, vp, vp0i);
                    _mm256_storeu_si256((__m256i *)(r1 + v), add_x8(xv, yv, vp));
                    _mm256_storeu_si256((__m256i *)(r2 + v), sub_x8(xv, yv, vp));
                }
            }
        }
        t = ht;
    }
    strided_out(a, stride, n, x);
}

/* modp_iNTT2_ext, likewise, with the final scaling by 1/n. */
static void intt2_avx2(uint32_t *a, size_t stride, const uint32_t *igm, unsigned logn, uint32_t p,
                       uint32_t p0i) {
    uint32_t buf[1024];
    uint32_t *x;
    size_t n, t, m, u, v;
    if (logn < 4) {
        tarnwickfell_falcon_avx2_scalar_intt2(a, stride, igm, logn, p, p0i);
        return;
    }
    n = (size_t)1 << logn;
    x = strided_in(a, stride, n, buf);
    const __m256i vp = _mm256_set1_epi32((int)p), vp0i = _mm256_set1_epi64x(p0i);
    t = 1;
    for (m = n; m > 1; m >>= 1) {
        size_t hm = m >> 1, dt = t << 1;
        if (t < 8) {
            short_layer_x8(x, n, t, igm + hm, 1, vp, vp0i);
            t = dt;
            continue;
        }
        for (u = 0; u < hm; u++) {
            uint32_t s = igm[hm + u];
            uint32_t *r1 = x + u * dt, *r2 = r1 + t;
            {
                const __m256i vs = _mm256_set1_epi32((int)s);
                for (v = 0; v < t; v += 8) {
                    __m256i xv = _mm256_loadu_si256((const __m256i *)(r1 + v));
                    __m256i yv = _mm256_loadu_si256((const __m256i *)(r2 + v));
                    _mm256_storeu_si256((__m256i *)(r1 + v), add_x8(xv, yv, vp));
                    _mm256_storeu_si256((__m256i *)(r2 + v), montymul_x8(sub_x8(xv, yv, vp), vs, vp, vp0i));
                }
            }
        }
        t = dt;
    }
    /* 1/n in Montgomery form is 2^(31 - logn). */
    const __m256i ni = _mm256_set1_epi32((int)((uint32_t)1 << (31 - logn)));
    for (v = 0; v < n; v += 8) {
        _mm256_storeu_si256((__m256i *)(x + v), montymul_x8(_mm256_loadu_si256((const __m256i *)(x + v)), ni, vp, vp0i));
    }
    strided_out(a, stride, n, x);
}

/* powers_of_root for n >= 16: pw[u] = g^u in sixteen lanes, two registers
 * of consecutive powers each multiplied by g^16 per step. */
static void wide_powers_of_root(uint32_t *pw, size_t n, uint32_t g, uint32_t p, uint32_t p0i) {
    uint32_t first[16];
    size_t u;
    first[0] = modp_R(p);
    for (u = 1; u < 16; u++) {
        first[u] = modp_montymul(first[u - 1], g, p, p0i);
    }
    const __m256i vp = _mm256_set1_epi32((int)p), vp0i = _mm256_set1_epi64x(p0i);
    const __m256i g16 = _mm256_set1_epi32((int)modp_montymul(first[15], g, p, p0i));
    __m256i lo = _mm256_loadu_si256((const __m256i *)first), hi = _mm256_loadu_si256((const __m256i *)(first + 8));
    for (u = 0; u < n; u += 16) {
        _mm256_storeu_si256((__m256i *)(pw + u), lo);
        _mm256_storeu_si256((__m256i *)(pw + u + 8), hi);
        lo = montymul_x8(lo, g16, vp, vp0i);
        hi = montymul_x8(hi, g16, vp, vp0i);
    }
}

/* zint_rebuild_CRT, eight integers at a time, one to a 32-bit lane.
 *
 * The original runs prime by prime over all the integers: for prime u it
 * takes x mod q (q the product of the primes before u, the first u words of
 * x) modulo p_u, and adds q * (s_u * (x_u - x mod q) mod p_u) to the first u
 * words. Here each block of eight integers runs all the primes with its
 * words held word-major (word j of the eight integers in one register): the
 * reduction modulo p_u is Horner's rule four words per product, lane by lane,
 * and the multiply-add runs in 64-bit lanes, even and odd integers apart.
 * With several blocks the products q are computed once, up front; a single
 * block (eight integers or fewer, the unused lanes idle) updates q prime by
 * prime in tmp as the original does, so its integers may be long. The
 * normalisation around 0 runs on the same registers. Residues
 * are exact and the additions carry word by word as in the original, so
 * every integer ends with the same words. Calls beyond the fixed buffers
 * go to the original. */
enum { CRT_MAX_WORDS = 48, CRT_MAX_WORDS_ONE_BLOCK = 320 };

/* zint_norm_zero on eight word-major integers: x - m where x > (m-1)/2,
 * found by the same word-by-word comparison from the top and made by the
 * same masked subtraction with borrows, lane by lane. */
static void norm_zero_x8(uint32_t (*words)[8], const uint32_t *m, size_t len) {
    const __m256i one = _mm256_set1_epi32(1), low31 = _mm256_set1_epi32(0x7FFFFFFF);
    __m256i r = _mm256_setzero_si256(), cc = _mm256_setzero_si256();
    uint32_t bb = 0;
    size_t u = len;
    while (u-- > 0) {
        const __m256i wx = _mm256_loadu_si256((const __m256i *)words[u]);
        const __m256i wp = _mm256_set1_epi32((int)((m[u] >> 1) | (bb << 30)));
        bb = m[u] & 1;
        /* -1, 0 or 1 as (m-1)/2 is below, equal to or above x (both words
         * below 2^31, so the signed comparisons are exact). */
        __m256i c = _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(wp, wx), one), _mm256_cmpgt_epi32(wx, wp));
        r = _mm256_or_si256(r, _mm256_and_si256(c, _mm256_sub_epi32(_mm256_and_si256(r, one), one)));
    }
    const __m256i mask = _mm256_srai_epi32(r, 31);
    for (u = 0; u < len; u++) {
        __m256i aw = _mm256_loadu_si256((const __m256i *)words[u]);
        __m256i w = _mm256_sub_epi32(_mm256_sub_epi32(aw, _mm256_set1_epi32((int)m[u])), cc);
        cc = _mm256_srli_epi32(w, 31);
        aw = _mm256_xor_si256(aw, _mm256_and_si256(_mm256_xor_si256(_mm256_and_si256(w, low31), aw), mask));
        _mm256_storeu_si256((__m256i *)words[u], aw);
    }
}

static void rebuild_crt_avx2(uint32_t *xx, size_t xlen, size_t xstride, size_t num, const void *primes_arg,
                             int normalize_signed, uint32_t *tmp) {
    const small_prime *primes = primes_arg;
    /* With several blocks: q_u = p_0 ... p_(u-1) over u words at
     * prod + u(u-1)/2, u = 1..xlen. */
    uint32_t prod[CRT_MAX_WORDS * (CRT_MAX_WORDS + 1) / 2];
    uint32_t words[CRT_MAX_WORDS_ONE_BLOCK][8];
    uint32_t R2s[CRT_MAX_WORDS_ONE_BLOCK], p0is[CRT_MAX_WORDS_ONE_BLOCK];
    size_t blocks = (num + 7) / 8, u, k;
    const int one_block = blocks == 1;
    if (xlen < 2 || num == 0 || xlen > (one_block ? CRT_MAX_WORDS_ONE_BLOCK : CRT_MAX_WORDS)) {
        tarnwickfell_falcon_avx2_scalar_rebuild_CRT(xx, xlen, xstride, num, primes, normalize_signed, tmp);
        return;
    }
    prod[0] = tmp[0] = primes[0].p;
    for (u = 1; u < xlen; u++) {
        uint32_t p = primes[u].p, p0i = modp_ninv31(p);
        p0is[u] = p0i;
        R2s[u] = modp_R2(p, p0i);
        if (!one_block) {
            const uint32_t *q = prod + u * (u - 1) / 2;
            uint32_t *next = prod + u * (u + 1) / 2;
            memcpy(next, q, u * sizeof *q);
            next[u] = zint_mul_small(next, u, p);
        }
    }
    const __m256i low31 = _mm256_set1_epi64x(0x7FFFFFFF), low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    for (size_t b = 0; b < blocks; b++) {
        uint32_t *x0 = xx + b * 8 * xstride;
        unsigned lanes = num - b * 8 < 8 ? (unsigned)(num - b * 8) : 8;
        memset(words, 0, xlen * sizeof words[0]);
        for (unsigned i = 0; i < lanes; i++) {
            for (k = 0; k < xlen; k++) {
                words[k][i] = x0[i * xstride + k];
            }
        }
        for (u = 1; u < xlen; u++) {
            const uint32_t *q = one_block ? tmp : prod + u * (u - 1) / 2;
            uint32_t p = primes[u].p, p0i = p0is[u], R2 = R2s[u];
            const __m256i vp = _mm256_set1_epi32((int)p), vp0i = _mm256_set1_epi64x(p0i);
            const __m256i r2 = _mm256_set1_epi32((int)R2);
            /* The first u words modulo p: the top u % 4 one at a time, then
             * four per step, acc * 2^124 + w3 * 2^93 + w2 * 2^62 + w1 * 2^31 + w0. */
            __m256i acc = _mm256_setzero_si256();
            k = u;
#define WORD_X8(j) sub_x8(_mm256_loadu_si256((const __m256i *)words[j]), vp, vp)
            while (k % 4 != 0) {
                k--;
                acc = add_x8(montymul_x8(acc, r2, vp, vp0i), WORD_X8(k), vp);
            }
            if (k > 0) {
                uint32_t M2 = modp_montymul(R2, R2, p, p0i);
                const __m256i m2 = _mm256_set1_epi32((int)M2),
                              m3 = _mm256_set1_epi32((int)modp_montymul(M2, R2, p, p0i)),
                              m4 = _mm256_set1_epi32((int)modp_montymul(M2, M2, p, p0i));
                while (k > 0) {
                    k -= 4;
                    __m256i a = montymul_x8(acc, m4, vp, vp0i);
                    __m256i w3 = montymul_x8(WORD_X8(k + 3), m3, vp, vp0i);
                    __m256i w2 = montymul_x8(WORD_X8(k + 2), m2, vp, vp0i);
                    __m256i w1 = montymul_x8(WORD_X8(k + 1), r2, vp, vp0i);
                    acc = add_x8(add_x8(a, w3, vp), add_x8(add_x8(w2, w1, vp), WORD_X8(k), vp), vp);
                }
            }
#undef WORD_X8
            /* x += q * (s * (x_u - x mod q) mod p), word by word with carries. */
            __m256i xr = montymul_x8(_mm256_set1_epi32((int)primes[u].s),
                                     sub_x8(_mm256_loadu_si256((const __m256i *)words[u]), acc, vp), vp, vp0i);
            __m256i xr_odd = _mm256_srli_epi64(xr, 32), cc_even = _mm256_setzero_si256(), cc_odd = cc_even;
            for (k = 0; k < u; k++) {
                __m256i w = _mm256_loadu_si256((const __m256i *)words[k]);
                __m256i qk = _mm256_set1_epi64x(q[k]);
                __m256i ze = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(qk, xr), _mm256_and_si256(w, low32)),
                                              cc_even);
                __m256i zo = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(qk, xr_odd), _mm256_srli_epi64(w, 32)),
                                              cc_odd);
                cc_even = _mm256_srli_epi64(ze, 31);
                cc_odd = _mm256_srli_epi64(zo, 31);
                _mm256_storeu_si256((__m256i *)words[k],
                                    _mm256_or_si256(_mm256_and_si256(ze, low31),
                                                    _mm256_slli_epi64(_mm256_and_si256(zo, low31), 32)));
            }
            _mm256_storeu_si256((__m256i *)words[u], _mm256_blend_epi32(cc_even, _mm256_slli_epi64(cc_odd, 32), 0xAA));
            if (one_block) {
                tmp[u] = zint_mul_small(tmp, u, p);
            }
        }
        if (normalize_signed) {
            norm_zero_x8(words, one_block ? tmp : prod + xlen * (xlen - 1) / 2, xlen);
        }
        for (unsigned i = 0; i < lanes; i++) {
            for (k = 0; k < xlen; k++) {
                x0[i * xstride + k] = words[k][i];
            }
        }
    }
    /* The product of all the primes, where the original leaves it. */
    if (!one_block) {
        memcpy(tmp, prod + xlen * (xlen - 1) / 2, xlen * sizeof *tmp);
    }
}

/* poly_sub_scaled: F -= (k*f mod X^n+1) * 2^sc, the n^2 products of
 * coefficients of k and f added into F one at a time, each a pass of
 * zint_add_scaled_mul_small over the words of one coefficient of F.
 *
 * Each pass adds k_u * f_v * 2^sc to one coefficient modulo 2^(31 Flen),
 * leaving its words normalised: the result is the same whatever the order of
 * the passes. Here F is held word-major (word j of every coefficient side by
 * side, one to a 64-bit lane) and, for each coefficient f_v, word j of the
 * scaled f_v goes into all coefficients of F at once: coefficient c takes it
 * times -k_(c-v), or times +k_(c-v+n) where the product wraps around X^n+1.
 * Products, carries and truncation are those of the original, lane by lane.
 * Sizes beyond the fixed buffer go to the original. */
enum { SUBSC_MAX_LANE_WORDS = 1024 };

static inline __m256i signed_carry31(__m256i z) {
    /* z >> 31 (arithmetic) for |z| < 2^63, as the original's carry: the low
     * 32 bits of the logical shift, sign-extended. */
    __m256i t = _mm256_srli_epi64(z, 31);
    __m256i s = _mm256_shuffle_epi32(_mm256_srai_epi32(t, 31), 0xA0);
    return _mm256_blend_epi32(t, s, 0xAA);
}

static void sub_scaled_avx2(uint32_t *F, size_t Flen, size_t Fstride, const uint32_t *f, size_t flen, size_t fstride,
                            const int32_t *k, uint32_t sch, uint32_t scl, unsigned logn) {
    size_t n = MKN(logn), lanes = n < 4 ? 4 : n, regs = lanes / 4, c, j, v, r;
    uint64_t X[SUBSC_MAX_LANE_WORDS];
    uint32_t W[SUBSC_MAX_LANE_WORDS / 4];
    int64_t K[16];
    if (flen == 0 || sch >= Flen || n > 16 || Flen * lanes > SUBSC_MAX_LANE_WORDS) {
        tarnwickfell_falcon_avx2_scalar_poly_sub_scaled(F, Flen, Fstride, f, flen, fstride, k, sch, scl, logn);
        return;
    }
    memset(X, 0, Flen * lanes * sizeof X[0]);
    memset(K, 0, sizeof K);
    for (c = 0; c < n; c++) {
        for (j = sch; j < Flen; j++) {
            X[j * lanes + c] = F[c * Fstride + j];
        }
    }
    const __m256i low31 = _mm256_set1_epi64x(0x7FFFFFFF);
    for (v = 0; v < n; v++) {
        const uint32_t *y = f + v * fstride;
        uint32_t ysign = -(y[flen - 1] >> 30) >> 1, tw = 0;
        /* The words of y, sign-extended and shifted by scl, from word sch of F. */
        for (j = sch; j < Flen; j++) {
            uint32_t wy = j - sch < flen ? y[j - sch] : ysign;
            W[j] = ((wy << scl) & 0x7FFFFFFF) | tw;
            tw = wy >> (31 - scl);
        }
        /* The factor of each coefficient of F (negated as the original
         * negates: in 32-bit two's complement). */
        for (c = 0; c < n; c++) {
            int32_t kf;
            if (c >= v) {
                uint32_t neg = 0u - (uint32_t)k[c - v];
                kf = *(int32_t *)&neg;
            } else {
                kf = k[c - v + n];
            }
            K[c] = kf;
        }
        __m256i kv[4], cc[4];
        for (r = 0; r < regs; r++) {
            kv[r] = _mm256_loadu_si256((const __m256i *)(K + 4 * r));
            cc[r] = _mm256_setzero_si256();
        }
        for (j = sch; j < Flen; j++) {
            const __m256i w = _mm256_set1_epi64x(W[j]);
            for (r = 0; r < regs; r++) {
                __m256i *xp = (__m256i *)(X + j * lanes + 4 * r);
                __m256i z = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(w, kv[r]), _mm256_loadu_si256(xp)),
                                             cc[r]);
                _mm256_storeu_si256(xp, _mm256_and_si256(z, low31));
                cc[r] = signed_carry31(z);
            }
        }
    }
    for (c = 0; c < n; c++) {
        for (j = sch; j < Flen; j++) {
            F[c * Fstride + j] = (uint32_t)X[j * lanes + c];
        }
    }
}
