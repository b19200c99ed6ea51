/* Key generation of both builds: the Falcon code's keygen.c, with two of its
 * modular-arithmetic helpers replaced by versions that compute the same
 * values with shorter chains of dependent multiplications.
 *
 * Solving the NTRU equation spends most of its time on big integers held in
 * residue form modulo 31-bit primes. Two helpers there are single long
 * chains, each Montgomery product waiting on the one before it, so the
 * processor runs them at the latency of a multiplication rather than at its
 * rate:
 *   - zint_mod_small_unsigned reduces a big integer modulo p by Horner's rule,
 *     one word per step. Here four words go in per step: x*2^124 and three
 *     word*2^(31k) products that do not depend on x, so the chain is one
 *     product per four words.
 *   - modp_mkgm2 builds the tables of the powers of a root of unity g, with
 *     one chain for g^u and one for g^-u (after a modular inversion). Here
 *     the powers g^u come from four chains that start at g^0, g^(n/4),
 *     g^(n/2) and g^(3n/4); and since g has order 2n, g^-u = g^(2n-u) =
 *     -g^(n-u), so the inverse table is read off the first one (no inversion,
 *     no second chain).
 * The tables of modp_mkgm2 are the same for every key (they depend on the
 * prime and the degree only), so each is built once per process, at first
 * use, and copied out on every later call.
 * Residues modulo p are exact: every helper returns the representative in
 * [0, p), whatever order the products are taken in, so the keys are those
 * of the original code bit for bit.
 *
 * How the replacements are wired: both helpers are static functions of
 * keygen.c. The macros below rename each by the first token of its argument
 * list: the definition, whose list starts with a type name, becomes an unused
 * copy under another name; every call (whose first argument is a variable)
 * goes to the replacement.
 */
#include <stdatomic.h>
#include <stdlib.h>

#include "inner.h"

static uint32_t fast_zint_mod_small_unsigned(const uint32_t *d, size_t dlen, uint32_t p, uint32_t p0i,
                                             uint32_t R2);
static void fast_modp_mkgm2(uint32_t *gm, uint32_t *igm, unsigned logn, uint32_t g, uint32_t p,
                            uint32_t p0i);
static void build_modp_mkgm2(uint32_t *gm, uint32_t *igm, unsigned logn, uint32_t g, uint32_t p,
                             uint32_t p0i);
#ifdef TARNWICKFELL_FALCON_WIDE_POWERS
static void wide_powers_of_root(uint32_t *pw, size_t n, uint32_t g, uint32_t p, uint32_t p0i);
#endif

#define zint_mod_small_unsigned(first, ...) ZMSU_##first, __VA_ARGS__)
#define ZMSU_const tarnwickfell_falcon_scalar_zint_mod_small_unsigned(const
#define ZMSU_d fast_zint_mod_small_unsigned(d
#define ZMSU_x fast_zint_mod_small_unsigned(x
#define modp_mkgm2(first, ...) MKGM2_##first, __VA_ARGS__)
#define MKGM2_uint32_t tarnwickfell_falcon_scalar_modp_mkgm2(uint32_t
#define MKGM2_gm fast_modp_mkgm2(gm
#define MKGM2_t1 fast_modp_mkgm2(t1
#define MKGM2_t2 fast_modp_mkgm2(t2
#ifndef mkgauss
/* The portable build's Gaussian sampling reads its SHAKE256 bytes a block of
 * draws at a time (the AVX2 build brings its own, see keygen_avx2.c). */
#define TARNWICKFELL_FALCON_BLOCK_MKGAUSS 1
static int block_mkgauss(inner_shake256_context *rng, unsigned logn);
#define mkgauss(first, ...) MKGAUSS_##first, __VA_ARGS__)
#define MKGAUSS_RNG_CONTEXT tarnwickfell_falcon_scalar_mkgauss(RNG_CONTEXT
#define MKGAUSS_rng block_mkgauss(rng
#endif
#include "keygen.c"
#undef zint_mod_small_unsigned
#undef ZMSU_const
#undef ZMSU_d
#undef ZMSU_x
#undef modp_mkgm2
#undef MKGM2_uint32_t
#undef MKGM2_gm
#undef MKGM2_t1
#undef MKGM2_t2

/* The value of the integer d[0..dlen) (31-bit words, little-endian) modulo p;
 * p0i = -1/p mod 2^31, R2 = 2^62 mod p (2^31 in Montgomery form). */
