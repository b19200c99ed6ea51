/* The AVX2 build's arithmetic modulo q = 12289: the Falcon code's own
 * verification file, with the two functions that every signature pays for
 * (the public key h = g/f and the fourth key polynomial G = gF/f, both
 * recomputed from the private key) replaced by versions that work on eight
 * coefficients at a time.
 *
 * Contract: the same outputs as the scalar functions for every input. This
 * is integer arithmetic modulo a prime, so the values are the unique residues
 * whatever the order of the operations; the vector code keeps each step's
 * reduction to [0, q) all the same, so every intermediate is equal too.
 * Compiled only into the AVX2 build, whose other files see these under the
 * PQCLEAN_FALCONPADDED512_AVX2_ names.
 */
#include <immintrin.h>

/* The included scalar versions keep their code under other names, unused. */
#undef PQCLEAN_FALCONPADDED512_CLEAN_compute_public
#undef PQCLEAN_FALCONPADDED512_CLEAN_complete_private
#define PQCLEAN_FALCONPADDED512_CLEAN_compute_public tarnwickfell_falcon_avx2_scalar_compute_public
#define PQCLEAN_FALCONPADDED512_CLEAN_complete_private tarnwickfell_falcon_avx2_scalar_complete_private
#include "vrfy.c"
#undef PQCLEAN_FALCONPADDED512_CLEAN_compute_public
#undef PQCLEAN_FALCONPADDED512_CLEAN_complete_private
#define PQCLEAN_FALCONPADDED512_CLEAN_compute_public PQCLEAN_FALCONPADDED512_AVX2_compute_public
#define PQCLEAN_FALCONPADDED512_CLEAN_complete_private PQCLEAN_FALCONPADDED512_AVX2_complete_private

#define MQ_MAX_N 1024

/* Eight residues in [0, q), one per 32-bit lane. */
static inline __m256i mqv_add(__m256i x, __m256i y) {
    const __m256i q = _mm256_set1_epi32(Q);
    __m256i d = _mm256_sub_epi32(_mm256_add_epi32(x, y), q);
    return _mm256_add_epi32(d, _mm256_and_si256(q, _mm256_srai_epi32(d, 31)));
}

static inline __m256i mqv_sub(__m256i x, __m256i y) {
    const __m256i q = _mm256_set1_epi32(Q);
    __m256i d = _mm256_sub_epi32(x, y);
    return _mm256_add_epi32(d, _mm256_and_si256(q, _mm256_srai_epi32(d, 31)));
}

/* x * y / 2^16 mod q, as mq_montymul: every product stays below 2^29. */
static inline __m256i mqv_montymul(__m256i x, __m256i y) {
    const __m256i q = _mm256_set1_epi32(Q);
    __m256i z = _mm256_mullo_epi32(x, y);
    __m256i w = _mm256_mullo_epi32(z, _mm256_set1_epi32(Q0I));
    w = _mm256_mullo_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0xFFFF)), q);
    z = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_add_epi32(z, w), 16), q);
    return _mm256_add_epi32(z, _mm256_and_si256(q, _mm256_srai_epi32(z, 31)));
}

static inline __m256i mqv_load(const uint32_t *a) { return _mm256_loadu_si256((const __m256i *)a); }
static inline void mqv_store(uint32_t *a, __m256i v) { _mm256_storeu_si256((__m256i *)a, v); }

/* The butterflies of the stages whose halves are shorter than a register:
 * two registers (sixteen coefficients) hold several whole blocks, regrouped
 * so that one register has every block's first half and the other their
 * second halves; lane k of `s` is the root of the block in lane k. */
typedef struct {
    __m256i u, v;
} mqv_pair;

