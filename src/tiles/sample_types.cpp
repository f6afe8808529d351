#include "core/exact_fp.h"

#include "tiles/sample_types.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vorn::tiles {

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

FirstUnfit whole_in(const double* v, std::int64_t n, bool missing_ok, double lo, double hi) {
    return scan(v, n, missing_ok, [lo, hi](double x) {
        if (!(x >= lo && x <= hi)) return Unfit::out_of_range;
        return x == std::trunc(x) ? Unfit::none : Unfit::not_whole;
    });
}

}  // namespace

FirstUnfit first_unfit(const double* v, std::int64_t n, SampleType type, bool missing_ok) {
    switch (type) {
        case SampleType::int1u:
            return whole_in(v, n, missing_ok, 0, 255);
        case SampleType::int2u:
            return whole_in(v, n, missing_ok, 0, 65535);
        case SampleType::int2s:
            return whole_in(v, n, missing_ok, -32768, 32767);
        case SampleType::int4s:
            return whole_in(v, n, missing_ok, -2147483648.0, 2147483647.0);
        case SampleType::flt4s:
            // A finite double past the largest float would round to an
            // infinity; an infinity itself is a float's value.
            return scan(v, n, missing_ok, [](double x) {
                return std::isfinite(x) && std::fabs(x) > FLT_MAX ? Unfit::out_of_range : Unfit::none;
            });
        case SampleType::flt8s:
            return scan(v, n, missing_ok, [](double) { return Unfit::none; });
    }
    return FirstUnfit{};
}

}  // namespace vorn::tiles
