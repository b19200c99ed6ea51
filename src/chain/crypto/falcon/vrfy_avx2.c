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

/* mq_NTT on 32-bit words: the stages whose halves hold eight or more
 * coefficients in vectors, the last three in scalar code. */
static void mqv_NTT(uint32_t *a, unsigned logn) {
    size_t n = (size_t)1 << logn, t = n, m;
    for (m = 1; m < n; m <<= 1) {
        size_t ht = t >> 1, i, j1;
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

/* x / y mod q in each lane, by mq_div_12289's addition chain for y^(q-2). */
static inline __m256i mqv_div(__m256i x, __m256i y) {
    __m256i y0 = mqv_montymul(y, _mm256_set1_epi32(R2));
    __m256i y1 = mqv_montymul(y0, y0);
    __m256i y2 = mqv_montymul(y1, y0);
    __m256i y3 = mqv_montymul(y2, y1);
    __m256i y4 = mqv_montymul(y3, y3);
    __m256i y5 = mqv_montymul(y4, y4);
    __m256i y6 = mqv_montymul(y5, y5);
    __m256i y7 = mqv_montymul(y6, y6);
    __m256i y8 = mqv_montymul(y7, y7);
    __m256i y9 = mqv_montymul(y8, y2);
    __m256i y10 = mqv_montymul(y9, y8);
    __m256i y11 = mqv_montymul(y10, y10);
    __m256i y12 = mqv_montymul(y11, y11);
    __m256i y13 = mqv_montymul(y12, y9);
    __m256i y14 = mqv_montymul(y13, y13);
    __m256i y15 = mqv_montymul(y14, y14);
    __m256i y16 = mqv_montymul(y15, y10);
    __m256i y17 = mqv_montymul(y16, y16);
    __m256i y18 = mqv_montymul(y17, y0);
    return mqv_montymul(y18, x);
}

/* num[u] / den[u] for every u; 0 if some den[u] is zero (not invertible). */
static int mqv_divide_all(uint32_t *num, const uint32_t *den, size_t n) {
    size_t u;
    if (n < 8) {
        for (u = 0; u < n; u++) {
            if (den[u] == 0) return 0;
            num[u] = mq_div_12289(num[u], den[u]);
        }
        return 1;
    }
    __m256i zero = _mm256_setzero_si256(), any_zero = zero;
    for (u = 0; u < n; u += 8) any_zero = _mm256_or_si256(any_zero, _mm256_cmpeq_epi32(mqv_load(den + u), zero));
    if (!_mm256_testz_si256(any_zero, any_zero)) return 0;
    for (u = 0; u < n; u += 8) mqv_store(num + u, mqv_div(mqv_load(num + u), mqv_load(den + u)));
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
