// The coarse route of the median, x86 with AVX2 only: its own source,
// included by kernels_avx2.cpp inside that unit's AVX2 region after the
// shared kernels (one unit builds them once; a unit of its own would build
// them and the headers' debug information a second time).
//
// For 32 neighbouring rows of a column at a time, the values of the region
// their windows cover get keys min(255, floor((v - lo) * 256 / (hi - lo))),
// lo and hi the region's smallest and largest value. The key is a
// non-decreasing function of the value, so the network's k-th smallest key
// is the key of the k-th smallest value; a smaller key belongs to a smaller
// value than any value with the selected key, a larger key to a larger one.
// With L window values under the selected key, the result is the (k - L)-th
// smallest of the values that have it: usually the only one. Scaling to the
// region rather than the image keeps that so in smooth images too, whose
// windows span a small part of the image's range.
#ifndef VORN_MEDIAN_COARSE_X86_H
#define VORN_MEDIAN_COARSE_X86_H

namespace vorn::median::avx2 {

namespace {

struct CoarseScratch {
    uint8_t* keys;   // the region's keys, column by column, B * 32 + 2h rows each
    double* found;   // per lane, the window values that have the selected key
};

void add_lanes(const __m256i& counts, uint16_t* totals) {
    alignas(32) uint8_t of[kCoarseLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(of), counts);
    for (int j = 0; j < kCoarseLanes; ++j) totals[j] += of[j];
}

// The value of each of 32 lanes (rows r0 + j) from the selected keys: the
// region's keys at `keys` (rows from r0 - h, `span` per column).
void resolve_lanes(const Job& job, const double* values, int64_t c, int64_t r0,
                   const uint8_t* keys, int64_t span, __m256i key, double* found, double* out) {
    const int64_t y = job.y, h = job.h, side = 2 * h + 1, n = side * side;
    // Per lane: how many window values have at most the selected key, how
    // many exactly it, and where (the last) one of those lies: its position
    // dc * side + dr in one byte while the window has at most 256 values,
    // else column and row apart. Byte counters are added up every 255
    // positions, before they could wrap.
    const bool one_byte = n <= 256;
    alignas(32) uint16_t at_most[kCoarseLanes] = {}, equal[kCoarseLanes] = {};
    __m256i le = _mm256_setzero_si256(), same = _mm256_setzero_si256();
    __m256i where = _mm256_setzero_si256(), where_r = _mm256_setzero_si256();
    int64_t pending = 0;
    for (int64_t dc = 0; dc < side; ++dc) {
        for (int64_t dr = 0; dr < side; ++dr) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + dc * span + dr));
            const __m256i is = _mm256_cmpeq_epi8(q, key);
            le = _mm256_sub_epi8(le, _mm256_cmpeq_epi8(_mm256_min_epu8(q, key), q));
            same = _mm256_sub_epi8(same, is);
            if (one_byte) {
                where = _mm256_blendv_epi8(where, _mm256_set1_epi8(static_cast<char>(dc * side + dr)), is);
            } else {
                where = _mm256_blendv_epi8(where, _mm256_set1_epi8(static_cast<char>(dc)), is);
                where_r = _mm256_blendv_epi8(where_r, _mm256_set1_epi8(static_cast<char>(dr)), is);
            }
            if (++pending == 255) {
                add_lanes(le, at_most);
                add_lanes(same, equal);
                le = same = _mm256_setzero_si256();
                pending = 0;
            }
        }
    }
    add_lanes(le, at_most);
    add_lanes(same, equal);
    alignas(32) uint8_t where_of[kCoarseLanes], row_of[kCoarseLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(where_of), where);
    _mm256_store_si256(reinterpret_cast<__m256i*>(row_of), where_r);

    uint32_t shared = 0;  // lanes with several values under the selected key
    for (int j = 0; j < kCoarseLanes; ++j) {
        if (equal[j] == 1) {
            const int64_t dc = one_byte ? where_of[j] / side : where_of[j];
            const int64_t dr = one_byte ? where_of[j] % side : row_of[j];
            out[j] = values[(c - h + dc) * y + (r0 - h + j + dr)];
        } else {
            shared |= uint32_t{1} << j;
        }
    }
    if (shared == 0) return;

    // Those lanes collect their candidates and select among them.
    alignas(32) uint16_t count[kCoarseLanes] = {};
    for (int64_t dc = 0; dc < side; ++dc) {
        const double* column = values + (c - h + dc) * y + (r0 - h);
        for (int64_t dr = 0; dr < side; ++dr) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + dc * span + dr));
            uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(q, key))) & shared;
            for (; m != 0; m &= m - 1) {
                const int j = __builtin_ctz(m);
                found[j * n + count[j]++] = column[dr + j];
            }
        }
    }
    for (uint32_t m = shared; m != 0; m &= m - 1) {
        const int j = __builtin_ctz(m);
        double* mine = found + j * n;
        const int64_t t = job.k - (at_most[j] - equal[j]);
        if (count[j] <= 8) {
            // A few candidates (the common case): insertion sort.
            for (int64_t a = 1; a < count[j]; ++a) {
                const double v = mine[a];
                int64_t b = a;
                for (; b > 0 && v < mine[b - 1]; --b) mine[b] = mine[b - 1];
                mine[b] = v;
            }
        } else {
            std::nth_element(mine, mine + t, mine + count[j]);
        }
        out[j] = mine[t];
    }
}

