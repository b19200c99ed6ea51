/* Falcon's real arithmetic on the processor's own IEEE-754 binary64 (SSE2),
 * built in place of the integer-emulated layer; results are bit for bit the same. */
#ifndef TARNWICKFELL_FALCON_FPR_H
#define TARNWICKFELL_FALCON_FPR_H
/*
 * Abstraction: `fpr` is one binary64 value; every operation is the
 * correctly rounded IEEE operation (round to nearest, ties to even) of the
 * scalar SSE2 unit. The Falcon code only ever sees the functions below.
 *
 * Contract, bit for bit with the emulated layer, within its domain (no
 * infinities, NaNs or subnormals, integer results within +-(2^63-1)):
 *   - add, sub, mul, sqr, inv: the IEEE results, zero signs included.
 *   - div: a zero dividend gives +0 whatever the signs.
 *   - sqrt: the result is never -0 (sqrt(-0) = +0).
 *   - half: +0 for either zero.
 *   - rint: to nearest, ties to even; trunc: toward zero;
 *     floor: toward minus infinity, except that floor(-0) = -1.
 *   - lt: IEEE "less than", except that lt(-0, +0) holds.
 *   - expm_p63: the fixed-point evaluation of exp(-x) scaled by ccs and
 *     2^63 (integer polynomial, so the same on every platform).
 * The build must keep the compiler from fusing or reassociating: this file
 * is compiled with -ffp-contract=off and without -ffast-math, on x86-64
 * (SSE2 scalar doubles, never the x87 unit's extended precision).
 */
#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#if !defined(__SSE2_MATH__) || defined(__FAST_MATH__) || defined(__FP_FAST_FMA)
#error "the Falcon real arithmetic needs SSE2 doubles, no fast-math and no fused multiply-add"
#endif

typedef struct {
    double v;
} fpr;

static inline fpr fpr_make(double v) {
    fpr x;
    x.v = v;
    return x;
}

static inline uint64_t fpr_bits(fpr x) {
    uint64_t u;
    memcpy(&u, &x.v, sizeof u);
    return u;
}

/* i * 2^sc, rounded once. */
static inline fpr fpr_scaled(int64_t i, int sc) {
    double d = (double)i;
    /* Scaling by a power of two is exact; split it so each factor is normal. */
    while (sc > 1000) {
        d *= 0x1p+1000;
        sc -= 1000;
    }
    while (sc < -1000) {
        d *= 0x1p-1000;
        sc += 1000;
    }
    uint64_t p = (uint64_t)(sc + 1023) << 52;
    double scale;
    memcpy(&scale, &p, sizeof scale);
    return fpr_make(d * scale);
}

static inline fpr fpr_of(int64_t i) { return fpr_make((double)i); }

static const fpr fpr_q = {0x1.8008p+13};
static const fpr fpr_inverse_of_q = {0x1.554e39097a782p-14};
static const fpr fpr_inv_2sqrsigma0 = {0x1.34f8bc183bbc2p-3};
/* Indexed by log2 of the degree, 1 to 10. */
static const fpr fpr_inv_sigma[] = {
    {0.0},
    {0x1.c48eb7e24169ap-8}, {0x1.be50a548caed9p-8}, {0x1.b852ee09e762cp-8},
    {0x1.afc5ed3cada36p-8}, {0x1.a7b3b0976b3edp-8}, {0x1.a011282ca9c98p-8},
    {0x1.98d49ce5f2736p-8}, {0x1.91f57c56ed9eep-8}, {0x1.8b6c2de64c7cap-8},
    {0x1.8531ef6311ae3p-8}};
static const fpr fpr_sigma_min[] = {
    {0.0},
    {0x1.1dd380644568bp+0}, {0x1.21d2edcad8626p+0}, {0x1.25c46e1aa7c7ap+0},
    {0x1.2b95c574afb25p+0}, {0x1.314abc7fe22b6p+0}, {0x1.36e4e3475d7c3p+0},
    {0x1.3c65a66a1c224p+0}, {0x1.41ce5358cb3ap+0}, {0x1.47201bf1f7a75p+0},
    {0x1.4c5c19990c764p+0}};
