// write_lan()'s rules and the R functions' writes from arrays: the samples
// gathered from R's array a block of lines at a time, 16-bit ones through a
// block of words put in file order.
#include "lan/lan_write.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lan/lan_lines.h"

namespace vorn::lan {

namespace {

// The samples and, for 16-bit lines, the words they are gathered in first.
struct ArraySource {
    const ArraySamples& samples;
    int16_t* words;   // null for 8-bit lines
};

template <typename Out>
bool gather(const ArraySamples& a, int first_row, int lines, Out* buffer) {
    return a.doubles != nullptr ? gather_lines(a.doubles, a.shape, first_row, lines, buffer)
                                : gather_lines(a.ints, a.shape, first_row, lines, buffer);
}

bool fill_from_array(void* data, int first_row, int lines, unsigned char* buffer) {
    const ArraySource& s = *static_cast<const ArraySource*>(data);
    const ArraySamples& a = s.samples;
    if (s.words == nullptr) return gather(a, a.skip + first_row, lines, buffer);
    if (!gather(a, a.skip + first_row, lines, s.words)) return false;
    encode_int16(s.words, line_bytes(a.shape) * lines, buffer);
    return true;
}

// Working storage for `block` lines of `counts` packed as `pack`.
struct LineBuffers {
    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<int16_t[]> words;
    LineBuffers(const Counts& counts, Pack pack, int block) {
        bytes.reset(new unsigned char[static_cast<size_t>(line_bytes(counts, pack)) * block]);
        if (pack == Pack::bits16) words.reset(new int16_t[static_cast<size_t>(line_bytes(counts)) * block]);
    }
};

bool same_counts(const Counts& a, const Counts& b) {
    return a.bands == b.bands && a.rows == b.rows && a.columns == b.columns;
}

}  // namespace

bool fits_int16(const ArraySamples& samples) {
    const int64_t n = sample_count(samples.shape);
    if (samples.doubles == nullptr) {
        for (int64_t i = 0; i < n; ++i) {
            if (samples.ints[i] < -32768 || samples.ints[i] > 32767) return false;
        }
        return true;
    }
    const double* v = samples.doubles;
    for (int64_t i = 0; i < n; ++i) {
        if (!(v[i] >= -32768 && v[i] <= 32767 && v[i] == std::trunc(v[i]))) return false;
    }
    return true;
}

void write_scene(SceneWrite& result, const char* target, const unsigned char* header,
                 const char* template_path, const ArraySamples& samples, int asked_bits,
                 const WorkHook& hook) {
    result = SceneWrite();
    const Counts& counts = samples.shape;
    const bool own_header = template_path == nullptr;
    unsigned char written[kHeaderBytes];
    result.pack = asked_bits == 16 ? Pack::bits16 : Pack::bits8;
    if (own_header) {
        std::memcpy(written, header, sizeof written);
        // The header is written as given: counts other than the scene's
        // would make a file that announces samples it does not hold.
        const Layout layout = declared_layout(written);
        result.announced = layout.counts;
        if (!layout.whole || !same_counts(layout.counts, counts)) {
            result.refusal = SceneRefusal::header_counts;
            return;
        }
    } else {
        // The one reading of the template gives its counts, its packing and
        // the header written.
        LanFile templ;
        result.template_problem = templ.open(template_path, true);
        if (result.template_problem != Problem::none) {
            result.refusal = SceneRefusal::template_problem;
            return;
        }
        std::memcpy(written, templ.header(), sizeof written);
        result.announced = templ.counts();
        result.pack = templ.pack();
        if (!same_counts(result.announced, counts)) {
            result.refusal = SceneRefusal::template_counts;
        } else if (result.pack == Pack::bits4) {
            result.refusal = SceneRefusal::template_4bit;
        } else if (asked_bits != 0 && asked_bits != static_cast<int>(result.pack)) {
            result.refusal = SceneRefusal::template_bits;
        }
        if (result.refusal != SceneRefusal::none) return;
    }
    const int block = array_block_lines(counts);
    // Written with 8 bits first unless told otherwise; a scene that needs
    // more is written again with 16, before anything replaced `target`.
    for (;;) {
        std::unique_ptr<LineBuffers> buffers;
        if (sample_count(counts) > 0) buffers.reset(new LineBuffers(counts, result.pack, block));
        ArraySource source{samples, buffers ? buffers->words.get() : nullptr};
        if (own_header) set_pack(written, result.pack);
        LanOutput out;
        result.problem = write_file(out, target, written, counts, buffers ? buffers->bytes.get() : nullptr, block,
                                    LineSource{fill_from_array, &source}, hook, result.pack,
                                    Targets::regular_only, false);
        result.error_number = out.error_number();
        if (result.problem == Problem::none) {
            std::snprintf(result.temp_name, sizeof result.temp_name, "%s", out.temp_name());
            std::snprintf(result.target_name, sizeof result.target_name, "%s", out.target_name());
        }
        if (!(result.problem == Problem::bad_sample && own_header && asked_bits == 0 &&
              result.pack == Pack::bits8 && fits_int16(samples))) {
            break;
        }
        result.pack = Pack::bits16;
    }
    result.range_bits = own_header && asked_bits == 0 ? 16 : static_cast<int>(result.pack);
}

Problem write_array_rows(const char* path, const Counts& counts, Pack pack, int first, int lines,
                         const ArraySamples& samples, const WorkHook& hook, int& error_number) {
    error_number = 0;
    const Counts written{samples.shape.bands, samples.shape.columns, lines};
    if (sample_count(written) == 0) return Problem::none;
    const int block = array_block_lines(written);
    LineBuffers buffers(written, pack, block);
    ArraySource source{samples, buffers.words.get()};
    return write_rows(path, counts, pack, first, lines, buffers.bytes.get(), block,
                      LineSource{fill_from_array, &source}, hook, error_number);
}

}  // namespace vorn::lan
