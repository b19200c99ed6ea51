/* The AVX2 build's FFT and polynomial arithmetic in FFT form: the Falcon
 * code's own fft.c, with the functions that signing spends its time in
 * replaced by versions that carry four binary64 values per register.
 *
 * Contract: bit for bit the scalar results. Each output element goes through
 * exactly the operations of the scalar code, in the same order and with the
 * same operands (a vector lane is one scalar element; nothing is fused,
 * reassociated or reordered within an element), so the IEEE results are the
 * same; the build has no fused multiply-add (-mno-fma, -ffp-contract=off).
 * Only the placement of the elements in registers changes. Small degrees,
 * where a register would straddle the blocks of a butterfly stage, go to the
 * scalar functions, which stay in this file under other names.
 */
#include <immintrin.h>

#define SCALAR(name) tarnwickfell_falcon_avx2_scalar_##name
#undef PQCLEAN_FALCONPADDED512_CLEAN_FFT
#undef PQCLEAN_FALCONPADDED512_CLEAN_iFFT
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_mul_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_muladj_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_LDL_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_LDLmv_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_FFT SCALAR(FFT)
#define PQCLEAN_FALCONPADDED512_CLEAN_iFFT SCALAR(iFFT)
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_mul_fft SCALAR(poly_mul_fft)
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_muladj_fft SCALAR(poly_muladj_fft)
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_LDL_fft SCALAR(poly_LDL_fft)
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_LDLmv_fft SCALAR(poly_LDLmv_fft)
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft SCALAR(poly_split_fft)
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft SCALAR(poly_merge_fft)
#include "fft.c"
#undef PQCLEAN_FALCONPADDED512_CLEAN_FFT
#undef PQCLEAN_FALCONPADDED512_CLEAN_iFFT
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_mul_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_muladj_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_LDL_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_LDLmv_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft
#undef PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_FFT PQCLEAN_FALCONPADDED512_AVX2_FFT
#define PQCLEAN_FALCONPADDED512_CLEAN_iFFT PQCLEAN_FALCONPADDED512_AVX2_iFFT
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_mul_fft PQCLEAN_FALCONPADDED512_AVX2_poly_mul_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_muladj_fft PQCLEAN_FALCONPADDED512_AVX2_poly_muladj_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_LDL_fft PQCLEAN_FALCONPADDED512_AVX2_poly_LDL_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_LDLmv_fft PQCLEAN_FALCONPADDED512_AVX2_poly_LDLmv_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft PQCLEAN_FALCONPADDED512_AVX2_poly_split_fft
#define PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft PQCLEAN_FALCONPADDED512_AVX2_poly_merge_fft

/* fpr is a struct holding one double: arrays of it are arrays of doubles. */
_Static_assert(sizeof(fpr) == sizeof(double), "fpr is one binary64 value");

typedef __m256d v4;