/* Blocks of eight (halves of four): a register holds one block. */
static inline mqv_pair mqv_split8(__m256i a, __m256i b) {
    mqv_pair r = {_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31)};
    return r;
}
static inline mqv_pair mqv_join8(__m256i x, __m256i y) {
    mqv_pair r = {_mm256_permute2x128_si256(x, y, 0x20), _mm256_permute2x128_si256(x, y, 0x31)};
    return r;
}
/* Blocks of four (halves of two): lanes hold blocks 0, 2, 1, 3. */
static inline mqv_pair mqv_split4(__m256i a, __m256i b) {
    mqv_pair r = {_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)};
    return r;
}
static inline mqv_pair mqv_join4(__m256i x, __m256i y) {
    mqv_pair r = {_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y)};
    return r;
}
/* Blocks of two (halves of one): lanes hold blocks 0, 1, 4, 5, 2, 3, 6, 7. */
static inline mqv_pair mqv_split2(__m256i a, __m256i b) {
    __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    mqv_pair r = {_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                  _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)))};
    return r;
}
static inline mqv_pair mqv_join2(__m256i x, __m256i y) {
    mqv_pair r = {_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y)};
    return r;
}

/* Roots of the blocks held by a pair of registers, in their lane order;
 * r points at the root of the pair's first block. */
static inline __m256i mqv_roots8(const uint16_t *r) {
    return _mm256_setr_epi32(r[0], r[0], r[0], r[0], r[1], r[1], r[1], r[1]);
}
static inline __m256i mqv_roots4(const uint16_t *r) {
    return _mm256_setr_epi32(r[0], r[0], r[2], r[2], r[1], r[1], r[3], r[3]);
}
static inline __m256i mqv_roots2(const uint16_t *r) {
    return _mm256_setr_epi32(r[0], r[1], r[4], r[5], r[2], r[3], r[6], r[7]);
}

/* u + s v and u - s v (forward) or u + v and s (u - v) (inverse). */
static inline mqv_pair mqv_bfly(mqv_pair p, __m256i s, int inverse) {
    mqv_pair r;
    if (inverse) {
        r.u = mqv_add(p.u, p.v);
        r.v = mqv_montymul(mqv_sub(p.u, p.v), s);
    } else {
        __m256i v = mqv_montymul(p.v, s);
        r.u = mqv_add(p.u, v);
        r.v = mqv_sub(p.u, v);
    }
    return r;
}

/* One stage over all n coefficients whose blocks are `block` long (8, 4 or
 * 2), block i using roots[i]. */
static void mqv_small_stage(uint32_t *a, size_t n, size_t block, const uint16_t *roots, int inverse) {
    size_t j, per = 16 / block;
    for (j = 0; j < n; j += 16, roots += per) {
        __m256i x = mqv_load(a + j), y = mqv_load(a + j + 8);
        mqv_pair p, r;
        if (block == 8) {
            r = mqv_bfly(mqv_split8(x, y), mqv_roots8(roots), inverse);
            p = mqv_join8(r.u, r.v);
        } else if (block == 4) {
            r = mqv_bfly(mqv_split4(x, y), mqv_roots4(roots), inverse);
            p = mqv_join4(r.u, r.v);
        } else {
            r = mqv_bfly(mqv_split2(x, y), mqv_roots2(roots), inverse);
            p = mqv_join2(r.u, r.v);
        }
        mqv_store(a + j, p.u);
        mqv_store(a + j + 8, p.v);
    }
}

/* mq_NTT on 32-bit words. */
static void mqv_NTT(uint32_t *a, unsigned logn) {
    size_t n = (size_t)1 << logn, t = n, m;
    for (m = 1; m < n; m <<= 1) {
        size_t ht = t >> 1, i, j1;
        if (ht < 8 && n >= 16) {
            mqv_small_stage(a, n, t, GMb + m, 0);
            t = ht;
            continue;
        }
        for (i = 0, j1 = 0; i < m; i++, j1 += t) {
            uint32_t s = GMb[m + i];
            size_t j, j2 = j1 + ht;
            if (ht >= 8) {
                __m256i sv = _mm256_set1_epi32((int)s);
                for (j = j1; j < j2; j += 8) {
                    __m256i u = mqv_load(a + j);
                    __m256i v = mqv_montymul(mqv_load(a + j + ht), sv);
                    mqv_store(a + j, mqv_add(u, v));
                    mqv_store(a + j + ht, mqv_sub(u, v));
                }
            } else {
                for (j = j1; j < j2; j++) {
                    uint32_t u = a[j], v = mq_montymul(a[j + ht], s);
                    a[j] = mq_add(u, v);
                    a[j + ht] = mq_sub(u, v);
                }
            }
        }
        t = ht;
    }
}

