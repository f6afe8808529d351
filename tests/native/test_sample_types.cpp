// What each output sample type holds, and which operations keep whole
// numbers: the two rules by which a tiled job picks and checks its output.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "operations/operation.h"
#include "tiles/sample_types.h"

namespace {

using vorn::tiles::SampleType;
using vorn::tiles::Unfit;

// Passes the address of one double as an array of length 1, so each check below sees a single
// value and the index can be ignored. Missing values are refused unless the caller passes true.
Unfit why_of(double v, SampleType type, bool missing_ok = false) {
    return vorn::tiles::first_unfit(&v, 1, type, missing_ok).why;
}

TEST(SampleTypes, EachTypeHoldsItsRangeAndNoMore) {
    struct Case {
        SampleType type;
        double lo, hi;
    };
    // The bounds are doubles because the checks step outside them: 2147483647 + 1 would overflow a
    // 32-bit int, but is exact as a double.
    const Case cases[] = {{SampleType::int1u, 0, 255},
                          {SampleType::int2u, 0, 65535},
                          {SampleType::int2s, -32768, 32767},
                          {SampleType::int4s, -2147483648.0, 2147483647.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(why_of(c.lo, c.type), Unfit::none);
        EXPECT_EQ(why_of(c.hi, c.type), Unfit::none);
        EXPECT_EQ(why_of(c.lo - 1, c.type), Unfit::out_of_range);
        EXPECT_EQ(why_of(c.hi + 1, c.type), Unfit::out_of_range);
        // Half above the lower bound is still inside the range (0.5 for int1u, -32767.5 for
        // int2s), so only the fraction can be the reason.
        EXPECT_EQ(why_of(c.lo + 0.5, c.type), Unfit::not_whole);
        EXPECT_EQ(why_of(INFINITY, c.type), Unfit::out_of_range);
        EXPECT_EQ(why_of(NAN, c.type), Unfit::missing);
        EXPECT_EQ(why_of(NAN, c.type, true), Unfit::none);
    }
    // The floating types have no whole-number rule. An infinity passes, while 2 * FLT_MAX, finite
    // as a double, is too large for flt4s. Rounding is no misfit: 0.1 passes though a float cannot
    // hold that double exactly.
    EXPECT_EQ(why_of(FLT_MAX, SampleType::flt4s), Unfit::none);
    EXPECT_EQ(why_of(-INFINITY, SampleType::flt4s), Unfit::none);
    EXPECT_EQ(why_of(2.0 * FLT_MAX, SampleType::flt4s), Unfit::out_of_range);
    EXPECT_EQ(why_of(DBL_MAX, SampleType::flt8s), Unfit::none);
    EXPECT_EQ(why_of(0.1, SampleType::flt4s), Unfit::none);

    // The first value that does not fit, after one that does.
    const std::vector<double> v = {1, 2, NAN, 3.5, 300};
    // Missing values are allowed here, so the NaN at index 2 is passed over. 3.5 at index 3 is
    // reported before 300 at index 4, which is out of range.
    const auto first = vorn::tiles::first_unfit(v.data(), 5, SampleType::int1u, true);
    EXPECT_EQ(first.index, 3);
    EXPECT_EQ(first.why, Unfit::not_whole);
    SampleType t;
    EXPECT_TRUE(vorn::tiles::sample_type_of("FLT4S", t));
    EXPECT_EQ(t, SampleType::flt4s);
    EXPECT_FALSE(vorn::tiles::sample_type_of("Float32", t));
}

TEST(SampleTypes, OperationsThatKeepWholeNumbersSayTheirRange) {
    auto stat = [](vorn::WindowStat s, vorn::Border border = vorn::Border::replicate, double value = 0,
                   bool na_rm = false) {
        vorn::Operation op;
        op.op = vorn::OpKind::window_stat;
        op.stat = s;
        op.border = border;
        op.value = value;
        op.options.na_rm = na_rm;
        return op;
    };
    // Starts uninitialised and is shared by the calls below, so its values are read only after a
    // call that returned true.
    double out[2];
    EXPECT_TRUE(vorn::whole_range(stat(vorn::WindowStat::median), 0, 255, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    // A padding beyond the input's range widens it; a fraction is no whole number.
    EXPECT_TRUE(vorn::whole_range(stat(vorn::WindowStat::minimum, vorn::Border::constant, -1), 0, 255, out));
    EXPECT_EQ(out[0], -1);
    // 0.5 lies within 0 to 255, so the refusal comes from the fraction and not from the range.
    EXPECT_FALSE(vorn::whole_range(stat(vorn::WindowStat::maximum, vorn::Border::frame, 0.5), 0, 255, out));
    // The padding is not used by the other modes.
    EXPECT_TRUE(vorn::whole_range(stat(vorn::WindowStat::maximum, vorn::Border::reflect, 0.5), 0, 255, out));
    // A mean of whole numbers need not be whole: 1 and 2 give 1.5.
    EXPECT_FALSE(vorn::whole_range(stat(vorn::WindowStat::mean), 0, 255, out));
    // An even count of values present averages the two middle ones.
    EXPECT_FALSE(vorn::whole_range(stat(vorn::WindowStat::median, vorn::Border::replicate, 0, true), 0, 255, out));
    // Unlike the median above, this one stays whole with missing values removed, as it does not
    // average the middle pair.
    EXPECT_TRUE(vorn::whole_range(stat(vorn::WindowStat::upper_median, vorn::Border::replicate, 0, true), 0, 9, out));

    vorn::Operation kernel;
    kernel.op = vorn::OpKind::window_kernel;
    EXPECT_FALSE(vorn::whole_range(kernel, 0, 255, out));
    vorn::Operation equalize;
    equalize.op = vorn::OpKind::equalize;
    // The range reported is 0 to 255 even for an input of -32768 to 32767, so it does not follow
    // the input's.
    EXPECT_TRUE(vorn::whole_range(equalize, -32768, 32767, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    // The same operation with only this flag changed no longer promises whole numbers.
    equalize.equalize_binned = true;
    EXPECT_FALSE(vorn::whole_range(equalize, 0, 255, out));
    vorn::Operation map;
    map.op = vorn::OpKind::linear_map;
    EXPECT_FALSE(vorn::whole_range(map, 0, 255, out));
    vorn::Operation clip;
    clip.op = vorn::OpKind::clip;
    // Without clip_below only the upper end is limited: -5 to 255 becomes -5 to 1. With it, set
    // below, the lower end rises to 0 as well.
    EXPECT_TRUE(vorn::whole_range(clip, -5, 255, out));
    EXPECT_EQ(out[0], -5);
    EXPECT_EQ(out[1], 1);
    clip.clip_below = true;
    EXPECT_TRUE(vorn::whole_range(clip, -5, 255, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
}

}  // namespace