// The B * 32 pixels at rows r0 .. of column c.
template <int B, Pick P, int S>
void coarse_block(const Job& job, const double* values, int64_t c, int64_t r0,
                  const CoarseScratch& scratch, double* res) {
    const int64_t y = job.y, h = job.h, side = 2 * h + 1;
    const int64_t span = B * kCoarseLanes + 2 * h;  // region rows
    double* out = res + c * y + r0;

    // The region's range.
    const double inf = std::numeric_limits<double>::infinity();
    __m256d low = _mm256_set1_pd(inf), high = _mm256_set1_pd(-inf);
    double lo = inf, hi = -inf;
    for (int64_t dc = 0; dc < side; ++dc) {
        const double* column = values + (c - h + dc) * y + (r0 - h);
        int64_t i = 0;
        for (; i + 4 <= span; i += 4) {
            const __m256d v = _mm256_loadu_pd(column + i);
            low = _mm256_min_pd(v, low);
            high = _mm256_max_pd(v, high);
        }
        for (; i < span; ++i) {
            lo = std::min(lo, column[i]);
            hi = std::max(hi, column[i]);
        }
    }
    alignas(32) double lows[4], highs[4];
    _mm256_store_pd(lows, low);
    _mm256_store_pd(highs, high);
    for (int j = 0; j < 4; ++j) {
        lo = std::min(lo, lows[j]);
        hi = std::max(hi, highs[j]);
    }
    // One value throughout (one bit pattern: no -0.0 here): every pixel has it.
    if (lo == hi) {
        for (int j = 0; j < B * kCoarseLanes; ++j) out[j] = lo;
        return;
    }
    const double scale = 256.0 / (hi - lo);
    const bool scalable = std::isfinite(hi - lo) && std::isfinite(scale);

    // The region's keys; a range that cannot be scaled gets key 0 throughout,
    // which is still non-decreasing (every value is then a candidate).
    const __m256d base = _mm256_set1_pd(lo), factor = _mm256_set1_pd(scalable ? scale : 0.0);
    for (int64_t dc = 0; dc < side; ++dc) {
        const double* column = values + (c - h + dc) * y + (r0 - h);
        uint8_t* keys = scratch.keys + dc * span;
        int64_t i = 0;
        for (; i + 16 <= span; i += 16) {
            __m128i whole[4];
            for (int j = 0; j < 4; ++j) {
                const __m256d t = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(column + i + 4 * j), base), factor);
                whole[j] = _mm256_cvttpd_epi32(t);  // t is in [0, 257): truncation is floor
            }
            // The packs saturate at 65535 and 255.
            const __m128i first = _mm_packus_epi32(whole[0], whole[1]);
            const __m128i second = _mm_packus_epi32(whole[2], whole[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), _mm_packus_epi16(first, second));
        }
        for (; i < span; ++i) {
            const double t = scalable ? (column[i] - lo) * scale : 0.0;
            keys[i] = t >= 255.0 ? 255 : static_cast<uint8_t>(t);
        }
    }

    // The network over the keys: the region is a small image of `side`
    // columns in which the block's pixels are rows h .. of column h.
    Job region = job;
    region.src = scratch.keys;
    region.y = span;
    lanes::u8x32 selected[B];
    select_block<lanes::u8x32, B, uint8_t, P, S>(region, h, h, selected);
    for (int b = 0; b < B; ++b) {
        __m256i key;
        std::memcpy(&key, &selected[b], sizeof key);
        resolve_lanes(job, values, c, r0 + b * kCoarseLanes, scratch.keys + b * kCoarseLanes, span,
                      key, scratch.found, out + b * kCoarseLanes);
    }
}

// Interior columns in blocks of B * 32 rows, the last moved up to end at
// the last interior row; the caller makes sure there are that many rows.
template <int B, Pick P, int S>
void coarse_columns(const Job& job, const double* values, const CoarseScratch& scratch,
                    double* res) {
    const int64_t end = job.y - job.h, width = B * kCoarseLanes;
    for (int64_t c = job.h; c < job.x - job.h; ++c) {
        for (int64_t r0 = job.h;; r0 += width) {
            if (r0 + width > end) r0 = end - width;
            vorn::tick(job.watch);
            coarse_block<B, P, S>(job, values, c, r0, scratch, res);
            if (r0 + width == end) break;
        }
    }
}

}  // namespace

// Two vectors per wire where the network runs from memory; one where it is
// unrolled (a built-in network's 3 x 3 to 7 x 7) or the columns are short.
void coarse_interior(const Job& job, const double* values, std::uint8_t* region_keys,
                     double* found, double* res) {
    const CoarseScratch scratch{region_keys, found};
    const Pick pick = pick_of(job);
    const bool tall = job.y - 2 * job.h >= 2 * kCoarseLanes;
    using lanes::u8x32;
    const int side = pick == Pick::upper ? built_in_side<u8x32, 1, uint8_t, Pick::upper>(job.h)
                                         : built_in_side<u8x32, 1, uint8_t, Pick::middle>(job.h);
    if (pick == Pick::any || side == 0) {
        if (tall) {
            coarse_columns<2, Pick::any, 0>(job, values, scratch, res);
        } else {
            coarse_columns<1, Pick::any, 0>(job, values, scratch, res);
        }
    } else if (pick == Pick::upper) {
        if (side == 3) coarse_columns<1, Pick::upper, 3>(job, values, scratch, res);
        if (side == 5) coarse_columns<1, Pick::upper, 5>(job, values, scratch, res);
        if (side == 7) coarse_columns<1, Pick::upper, 7>(job, values, scratch, res);
    } else {
        if (side == 3) coarse_columns<1, Pick::middle, 3>(job, values, scratch, res);
        if (side == 5) coarse_columns<1, Pick::middle, 5>(job, values, scratch, res);
        if (side == 7) coarse_columns<1, Pick::middle, 7>(job, values, scratch, res);
    }
}

}  // namespace vorn::median::avx2

#endif