/* mq_iNTT on 32-bit words, with its final scaling by 1/n. */
static void mqv_iNTT(uint32_t *a, unsigned logn) {
    size_t n = (size_t)1 << logn, t = 1, m = n;
    while (m > 1) {
        size_t hm = m >> 1, dt = t << 1, i, j1;
        if (t < 8 && n >= 16) {
            mqv_small_stage(a, n, dt, iGMb + hm, 1);
            t = dt;
            m = hm;
            continue;
        }
        for (i = 0, j1 = 0; i < hm; i++, j1 += dt) {
            uint32_t s = iGMb[hm + i];
            size_t j, j2 = j1 + t;
            if (t >= 8) {
                __m256i sv = _mm256_set1_epi32((int)s);
                for (j = j1; j < j2; j += 8) {
                    __m256i u = mqv_load(a + j), v = mqv_load(a + j + t);
                    mqv_store(a + j, mqv_add(u, v));
                    mqv_store(a + j + t, mqv_montymul(mqv_sub(u, v), sv));
                }
            } else {
                for (j = j1; j < j2; j++) {
                    uint32_t u = a[j], v = a[j + t];
                    a[j] = mq_add(u, v);
                    a[j + t] = mq_montymul(mq_sub(u, v), s);
                }
            }
        }
        t = dt;
        m = hm;
    }
    uint32_t ni = R;
    for (m = n; m > 1; m >>= 1) ni = mq_rshift1(ni);
    if (n >= 8) {
        __m256i nv = _mm256_set1_epi32((int)ni);
        for (m = 0; m < n; m += 8) mqv_store(a + m, mqv_montymul(mqv_load(a + m), nv));
    } else {
        for (m = 0; m < n; m++) a[m] = mq_montymul(a[m], ni);
    }
}

/* x / y mod q in each lane of eight registers at once (independent chains
 * that keep the multiplier busy), by mq_div_12289's addition chain for
 * y^(q-2). */
#define MQV_WAYS 8
static inline void mqv_div(__m256i *x, const __m256i *y) {
    __m256i y0[MQV_WAYS], y2[MQV_WAYS], y8[MQV_WAYS], y9[MQV_WAYS], y10[MQV_WAYS], a[MQV_WAYS];
    int k;
#define STEP(out, l, r) for (k = 0; k < MQV_WAYS; k++) (out)[k] = mqv_montymul((l)[k], (r)[k])
    const __m256i r2 = _mm256_set1_epi32(R2);
    for (k = 0; k < MQV_WAYS; k++) y0[k] = mqv_montymul(y[k], r2);
    STEP(a, y0, y0);  /* y1 */
    STEP(y2, a, y0);
    STEP(a, y2, a);   /* y3 */
    STEP(a, a, a);    /* y4 */
    STEP(a, a, a);    /* y5 */
    STEP(a, a, a);    /* y6 */
    STEP(a, a, a);    /* y7 */
    STEP(y8, a, a);
    STEP(y9, y8, y2);
    STEP(y10, y9, y8);
    STEP(a, y10, y10); /* y11 */
    STEP(a, a, a);     /* y12 */
    STEP(a, a, y9);    /* y13 */
    STEP(a, a, a);     /* y14 */
    STEP(a, a, a);     /* y15 */
    STEP(a, a, y10);   /* y16 */
    STEP(a, a, a);     /* y17 */
    STEP(a, a, y0);    /* y18 */
    STEP(x, a, x);
#undef STEP
}