static uint32_t fast_zint_mod_small_unsigned(const uint32_t *d, size_t dlen, uint32_t p, uint32_t p0i,
                                             uint32_t R2) {
    uint32_t x = 0, M2, M3, M4;
    size_t u = dlen;

#ifdef TARNWICKFELL_FALCON_WIDE_MOD_SMALL
    /* A build with vector units hands the long integers to its own loop. */
    if (dlen >= TARNWICKFELL_FALCON_WIDE_MOD_SMALL) {
        return wide_zint_mod_small_unsigned(d, dlen, p, p0i, R2);
    }
#endif

    /* Words below p, as the original step makes them. */
#define REDUCED_WORD(i) (d[i] - p + (p & -((d[i] - p) >> 31)))
    /* The top dlen % 4 words one at a time, as the original does (all of
     * them when they are too few to pay for the three constants below). */
    while (u % 4 != 0 || (u > 0 && dlen < 8)) {
        u--;
        x = modp_add(modp_montymul(x, R2, p, p0i), REDUCED_WORD(u), p);
    }
    if (u == 0) {
        return x;
    }
    /* Montgomery forms of 2^62, 2^93 and 2^124: multiplying by Mk is
     * multiplying by 2^(31k). */
    M2 = modp_montymul(R2, R2, p, p0i);
    M3 = modp_montymul(M2, R2, p, p0i);
    M4 = modp_montymul(M2, M2, p, p0i);
    while (u > 0) {
        uint32_t a, b, c, e;
        u -= 4;
        a = modp_montymul(x, M4, p, p0i);
        b = modp_montymul(REDUCED_WORD(u + 3), M3, p, p0i);
        c = modp_montymul(REDUCED_WORD(u + 2), M2, p, p0i);
        e = modp_montymul(REDUCED_WORD(u + 1), R2, p, p0i);
        x = modp_add(modp_add(a, b, p), modp_add(modp_add(c, e, p), REDUCED_WORD(u), p), p);
    }
#undef REDUCED_WORD
    return x;
}

/* pw[u] = g^u (Montgomery form) for u < n, n a power of two >= 4, in four
 * chains that start at g^0, g^(n/4), g^(n/2) and g^(3n/4). */
static void powers_of_root(uint32_t *pw, size_t n, uint32_t g, uint32_t p, uint32_t p0i) {
    size_t q = n >> 2, u;
    uint32_t gq = g, x[4];
    unsigned j;
    for (u = 1; u < q; u <<= 1) {
        gq = modp_montymul(gq, gq, p, p0i);
    }
    x[0] = modp_R(p);
    for (j = 1; j < 4; j++) {
        x[j] = modp_montymul(x[j - 1], gq, p, p0i);
    }
    for (u = 0; u < q; u++) {
        for (j = 0; j < 4; j++) {
            pw[u + j * q] = x[j];
            x[j] = modp_montymul(x[j], g, p, p0i);
        }
    }
}

/* gm[rev(u)] = g^u and igm[rev(u)] = g^-u (Montgomery form) for u < 2^logn,
 * g being the given generator (of order 2048) raised to the power that makes
 * its order 2^(logn+1). */
static void build_modp_mkgm2(uint32_t *gm, uint32_t *igm, unsigned logn, uint32_t g, uint32_t p,
                             uint32_t p0i) {
    size_t n = (size_t)1 << logn, u;
    unsigned k = 10 - logn, j;
    uint32_t R2 = modp_R2(p, p0i), pw[1024];

    if (logn < 2) {
        tarnwickfell_falcon_scalar_modp_mkgm2(gm, igm, logn, g, p, p0i);
        return;
    }
    g = modp_montymul(g, R2, p, p0i);
    for (j = logn; j < 10; j++) {
        g = modp_montymul(g, g, p, p0i);
    }
#ifdef TARNWICKFELL_FALCON_WIDE_POWERS
    if (logn >= 4) {
        wide_powers_of_root(pw, n, g, p, p0i);
    } else
#endif
    powers_of_root(pw, n, g, p, p0i);
    /* g^-0 = 1; g^-u = g^(2n-u) = -g^(n-u), never zero, so p - g^(n-u) is
     * in [1, p). */
    gm[0] = igm[0] = pw[0];
    for (u = 1; u < n; u++) {
        size_t v = REV10[u << k];
        gm[v] = pw[u];
        igm[v] = p - pw[n - u];
    }
}

