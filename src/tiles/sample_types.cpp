/*
 * Tests runs of doubles against the range and wholeness a raster sample type asks for.
 * scan_samples() makes one quick pass that only gathers flags, and when something is wrong it
 * calls first_unfit(), which walks the run again in order to find the index and the reason. Both
 * take their limits from type_range() and have to agree on what fits, so a rule changed in one
 * must change in the other. No state is kept between calls.
 */
#include "core/exact_fp.h"

#include "tiles/sample_types.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/lanes.h"

namespace vorn::tiles {

// The match is exact, case included. On false, `type` is left as the caller set it.
bool sample_type_of(const char* name, SampleType& type) {
    static const struct {
        const char* name;
        SampleType type;
    } kTypes[] = {{"INT1U", SampleType::int1u}, {"INT2U", SampleType::int2u}, {"INT2S", SampleType::int2s},
                  {"INT4S", SampleType::int4s}, {"FLT4S", SampleType::flt4s}, {"FLT8S", SampleType::flt8s}};
    for (const auto& t : kTypes) {
        if (std::strcmp(name, t.name) == 0) {
            type = t.type;
            return true;
        }
    }
    return false;
}

namespace {

template <class Fits>
FirstUnfit scan(const double* v, std::int64_t n, bool missing_ok, Fits&& fits) {
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (std::isnan(x)) {
            if (!missing_ok) return FirstUnfit{i, Unfit::missing};
            continue;
        }
        const Unfit why = fits(x);
        if (why != Unfit::none) return FirstUnfit{i, why};
    }
    return FirstUnfit{};
}

// The range is tested before the fraction, so for 0 to 255 the value 300.5 is out_of_range and
// 12.5 is not_whole. Infinities fail the range.
FirstUnfit whole_in(const double* v, std::int64_t n, bool missing_ok, double lo, double hi) {
    return scan(v, n, missing_ok, [lo, hi](double x) {
        if (!(x >= lo && x <= hi)) return Unfit::out_of_range;
        return x == std::trunc(x) ? Unfit::none : Unfit::not_whole;
    });
}

}  // namespace

// Both limits belong to the range. TileStrips takes its terms from here too, so a change also
// alters what the checked conversion accepts.
TypeRange type_range(SampleType type) {
    switch (type) {
        case SampleType::int1u: return {0, 255, true};
        case SampleType::int2u: return {0, 65535, true};
        case SampleType::int2s: return {-32768, 32767, true};
        case SampleType::int4s: return {-2147483648.0, 2147483647.0, true};
        case SampleType::flt4s: return {-FLT_MAX, FLT_MAX, false};
        case SampleType::flt8s: break;
    }
    return {-INFINITY, INFINITY, false};
}

FirstUnfit first_unfit(const double* v, std::int64_t n, SampleType type, bool missing_ok) {
    const TypeRange h = type_range(type);
    if (h.whole) return whole_in(v, n, missing_ok, h.lo, h.hi);
    // A finite double past the largest float would round to an infinity; an
    // infinity itself is a float's value.
    return scan(v, n, missing_ok, [h](double x) {
        return std::isfinite(x) && (x < h.lo || x > h.hi) ? Unfit::out_of_range : Unfit::none;
    });
}

SampleScan scan_samples(const double* v, std::int64_t n, SampleType type, bool missing_ok, double flag) {
    const TypeRange h = type_range(type);
    const double lo = h.lo, hi = h.hi;
    const bool whole = h.whole;
    // Adding and taking away 1.5 * 2^52 rounds a double of magnitude below
    // 2^51 to a whole number, exactly; the integer types' ranges lie well
    // inside, and a value outside them is refused anyway.
    const double shift = 6755399441055744.0;
    SampleScan scan;
    // Two values at a time in the baseline's vector unit, each lane's
    // comparisons those of the scalar loop below, which takes the rest.
    using lanes::d2;
    using lanes::i64x2;
    const d2 vlo = {lo, lo}, vhi = {hi, hi}, vshift = {shift, shift}, vflag = {flag, flag};
    const d2 vinf = {INFINITY, INFINITY};
    const i64x2 vwhole = {whole ? -1 : 0, whole ? -1 : 0};
    i64x2 v_outside = {0, 0}, v_fraction = {0, 0}, v_missing = {0, 0}, v_flagged = {0, 0};
    std::int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const d2 x = lanes::load<d2>(v + i);
        const i64x2 nan = x != x;
        const i64x2 in = (x >= vlo) & (x <= vhi);
        const i64x2 infinite = (x == vinf) | (x == -vinf);
        // Comparisons give lanes of all ones or all zeros, so ~ works as "not". An infinity counts
        // as outside only for whole-number types.
        v_outside |= ~in & ~nan & (vwhole | ~infinite);
        // At the size of the shift, neighbouring doubles are 1 apart: 2.5 comes back as 2 and so
        // differs. The `in` mask keeps larger values, where this does not hold, out of the test.
        v_fraction |= in & (((x + vshift) - vshift) != x) & vwhole;
        v_missing |= nan;
        v_flagged |= x == vflag;
    }
    int outside = (v_outside[0] | v_outside[1]) != 0, fraction = (v_fraction[0] | v_fraction[1]) != 0;
    int missing = (v_missing[0] | v_missing[1]) != 0, flagged = (v_flagged[0] | v_flagged[1]) != 0;
    for (; i < n; ++i) {
        const double x = v[i];
        const int nan = x != x;
        const int in = (x >= lo) & (x <= hi);
        // Infinities are floats' own values.
        outside |= !in & !nan & (whole | (std::fabs(x) != INFINITY));
        fraction |= in & (((x + shift) - shift) != x) & whole;
        missing |= nan;
        flagged |= x == flag;
    }
    scan.missing = missing != 0;
    scan.flagged = flagged != 0;
    // The second pass runs only on a failure. NaN alone does not cause one when missing_ok is set,
    // though scan.missing still reports it.
    if (outside | fraction | (missing & !missing_ok)) scan.first = first_unfit(v, n, type, missing_ok);
    return scan;
}

}  // namespace vorn::tiles