/* num[u] / den[u] for every u; 0 if some den[u] is zero (not invertible). */
static int mqv_divide_all(uint32_t *num, const uint32_t *den, size_t n) {
    size_t u;
    if (n < 8 * MQV_WAYS) {
        for (u = 0; u < n; u++) {
            if (den[u] == 0) return 0;
            num[u] = mq_div_12289(num[u], den[u]);
        }
        return 1;
    }
    __m256i zero = _mm256_setzero_si256(), any_zero = zero;
    for (u = 0; u < n; u += 8) any_zero = _mm256_or_si256(any_zero, _mm256_cmpeq_epi32(mqv_load(den + u), zero));
    if (!_mm256_testz_si256(any_zero, any_zero)) return 0;
    for (u = 0; u < n; u += 8 * MQV_WAYS) {
        __m256i x[MQV_WAYS], y[MQV_WAYS];
        for (int k = 0; k < MQV_WAYS; k++) {
            x[k] = mqv_load(num + u + 8 * k);
            y[k] = mqv_load(den + u + 8 * k);
        }
        mqv_div(x, y);
        for (int k = 0; k < MQV_WAYS; k++) mqv_store(num + u + 8 * k, x[k]);
    }
    return 1;
}

/* The working copies hold secret key polynomials: cleared before return. */
static void mqv_wipe(void *p, size_t size) {
    memset(p, 0, size);
    __asm__ volatile("" : : "r"(p) : "memory");
}

static void mqv_from_small(uint32_t *out, const int8_t *x, size_t n) {
    for (size_t u = 0; u < n; u++) out[u] = mq_conv_small(x[u]);
}

int PQCLEAN_FALCONPADDED512_CLEAN_compute_public(uint16_t *h, const int8_t *f, const int8_t *g, unsigned logn,
                                                 uint8_t *tmp) {
    (void)tmp;
    size_t u, n = (size_t)1 << logn;
    uint32_t tf[MQ_MAX_N], th[MQ_MAX_N];
    mqv_from_small(tf, f, n);
    mqv_from_small(th, g, n);
    mqv_NTT(th, logn);
    mqv_NTT(tf, logn);
    int ok = mqv_divide_all(th, tf, n);
    if (ok) {
        mqv_iNTT(th, logn);
        for (u = 0; u < n; u++) h[u] = (uint16_t)th[u];
    }
    mqv_wipe(tf, sizeof tf);
    mqv_wipe(th, sizeof th);
    return ok;
}

int PQCLEAN_FALCONPADDED512_CLEAN_complete_private(int8_t *G, const int8_t *f, const int8_t *g, const int8_t *F,
                                                   unsigned logn, uint8_t *tmp) {
    (void)tmp;
    size_t u, n = (size_t)1 << logn;
    uint32_t t1[MQ_MAX_N], t2[MQ_MAX_N];
    mqv_from_small(t1, g, n);
    mqv_from_small(t2, F, n);
    mqv_NTT(t1, logn);
    mqv_NTT(t2, logn);
    for (u = 0; u < n; u++) t1[u] = mq_montymul(mq_montymul(t1[u], R2), t2[u]);
    mqv_from_small(t2, f, n);
    mqv_NTT(t2, logn);
    int ok = mqv_divide_all(t1, t2, n);
    if (ok) {
        mqv_iNTT(t1, logn);
        for (u = 0; u < n && ok; u++) {
            uint32_t w = t1[u];
            w -= (Q & ~-((w - (Q >> 1)) >> 31));
            int32_t gi = (int32_t)w;
            if (gi < -127 || gi > +127) ok = 0;
            else G[u] = (int8_t)gi;
        }
    }
    mqv_wipe(t1, sizeof t1);
    mqv_wipe(t2, sizeof t2);
    return ok;
}