/* The tables of modp_mkgm2 depend only on the prime, its generator and the
 * degree, never on the key: every key generation builds the same ones over
 * and over. They are built once per (prime, degree), at first use, and
 * copied out afterwards.
 *
 * A slot holds gm then igm (2 * 2^logn words). Building goes into a fresh
 * block that is published with one compare-and-swap; a thread that loses
 * the race frees its copy and takes the winner's (the same values). Blocks
 * live as long as the process. Calls for a pair (g, p) that is not an entry
 * of PRIMES, or when memory runs out, build the tables in place as before. */
#define MKGM2_PRIMES (sizeof PRIMES / sizeof PRIMES[0] - 1)
static _Atomic(uint32_t *) mkgm2_cache[11][MKGM2_PRIMES];

/* The index of p in PRIMES (listed in decreasing order), or MKGM2_PRIMES. */
static size_t mkgm2_prime_index(uint32_t p) {
    size_t lo = 0, hi = MKGM2_PRIMES;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (PRIMES[mid].p == p) {
            return mid;
        }
        if (PRIMES[mid].p > p) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return MKGM2_PRIMES;
}

static void fast_modp_mkgm2(uint32_t *gm, uint32_t *igm, unsigned logn, uint32_t g, uint32_t p,
                            uint32_t p0i) {
    size_t n = (size_t)1 << logn, i = logn <= 10 ? mkgm2_prime_index(p) : MKGM2_PRIMES;
    uint32_t *t;
    if (i == MKGM2_PRIMES || PRIMES[i].g != g) {
        build_modp_mkgm2(gm, igm, logn, g, p, p0i);
        return;
    }
    t = atomic_load_explicit(&mkgm2_cache[logn][i], memory_order_acquire);
    if (t == NULL) {
        uint32_t *fresh = malloc(2 * n * sizeof *fresh), *expected = NULL;
        if (fresh == NULL) {
            build_modp_mkgm2(gm, igm, logn, g, p, p0i);
            return;
        }
        build_modp_mkgm2(fresh, fresh + n, logn, g, p, p0i);
        if (atomic_compare_exchange_strong_explicit(&mkgm2_cache[logn][i], &expected, fresh, memory_order_acq_rel,
                                                    memory_order_acquire)) {
            t = fresh;
        } else {
            free(fresh);
            t = expected;
        }
    }
    memcpy(gm, t, n * sizeof *gm);
    memcpy(igm, t + n, n * sizeof *igm);
}

#ifdef TARNWICKFELL_FALCON_BLOCK_MKGAUSS
/* mkgauss: the same draws from the same bytes of the stream, in the same
 * order (two little-endian 64-bit words per draw), the same constant-time
 * pass over the whole table; only the bytes come four draws to a read
 * instead of eight bytes to a read. */
static int block_mkgauss(inner_shake256_context *rng, unsigned logn) {
    enum { CHUNK = 4, ROWS = sizeof gauss_1024_12289 / sizeof gauss_1024_12289[0] };
    uint8_t buf[16 * CHUNK];
    unsigned g = 1U << (10 - logn), u, c, i, k;
    int val = 0;
    for (u = 0; u < g; u += c) {
        c = g - u < CHUNK ? g - u : CHUNK;
        inner_shake256_extract(rng, buf, 16 * (size_t)c);
        for (i = 0; i < c; i++) {
            uint64_t r = 0;
            uint32_t f, v = 0, neg;
            for (k = 0; k < 8; k++) {
                r |= (uint64_t)buf[16 * i + k] << (8 * k);
            }
            neg = (uint32_t)(r >> 63);
            r &= ~((uint64_t)1 << 63);
            f = (uint32_t)((r - gauss_1024_12289[0]) >> 63);
            r = 0;
            for (k = 0; k < 8; k++) {
                r |= (uint64_t)buf[16 * i + 8 + k] << (8 * k);
            }
            r &= ~((uint64_t)1 << 63);
            for (k = 1; k < ROWS; k++) {
                uint32_t t = (uint32_t)((r - gauss_1024_12289[k]) >> 63) ^ 1;
                v |= k & -(t & (f ^ 1));
                f |= t;
            }
            v = (v ^ -neg) + neg;
            val += *(int32_t *)&v;
        }
    }
    memset(buf, 0, sizeof buf);
    __asm__ volatile("" : : "r"(buf) : "memory");
    return val;
}
#endif