static const fpr fpr_log2 = {0x1.62e42fefa39efp-1};
static const fpr fpr_inv_log2 = {0x1.71547652b82fep+0};
static const fpr fpr_bnorm_max = {0x1.06d9a5fd8adacp+14};
static const fpr fpr_zero = {0.0};
static const fpr fpr_one = {1.0};
static const fpr fpr_two = {2.0};
static const fpr fpr_onehalf = {0.5};
static const fpr fpr_invsqrt2 = {0x1.6a09e667f3bcdp-1};
static const fpr fpr_invsqrt8 = {0x1.6a09e667f3bcdp-2};
static const fpr fpr_ptwo31 = {0x1p+31};
static const fpr fpr_ptwo31m1 = {0x1.fffffffcp+30};
static const fpr fpr_mtwo31m1 = {-0x1.fffffffcp+30};
/* 2^63 - 1 has no binary64 form; it rounds to 2^63. */
static const fpr fpr_ptwo63m1 = {0x1p+63};
static const fpr fpr_mtwo63m1 = {-0x1p+63};
static const fpr fpr_ptwo63 = {0x1p+63};

static inline int64_t fpr_rint(fpr x) {
    /* cvtsd2si rounds under MXCSR, which is round to nearest even. */
    return _mm_cvtsd_si64(_mm_set_sd(x.v));
}

static inline int64_t fpr_trunc(fpr x) { return _mm_cvttsd_si64(_mm_set_sd(x.v)); }

static inline int64_t fpr_floor(fpr x) {
    int64_t t = _mm_cvttsd_si64(_mm_set_sd(x.v));
    t -= (int64_t)(x.v < (double)t);
    /* The emulated layer floors -0 to -1; the sampler's output depends on it. */
    t -= (int64_t)(fpr_bits(x) == ((uint64_t)1 << 63));
    return t;
}

static inline fpr fpr_add(fpr x, fpr y) { return fpr_make(x.v + y.v); }
static inline fpr fpr_sub(fpr x, fpr y) { return fpr_make(x.v - y.v); }
static inline fpr fpr_neg(fpr x) { return fpr_make(-x.v); }
/* Adding +0 turns a -0 into +0 and leaves every other value alone. */
static inline fpr fpr_half(fpr x) { return fpr_make(x.v * 0.5 + 0.0); }
static inline fpr fpr_double(fpr x) { return fpr_make(x.v + x.v); }
static inline fpr fpr_mul(fpr x, fpr y) { return fpr_make(x.v * y.v); }
static inline fpr fpr_sqr(fpr x) { return fpr_make(x.v * x.v); }
static inline fpr fpr_div(fpr x, fpr y) { return fpr_make(x.v / y.v + 0.0); }
static inline fpr fpr_inv(fpr x) { return fpr_make(1.0 / x.v); }

static inline fpr fpr_sqrt(fpr x) {
    __m128d v = _mm_set_sd(x.v);
    return fpr_make(_mm_cvtsd_f64(_mm_sqrt_sd(v, v)) + 0.0);
}

static inline int fpr_lt(fpr x, fpr y) {
    return (x.v < y.v) | ((fpr_bits(x) == ((uint64_t)1 << 63)) & (fpr_bits(y) == 0));
}

#define fpr_expm_p63 tarnwickfell_falcon_fpr_expm_p63
uint64_t fpr_expm_p63(fpr x, fpr ccs);

/* Roots of unity for the FFT (see fpr.c), as (re, im) pairs. */
#define fpr_gm_tab tarnwickfell_falcon_fpr_gm_tab
extern const fpr fpr_gm_tab[];

/* 2 / 2^logn, for logn = 0 to 10. */
static const fpr fpr_p2_tab[] = {{0x1p+1}, {0x1p+0}, {0x1p-1}, {0x1p-2}, {0x1p-3}, {0x1p-4},
                                 {0x1p-5}, {0x1p-6}, {0x1p-7}, {0x1p-8}, {0x1p-9}};

#endif