static inline v4 ld(const fpr *p) { return _mm256_loadu_pd((const double *)p); }
static inline void st(fpr *p, v4 x) { _mm256_storeu_pd((double *)p, x); }
static inline v4 vadd(v4 a, v4 b) { return _mm256_add_pd(a, b); }
static inline v4 vsub(v4 a, v4 b) { return _mm256_sub_pd(a, b); }
static inline v4 vmul(v4 a, v4 b) { return _mm256_mul_pd(a, b); }
/* fpr_neg: the sign bit flipped, as the scalar negation. */
static inline v4 vneg(v4 a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
/* fpr_half: x * 0.5 + 0.0. */
static inline v4 vhalf(v4 a) { return _mm256_add_pd(_mm256_mul_pd(a, _mm256_set1_pd(0.5)), _mm256_setzero_pd()); }
/* fpr_inv: 1.0 / x. */
static inline v4 vinv(v4 a) { return _mm256_div_pd(_mm256_set1_pd(1.0), a); }

/* FPC_MUL: (ar br - ai bi, ar bi + ai br). */
static inline void vcmul(v4 *dr, v4 *di, v4 ar, v4 ai, v4 br, v4 bi) {
    v4 re = vsub(vmul(ar, br), vmul(ai, bi));
    v4 im = vadd(vmul(ar, bi), vmul(ai, br));
    *dr = re;
    *di = im;
}

/* FPC_DIV: b scaled by the inverse of its squared norm, conjugated, then
 * multiplied into a. */
static inline void vcdiv(v4 *dr, v4 *di, v4 ar, v4 ai, v4 br, v4 bi) {
    v4 m = vinv(vadd(vmul(br, br), vmul(bi, bi)));
    br = vmul(br, m);
    bi = vmul(vneg(bi), m);
    vcmul(dr, di, ar, ai, br, bi);
}

/* Roots for four consecutive indices k..k+3 of the table, real and
 * imaginary parts apart. */
static inline void roots4(v4 *re, v4 *im, size_t k) {
    v4 g0 = ld(&fpr_gm_tab[k << 1]), g1 = ld(&fpr_gm_tab[(k << 1) + 4]);
    *re = _mm256_permute4x64_pd(_mm256_unpacklo_pd(g0, g1), 0xD8);
    *im = _mm256_permute4x64_pd(_mm256_unpackhi_pd(g0, g1), 0xD8);
}

/* One FFT butterfly on four lanes: x + s y and x - s y. */
static inline void fft_bfly(v4 *xr, v4 *xi, v4 *yr, v4 *yi, v4 sr, v4 si) {
    v4 tr, ti;
    vcmul(&tr, &ti, *yr, *yi, sr, si);
    v4 ar = vadd(*xr, tr), ai = vadd(*xi, ti);
    *yr = vsub(*xr, tr);
    *yi = vsub(*xi, ti);
    *xr = ar;
    *xi = ai;
}

/* One inverse butterfly: x + y, and s (x - y). */
static inline void ifft_bfly(v4 *xr, v4 *xi, v4 *yr, v4 *yi, v4 sr, v4 si) {
    v4 ar = vadd(*xr, *yr), ai = vadd(*xi, *yi);
    v4 dr = vsub(*xr, *yr), di = vsub(*xi, *yi);
    vcmul(yr, yi, dr, di, sr, si);
    *xr = ar;
    *xi = ai;
}

void PQCLEAN_FALCONPADDED512_CLEAN_FFT(fpr *f, unsigned logn) {
    if (logn < 4) {
        SCALAR(FFT)(f, logn);
        return;
    }
    size_t n = (size_t)1 << logn, hn = n >> 1, t = hn, m;
    unsigned u;
    for (u = 1, m = 2; u < logn; u++, m <<= 1) {
        size_t ht = t >> 1, hm = m >> 1, i1, j1, j;
        if (ht >= 4) {
            for (i1 = 0, j1 = 0; i1 < hm; i1++, j1 += t) {
                v4 sr = _mm256_set1_pd(fpr_gm_tab[((m + i1) << 1) + 0].v);
                v4 si = _mm256_set1_pd(fpr_gm_tab[((m + i1) << 1) + 1].v);
                for (j = j1; j < j1 + ht; j += 4) {
                    v4 xr = ld(f + j), xi = ld(f + j + hn), yr = ld(f + j + ht), yi = ld(f + j + ht + hn);
                    fft_bfly(&xr, &xi, &yr, &yi, sr, si);
                    st(f + j, xr);
                    st(f + j + hn, xi);
                    st(f + j + ht, yr);
                    st(f + j + ht + hn, yi);
                }
            }
        } else if (ht == 2) {
            /* Blocks of four (x0 x1 y0 y1), two blocks per pair of registers. */
            for (i1 = 0, j1 = 0; i1 < hm; i1 += 2, j1 += 8) {
                v4 ar = ld(f + j1), br = ld(f + j1 + 4), ai = ld(f + j1 + hn), bi = ld(f + j1 + 4 + hn);
                v4 xr = _mm256_permute2f128_pd(ar, br, 0x20), yr = _mm256_permute2f128_pd(ar, br, 0x31);
                v4 xi = _mm256_permute2f128_pd(ai, bi, 0x20), yi = _mm256_permute2f128_pd(ai, bi, 0x31);
                double s0r = fpr_gm_tab[((m + i1) << 1) + 0].v, s0i = fpr_gm_tab[((m + i1) << 1) + 1].v;
                double s1r = fpr_gm_tab[((m + i1 + 1) << 1) + 0].v, s1i = fpr_gm_tab[((m + i1 + 1) << 1) + 1].v;
                v4 sr = _mm256_setr_pd(s0r, s0r, s1r, s1r), si = _mm256_setr_pd(s0i, s0i, s1i, s1i);
                fft_bfly(&xr, &xi, &yr, &yi, sr, si);
                st(f + j1, _mm256_permute2f128_pd(xr, yr, 0x20));
                st(f + j1 + 4, _mm256_permute2f128_pd(xr, yr, 0x31));
                st(f + j1 + hn, _mm256_permute2f128_pd(xi, yi, 0x20));
                st(f + j1 + 4 + hn, _mm256_permute2f128_pd(xi, yi, 0x31));
            }
        } else {
            /* Blocks of two (x y), four blocks per pair of registers:
             * lanes hold blocks i1, i1+2, i1+1, i1+3. */
            for (i1 = 0, j1 = 0; i1 < hm; i1 += 4, j1 += 8) {
                v4 ar = ld(f + j1), br = ld(f + j1 + 4), ai = ld(f + j1 + hn), bi = ld(f + j1 + 4 + hn);
                v4 xr = _mm256_unpacklo_pd(ar, br), yr = _mm256_unpackhi_pd(ar, br);
                v4 xi = _mm256_unpacklo_pd(ai, bi), yi = _mm256_unpackhi_pd(ai, bi);
                const fpr *g = &fpr_gm_tab[(m + i1) << 1];
                v4 sr = _mm256_setr_pd(g[0].v, g[4].v, g[2].v, g[6].v);
                v4 si = _mm256_setr_pd(g[1].v, g[5].v, g[3].v, g[7].v);
                fft_bfly(&xr, &xi, &yr, &yi, sr, si);
                st(f + j1, _mm256_unpacklo_pd(xr, yr));
                st(f + j1 + 4, _mm256_unpackhi_pd(xr, yr));
                st(f + j1 + hn, _mm256_unpacklo_pd(xi, yi));
                st(f + j1 + 4 + hn, _mm256_unpackhi_pd(xi, yi));
            }
        }
        t = ht;
    }
}

void PQCLEAN_FALCONPADDED512_CLEAN_iFFT(fpr *f, unsigned logn) {
    if (logn < 4) {
        SCALAR(iFFT)(f, logn);
        return;
    }
    size_t n = (size_t)1 << logn, hn = n >> 1, t = 1, m = n, u;
    for (u = logn; u > 1; u--) {
        size_t hm = m >> 1, dt = t << 1, i1, j1, j;
        if (t >= 4) {
            for (i1 = 0, j1 = 0; j1 < hn; i1++, j1 += dt) {
                v4 sr = _mm256_set1_pd(fpr_gm_tab[((hm + i1) << 1) + 0].v);
                v4 si = vneg(_mm256_set1_pd(fpr_gm_tab[((hm + i1) << 1) + 1].v));
                for (j = j1; j < j1 + t; j += 4) {
                    v4 xr = ld(f + j), xi = ld(f + j + hn), yr = ld(f + j + t), yi = ld(f + j + t + hn);
                    ifft_bfly(&xr, &xi, &yr, &yi, sr, si);
                    st(f + j, xr);
                    st(f + j + hn, xi);
                    st(f + j + t, yr);
                    st(f + j + t + hn, yi);
                }
            }
        } else if (t == 2) {
            for (i1 = 0, j1 = 0; j1 < hn; i1 += 2, j1 += 8) {
                v4 ar = ld(f + j1), br = ld(f + j1 + 4), ai = ld(f + j1 + hn), bi = ld(f + j1 + 4 + hn);
                v4 xr = _mm256_permute2f128_pd(ar, br, 0x20), yr = _mm256_permute2f128_pd(ar, br, 0x31);
                v4 xi = _mm256_permute2f128_pd(ai, bi, 0x20), yi = _mm256_permute2f128_pd(ai, bi, 0x31);
                double s0r = fpr_gm_tab[((hm + i1) << 1) + 0].v, s0i = fpr_gm_tab[((hm + i1) << 1) + 1].v;
                double s1r = fpr_gm_tab[((hm + i1 + 1) << 1) + 0].v, s1i = fpr_gm_tab[((hm + i1 + 1) << 1) + 1].v;
                v4 sr = _mm256_setr_pd(s0r, s0r, s1r, s1r), si = vneg(_mm256_setr_pd(s0i, s0i, s1i, s1i));
                ifft_bfly(&xr, &xi, &yr, &yi, sr, si);
                st(f + j1, _mm256_permute2f128_pd(xr, yr, 0x20));
                st(f + j1 + 4, _mm256_permute2f128_pd(xr, yr, 0x31));
                st(f + j1 + hn, _mm256_permute2f128_pd(xi, yi, 0x20));
                st(f + j1 + 4 + hn, _mm256_permute2f128_pd(xi, yi, 0x31));
            }
        } else {
            for (i1 = 0, j1 = 0; j1 < hn; i1 += 4, j1 += 8) {
                v4 ar = ld(f + j1), br = ld(f + j1 + 4), ai = ld(f + j1 + hn), bi = ld(f + j1 + 4 + hn);
                v4 xr = _mm256_unpacklo_pd(ar, br), yr = _mm256_unpackhi_pd(ar, br);
                v4 xi = _mm256_unpacklo_pd(ai, bi), yi = _mm256_unpackhi_pd(ai, bi);
                const fpr *g = &fpr_gm_tab[(hm + i1) << 1];
                v4 sr = _mm256_setr_pd(g[0].v, g[4].v, g[2].v, g[6].v);
                v4 si = vneg(_mm256_setr_pd(g[1].v, g[5].v, g[3].v, g[7].v));
                ifft_bfly(&xr, &xi, &yr, &yi, sr, si);
                st(f + j1, _mm256_unpacklo_pd(xr, yr));
                st(f + j1 + 4, _mm256_unpackhi_pd(xr, yr));
                st(f + j1 + hn, _mm256_unpacklo_pd(xi, yi));
                st(f + j1 + 4 + hn, _mm256_unpackhi_pd(xi, yi));
            }
        }
        t = dt;
        m = hm;
    }
    v4 ni = _mm256_set1_pd(fpr_p2_tab[logn].v);
    for (u = 0; u < n; u += 4) st(f + u, vmul(ld(f + u), ni));
}

void PQCLEAN_FALCONPADDED512_CLEAN_poly_mul_fft(fpr *a, const fpr *b, unsigned logn) {
    if (logn < 3) {
        SCALAR(poly_mul_fft)(a, b, logn);
        return;
    }
    size_t hn = (size_t)1 << (logn - 1), u;
    for (u = 0; u < hn; u += 4) {
        v4 dr, di;
        vcmul(&dr, &di, ld(a + u), ld(a + u + hn), ld(b + u), ld(b + u + hn));
        st(a + u, dr);
        st(a + u + hn, di);
    }
}

void PQCLEAN_FALCONPADDED512_CLEAN_poly_muladj_fft(fpr *a, const fpr *b, unsigned logn) {
    if (logn < 3) {
        SCALAR(poly_muladj_fft)(a, b, logn);
        return;
    }
    size_t hn = (size_t)1 << (logn - 1), u;
    for (u = 0; u < hn; u += 4) {
        v4 dr, di;
        vcmul(&dr, &di, ld(a + u), ld(a + u + hn), ld(b + u), vneg(ld(b + u + hn)));
        st(a + u, dr);
        st(a + u + hn, di);
    }
}

/* The shared body of poly_LDL_fft and poly_LDLmv_fft. */
static inline void ldl4(v4 *d11r, v4 *d11i, v4 *l10r, v4 *l10i, v4 g00r, v4 g00i, v4 g01r, v4 g01i, v4 g11r,
                        v4 g11i) {
    v4 mur, mui, pr, pi;
    vcdiv(&mur, &mui, g01r, g01i, g00r, g00i);
    vcmul(&pr, &pi, mur, mui, g01r, vneg(g01i));
    *d11r = vsub(g11r, pr);
    *d11i = vsub(g11i, pi);
    *l10r = mur;
    *l10i = vneg(mui);
}

void PQCLEAN_FALCONPADDED512_CLEAN_poly_LDL_fft(const fpr *g00, fpr *g01, fpr *g11, unsigned logn) {
    if (logn < 3) {
        SCALAR(poly_LDL_fft)(g00, g01, g11, logn);
        return;
    }
    size_t hn = (size_t)1 << (logn - 1), u;
    for (u = 0; u < hn; u += 4) {
        v4 d11r, d11i, l10r, l10i;
        ldl4(&d11r, &d11i, &l10r, &l10i, ld(g00 + u), ld(g00 + u + hn), ld(g01 + u), ld(g01 + u + hn), ld(g11 + u),
             ld(g11 + u + hn));
        st(g11 + u, d11r);
        st(g11 + u + hn, d11i);
        st(g01 + u, l10r);
        st(g01 + u + hn, l10i);
    }
}

void PQCLEAN_FALCONPADDED512_CLEAN_poly_LDLmv_fft(fpr *d11, fpr *l10, const fpr *g00, const fpr *g01,
                                                  const fpr *g11, unsigned logn) {
    if (logn < 3) {
        SCALAR(poly_LDLmv_fft)(d11, l10, g00, g01, g11, logn);
        return;
    }
    size_t hn = (size_t)1 << (logn - 1), u;
    for (u = 0; u < hn; u += 4) {
        v4 d11r, d11i, l10r, l10i;
        ldl4(&d11r, &d11i, &l10r, &l10i, ld(g00 + u), ld(g00 + u + hn), ld(g01 + u), ld(g01 + u + hn), ld(g11 + u),
             ld(g11 + u + hn));
        st(d11 + u, d11r);
        st(d11 + u + hn, d11i);
        st(l10 + u, l10r);
        st(l10 + u + hn, l10i);
    }
}

/* Even and odd elements of p[0..7], each in natural order. */
static inline void deinterleave(v4 *even, v4 *odd, const fpr *p) {
    v4 r0 = ld(p), r1 = ld(p + 4);
    *even = _mm256_permute4x64_pd(_mm256_unpacklo_pd(r0, r1), 0xD8);
    *odd = _mm256_permute4x64_pd(_mm256_unpackhi_pd(r0, r1), 0xD8);
}

/* p[0..7] = even[0], odd[0], even[1], odd[1], ... */
static inline void interleave(fpr *p, v4 even, v4 odd) {
    v4 lo = _mm256_unpacklo_pd(even, odd), hi = _mm256_unpackhi_pd(even, odd);
    st(p, _mm256_permute2f128_pd(lo, hi, 0x20));
    st(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}

void PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft(fpr *f0, fpr *f1, const fpr *f, unsigned logn) {
    if (logn < 4) {
        SCALAR(poly_split_fft)(f0, f1, f, logn);
        return;
    }
    size_t n = (size_t)1 << logn, hn = n >> 1, qn = hn >> 1, u;
    /* f0[0] = f[0] and f1[0] = f[hn] in the scalar code are overwritten by
     * its loop at u = 0 for every degree the vector path takes. */
    for (u = 0; u < qn; u += 4) {
        v4 ar, br, ai, bi, sr, si, tr, ti;
        deinterleave(&ar, &br, f + (u << 1));
        deinterleave(&ai, &bi, f + (u << 1) + hn);
        st(f0 + u, vhalf(vadd(ar, br)));
        st(f0 + u + qn, vhalf(vadd(ai, bi)));
        roots4(&sr, &si, u + hn);
        vcmul(&tr, &ti, vsub(ar, br), vsub(ai, bi), sr, vneg(si));
        st(f1 + u, vhalf(tr));
        st(f1 + u + qn, vhalf(ti));
    }
}

void PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft(fpr *f, const fpr *f0, const fpr *f1, unsigned logn) {
    if (logn < 4) {
        SCALAR(poly_merge_fft)(f, f0, f1, logn);
        return;
    }
    size_t n = (size_t)1 << logn, hn = n >> 1, qn = hn >> 1, u;
    for (u = 0; u < qn; u += 4) {
        v4 ar = ld(f0 + u), ai = ld(f0 + u + qn), sr, si, br, bi;
        roots4(&sr, &si, u + hn);
        vcmul(&br, &bi, ld(f1 + u), ld(f1 + u + qn), sr, si);
        interleave(f + (u << 1), vadd(ar, br), vsub(ar, br));
        interleave(f + (u << 1) + hn, vadd(ai, bi), vsub(ai, bi));
    }
}
