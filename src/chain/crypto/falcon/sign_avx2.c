/* The AVX2 build's fast Fourier sampling: the Falcon code's sign.c, whose
 * recursion (ffSampling_fft_dyntree) is replaced by one that finishes the
 * degree-2 subproblems in straight-line code.
 *
 * The scalar recursion goes down to single coefficients: below degree 4 each
 * of its 256 degree-2 nodes makes a dozen calls (LDL, split, merge, products,
 * copies) that move one complex value each. Here a degree-2 node is the same
 * binary64 operations, in the same order, on local variables; above it the
 * recursion is the scalar one step for step over the AVX2 build's polynomial
 * functions. So the sampler sees the same centres and deviations in the same
 * order, and the signatures are the scalar build's bit for bit.
 *
 * How the replacement is wired: sign.c's recursion is a static function that
 * its signing loop calls directly. The macro below renames it by the first
 * token of its argument list: the definition, whose list starts with the
 * type name `samplerZ`, becomes an unused scalar copy; every call, whose list
 * starts with the argument `samp`, goes to ffsampling_avx2.
 */
#include "inner.h"

typedef int (*ffsampling_sampler)(void *ctx, fpr mu, fpr sigma);
static void ffsampling_avx2(ffsampling_sampler samp, void *samp_ctx, fpr *t0, fpr *t1, fpr *g00, fpr *g01,
                            fpr *g11, unsigned orig_logn, unsigned logn, fpr *tmp);

#define ffSampling_fft_dyntree(first, ...) FFSAMPLING_##first, __VA_ARGS__)
#define FFSAMPLING_samplerZ tarnwickfell_falcon_avx2_scalar_ffsampling(samplerZ
#define FFSAMPLING_samp ffsampling_avx2(samp
#include "sign.c"
#undef ffSampling_fft_dyntree
#undef FFSAMPLING_samplerZ
#undef FFSAMPLING_samp

/* A degree-2 node (one complex value per polynomial): the scalar recursion's
 * LDL step, its two leaves and the update of t0 between them. */
static void ffsampling_degree2(ffsampling_sampler samp, void *samp_ctx, fpr *t0, fpr *t1, const fpr *g00,
                               const fpr *g01, const fpr *g11, unsigned orig_logn) {
    fpr g00_re = g00[0], g00_im = g00[1], g01_re = g01[0], g01_im = g01[1], g11_re = g11[0];
    /* mu = g01 / g00 */
    fpr m = fpr_inv(fpr_add(fpr_sqr(g00_re), fpr_sqr(g00_im)));
    fpr b_re = fpr_mul(g00_re, m), b_im = fpr_mul(fpr_neg(g00_im), m);
    fpr mu_re = fpr_sub(fpr_mul(g01_re, b_re), fpr_mul(g01_im, b_im));
    fpr mu_im = fpr_add(fpr_mul(g01_re, b_im), fpr_mul(g01_im, b_re));
    /* d11 = g11 - mu adj(g01), of which only the real part is a leaf. */
    fpr p_re = fpr_sub(fpr_mul(mu_re, g01_re), fpr_mul(mu_im, fpr_neg(g01_im)));
    fpr d11_re = fpr_sub(g11_re, p_re);
    /* l10 = adj(mu) */
    fpr l10_re = mu_re, l10_im = fpr_neg(mu_im);

    fpr leaf = fpr_mul(fpr_sqrt(d11_re), fpr_inv_sigma[orig_logn]);
    fpr z1_re = fpr_of(samp(samp_ctx, t1[0], leaf));
    fpr z1_im = fpr_of(samp(samp_ctx, t1[1], leaf));
    /* t0 += (t1 - z1) l10 */
    fpr d_re = fpr_sub(t1[0], z1_re), d_im = fpr_sub(t1[1], z1_im);
    t1[0] = z1_re;
    t1[1] = z1_im;
    fpr u_re = fpr_sub(fpr_mul(l10_re, d_re), fpr_mul(l10_im, d_im));
    fpr u_im = fpr_add(fpr_mul(l10_re, d_im), fpr_mul(l10_im, d_re));
    fpr x_re = fpr_add(t0[0], u_re), x_im = fpr_add(t0[1], u_im);

    leaf = fpr_mul(fpr_sqrt(g00_re), fpr_inv_sigma[orig_logn]);
    t0[0] = fpr_of(samp(samp_ctx, x_re, leaf));
    t0[1] = fpr_of(samp(samp_ctx, x_im, leaf));
}

static void ffsampling_avx2(ffsampling_sampler samp, void *samp_ctx, fpr *t0, fpr *t1, fpr *g00, fpr *g01,
                            fpr *g11, unsigned orig_logn, unsigned logn, fpr *tmp) {
    if (logn == 0) {
        fpr leaf = fpr_mul(fpr_sqrt(g00[0]), fpr_inv_sigma[orig_logn]);
        t0[0] = fpr_of(samp(samp_ctx, t0[0], leaf));
        t1[0] = fpr_of(samp(samp_ctx, t1[0], leaf));
        return;
    }
    if (logn == 1) {
        ffsampling_degree2(samp, samp_ctx, t0, t1, g00, g01, g11, orig_logn);
        return;
    }
    size_t n = (size_t)1 << logn, hn = n >> 1;
    fpr *z0, *z1;

    PQCLEAN_FALCONPADDED512_CLEAN_poly_LDL_fft(g00, g01, g11, logn);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft(tmp, tmp + hn, g00, logn);
    memcpy(g00, tmp, n * sizeof *tmp);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft(tmp, tmp + hn, g11, logn);
    memcpy(g11, tmp, n * sizeof *tmp);
    memcpy(tmp, g01, n * sizeof *g01);
    memcpy(g01, g00, hn * sizeof *g00);
    memcpy(g01 + hn, g11, hn * sizeof *g00);

    z1 = tmp + n;
    PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft(z1, z1 + hn, t1, logn);
    ffsampling_avx2(samp, samp_ctx, z1, z1 + hn, g11, g11 + hn, g01 + hn, orig_logn, logn - 1, z1 + n);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft(tmp + (n << 1), z1, z1 + hn, logn);

    memcpy(z1, t1, n * sizeof *t1);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_sub(z1, tmp + (n << 1), logn);
    memcpy(t1, tmp + (n << 1), n * sizeof *tmp);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_mul_fft(tmp, z1, logn);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_add(t0, tmp, logn);

    z0 = tmp;
    PQCLEAN_FALCONPADDED512_CLEAN_poly_split_fft(z0, z0 + hn, t0, logn);
    ffsampling_avx2(samp, samp_ctx, z0, z0 + hn, g00, g00 + hn, g01, orig_logn, logn - 1, z0 + n);
    PQCLEAN_FALCONPADDED512_CLEAN_poly_merge_fft(t0, z0, z0 + hn, logn);
}
