/* Build-time generator of the FFT's table of roots of unity for the native
 * Falcon arithmetic: writes a C file defining fpr_gm_tab to standard output. */
#include <quadmath.h>
#include <stdio.h>

/*
 * Layout (what the FFT code indexes): entry k >= 1 is the pair
 * (cos t, sin t) with, for k = 2^level + j (0 <= j < 2^level),
 *   t = pi * (2 * bitrev_level(j) + 1) / 2^(level + 1),
 * i.e. the roots of X^N + 1 in the bit-reversed order of the butterfly.
 * Entry 0 is unused and zero. Values are computed in binary128 and rounded
 * once to binary64; cos(pi/2) is written as -0, as in the emulated table.
 */
enum { kLogMax = 10, kEntries = 1 << kLogMax };

static unsigned bit_reverse(unsigned j, unsigned bits) {
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((j >> b) & 1u) << (bits - 1 - b);
    return r;
}

int main(void) {
    printf("/* Generated at build time by gm_table_gen.c; not edited by hand. */\n");
    printf("#include \"fpr.h\"\n\n");
    printf("const fpr fpr_gm_tab[%d] = {\n    {0.0}, {0.0},\n", 2 * kEntries);
    for (unsigned level = 0; level < kLogMax; ++level) {
        for (unsigned j = 0; j < (1u << level); ++j) {
            const __float128 t = M_PIq * (__float128)(2 * bit_reverse(j, level) + 1) / (__float128)(2u << level);
            double re = (double)cosq(t);
            const double im = (double)sinq(t);
            if (level == 0) re = -0.0;
            printf("    {%a}, {%a},\n", re, im);
        }
    }
    printf("};\n");
    return 0;
}
