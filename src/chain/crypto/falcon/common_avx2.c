/* The AVX2 build's hash of a message to a point in constant time: the Falcon
 * code's common.c, whose hash_to_point_ct is replaced by the same algorithm
 * on one contiguous array with a single read of the SHAKE256 output.
 *
 * The scalar function squeezes two bytes per call and keeps its candidates
 * in three arrays (the output, the caller's scratch and a small local one),
 * picking the array at every access. Here the candidates are one array of
 * n + over entries; the squeezed stream is the same bytes in one call, and
 * the oblivious compaction makes the same comparisons and the same swaps in
 * the same order, so the point is the same for every input, in time that
 * depends on nothing but the degree.
 */
#undef PQCLEAN_FALCONPADDED512_CLEAN_hash_to_point_ct
#define PQCLEAN_FALCONPADDED512_CLEAN_hash_to_point_ct tarnwickfell_falcon_avx2_scalar_hash_to_point_ct
#include "common.c"
#undef PQCLEAN_FALCONPADDED512_CLEAN_hash_to_point_ct
#define PQCLEAN_FALCONPADDED512_CLEAN_hash_to_point_ct PQCLEAN_FALCONPADDED512_AVX2_hash_to_point_ct

void PQCLEAN_FALCONPADDED512_CLEAN_hash_to_point_ct(inner_shake256_context *sc, uint16_t *x, unsigned logn,
                                                    uint8_t *tmp) {
    /* Extra candidates per degree, so that n valid ones are left except
     * with negligible probability. */
    static const uint16_t overtab[] = {0, 65, 67, 71, 77, 86, 100, 122, 154, 205, 287};
    enum { MAX_M = 1024 + 287 };
    uint8_t bytes[2 * MAX_M];
    uint16_t w16[MAX_M];
    unsigned n = 1U << logn, over = overtab[logn], m = n + over, u, p;
    (void)tmp;

    inner_shake256_extract(sc, bytes, 2 * (size_t)m);
    /* Each big-endian 16-bit word: below 5q, reduced mod q; else marked
     * invalid by its top bit. */
    for (u = 0; u < m; u++) {
        uint32_t w = ((uint32_t)bytes[2 * u] << 8) | (uint32_t)bytes[2 * u + 1];
        uint32_t wr = w - ((uint32_t)24578 & (((w - 24578) >> 31) - 1));
        wr = wr - ((uint32_t)24578 & (((wr - 24578) >> 31) - 1));
        wr = wr - ((uint32_t)12289 & (((wr - 12289) >> 31) - 1));
        wr |= ((w - 61445) >> 31) - 1;
        w16[u] = (uint16_t)wr;
    }

    /* Compaction: in pass p each valid value moves back by p slots when
     * bit p of its distance to its final place is set. */
    for (p = 1; p <= over; p <<= 1) {
        unsigned v = 0;
        for (u = 0; u < m; u++) {
            unsigned sv = w16[u];
            unsigned j = u - v;
            unsigned mk = (sv >> 15) - 1U;
            v -= mk;
            if (u < p) continue;
            unsigned dv = w16[u - p];
            mk &= -(((j & p) + 0x1FF) >> 9);
            w16[u] = (uint16_t)(sv ^ (mk & (sv ^ dv)));
            w16[u - p] = (uint16_t)(dv ^ (mk & (sv ^ dv)));
        }
    }
    memcpy(x, w16, n * sizeof *x);
    memset(w16, 0, sizeof w16);
    memset(bytes, 0, sizeof bytes);
    __asm__ volatile("" : : "r"(w16), "r"(bytes) : "memory");
}
