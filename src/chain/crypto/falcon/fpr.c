/* The out-of-line part of Falcon's native real arithmetic: the fixed-point
 * exponential that the Gaussian sampler's rejection step uses. */
#include "fpr.h"

/*
 * exp(-x) for 0 <= x <= log 2, times ccs (0 < ccs <= 1), times 2^63, as an
 * integer. The polynomial is evaluated by Horner's rule in 64-bit fixed
 * point (each step keeps the high half of a 64x64 product), so the result
 * does not depend on the floating-point unit at all: only the two
 * conversions to fixed point use it, and those are exact products by 2^63
 * followed by truncation.
 *
 * The coefficients are those of the published FACCT approximation of
 * exp(-x) (Zhao, Steinfeld, Sakzad, eprint 2018/1234), scaled by 2^63;
 * every Falcon signer must use exactly these for signatures to agree.
 */
static inline uint64_t mul_high(uint64_t a, uint64_t b) {
    return (uint64_t)(((unsigned __int128)a * b) >> 64);
}

uint64_t fpr_expm_p63(fpr x, fpr ccs) {
    static const uint64_t coefficients[] = {
        0x00000004741183A3u, 0x00000036548CFC06u, 0x0000024FDCBF140Au,
        0x0000171D939DE045u, 0x0000D00CF58F6F84u, 0x000680681CF796E3u,
        0x002D82D8305B0FEAu, 0x011111110E066FD0u, 0x0555555555070F00u,
        0x155555555581FF00u, 0x400000000002B400u, 0x7FFFFFFFFFFF4800u,
        0x8000000000000000u};
    const uint64_t z = (uint64_t)fpr_trunc(fpr_mul(x, fpr_ptwo63)) << 1;
    uint64_t y = coefficients[0];
    for (unsigned k = 1; k < sizeof coefficients / sizeof coefficients[0]; ++k)
        y = coefficients[k] - mul_high(z, y);
    const uint64_t scale = (uint64_t)fpr_trunc(fpr_mul(ccs, fpr_ptwo63)) << 1;
    return mul_high(scale, y);
}
