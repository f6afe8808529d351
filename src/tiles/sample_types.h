// The sample types a tiled job writes to a GDAL output, by terra's names,
// and the values each can hold: a result that one cannot is refused before
// it is written, as GDAL would clamp or wrap it without a word.
#ifndef VORN_TILES_SAMPLE_TYPES_H
#define VORN_TILES_SAMPLE_TYPES_H

#include <cstdint>

namespace vorn::tiles {

enum class SampleType { int1u, int2u, int2s, int4s, flt4s, flt8s };

// The type of terra's name ("INT1U", ...); false for another name.
bool sample_type_of(const char* name, SampleType& type);

// The values `type` holds: [lo, hi], whole numbers alone where `whole`
// (for 32-bit floats the finite range, beyond which only the infinities).
struct TypeRange {
    double lo, hi;
    bool whole;
};
TypeRange type_range(SampleType type);

enum class Unfit { none, not_whole, out_of_range, missing };

struct FirstUnfit {
    std::int64_t index = -1;  // of the first value the type cannot hold
    Unfit why = Unfit::none;
};

// The first of `n` values that `type` cannot hold: a fraction or a value
// outside its range for the whole-number types, a finite value beyond the
// largest float for 32-bit floats, and NaN (R's NA included) unless
// `missing_ok` (the output has a no-data value, or is of floats).
FirstUnfit first_unfit(const double* v, std::int64_t n, SampleType type, bool missing_ok);

// What a block of values holds for a typed output: the first value the
// type cannot hold (as first_unfit()), whether any value is NaN, and
// whether any equals `flag` (NaN for none). One pass without branches over
// values that all fit, as a tile's nearly always do.
struct SampleScan {
    FirstUnfit first;
    bool missing = false;
    bool flagged = false;
};
SampleScan scan_samples(const double* v, std::int64_t n, SampleType type, bool missing_ok, double flag);

}  // namespace vorn::tiles

#endif
