// The native writer of a tiled job's GeoTIFF pieces: cells converted to the
// template's sample type and layout, strips compressed on threads, and the
// template's directory with the piece's own strips.
#include "tiff/tiff_piece.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/threads.h"

namespace vorn::tiff {

namespace {

// One value per C++ type that take_as() is instantiated for. `none` covers a layout with mixed
// bands or an unlisted format, and piece_refusal() turns it into a refusal.
enum class Kind { u8, i8, u16, i16, u32, i32, f32, f64, none };

// A single Kind serves the whole image, so the bands must agree in both width and format; one
// differing band gives `none`. The format codes are TIFF's: 1 unsigned, 2 signed, 3 IEEE floating
// point, so format 3 with 64 bits gives f64.
Kind kind_of(const Layout& l) {
    if (l.bits.empty() || l.sample_formats.empty()) return Kind::none;
    const std::uint64_t bits = l.bits[0], format = l.sample_formats[0];
    for (std::size_t i = 1; i < l.bits.size(); ++i) {
        if (l.bits[i] != bits) return Kind::none;
    }
    for (std::size_t i = 1; i < l.sample_formats.size(); ++i) {
        if (l.sample_formats[i] != format) return Kind::none;
    }
    if (format == 1 && bits == 8) return Kind::u8;
    if (format == 2 && bits == 8) return Kind::i8;
    if (format == 1 && bits == 16) return Kind::u16;
    if (format == 2 && bits == 16) return Kind::i16;
    if (format == 1 && bits == 32) return Kind::u32;
    if (format == 2 && bits == 32) return Kind::i32;
    if (format == 3 && bits == 32) return Kind::f32;
    if (format == 3 && bits == 64) return Kind::f64;
    return Kind::none;
}

// Looks at the byte stored first in a 16-bit 1, which is 1 on a little-endian machine and 0 on a
// big-endian one.
bool host_little_endian() {
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// n values from `from` (each `from_step` after the last) converted to T at
// `to` (each `to_step` after the last), with their extremes as stored in
// [lo, hi]. NaN becomes `nodata`, or stays NaN in a float; `missing` is set
// where a NaN meets a whole-number type without one. Checked, each value
// is checked as it is converted: a value the type cannot hold sets
// fit->unfit and is written as 0, never cast out of range.
template <class T, bool Checked>
void convert_run(const double* from, std::int64_t from_step, std::uint64_t n, T* to, std::uint64_t to_step,
                 std::optional<double> nodata, double& lo, double& hi, bool& missing, CellFit* fit) {
    // `fit` is null in the unchecked form, so it is read only behind `Checked`. The loop works on
    // local copies and merges its findings into `fit` once, after the last value.
    const double fit_lo = Checked ? fit->lo : 0, fit_hi = Checked ? fit->hi : 0, flag = Checked ? fit->flag : 0;
    const bool whole = Checked && fit->whole;
    bool unfit = false, nan_seen = false, flag_seen = false;
    for (std::uint64_t i = 0; i < n; ++i) {
        double v = from[static_cast<std::int64_t>(i) * from_step];
        if (std::isnan(v)) {
            nan_seen = true;
            if (nodata) {
                v = *nodata;
            } else if (!std::is_floating_point<T>::value) {
                // The 0 only fills the cell: the flag reaches missing_ through take_as() and
                // note(), and write() then throws before it opens the file.
                missing = true;
                v = 0;
            }
            // NaN cells leave the loop here, so neither they nor the no-data value written for
            // them count towards lo and hi.
            to[i * to_step] = static_cast<T>(v);
            continue;
        }
        if (Checked) {
            // Whole-number types refuse infinities along with values out of range, while a
            // floating-point type keeps an infinity as it is. With float limits, 1e39 is outside
            // but INFINITY passes.
            const bool outside = whole ? !(v >= fit_lo && v <= fit_hi) : (std::isfinite(v) && (v < fit_lo || v > fit_hi));
            // The flag is compared before an unfit value is replaced by 0, so that replacement
            // cannot pass for a flag of 0.
            flag_seen |= v == flag;
            if (outside) {
                unfit = true;
                v = 0;
            }
        }
        const T stored = static_cast<T>(v);
        to[i * to_step] = stored;
        // The extremes come from the stored value read back, not from the input: 0.1 stored as a
        // float counts as about 0.10000000149, which is what a reader of the file will find.
        const double back = static_cast<double>(stored);
        // The cast drops a fraction, so the value read back differs: 2.5 is stored as 2 in a uint8
        // and 2 != 2.5 marks it unfit. The range test above must come first, since casting a value
        // out of range is undefined.
        if (Checked && whole) unfit |= back != v;
        if (back < lo) lo = back;
        if (back > hi) hi = back;
    }
    if (Checked) {
        // Merged with |= because take_as() passes the same `fit` for row after row, and an earlier
        // row's finding must survive a later clean row.
        fit->unfit |= unfit || (nan_seen && !fit->missing_ok);
        fit->nan_seen |= nan_seen;
        fit->flag_seen |= flag_seen;
    }
}

// Horizontal differencing of each row, in the unsigned arithmetic of the
// sample's width, as TIFF's predictor 2 asks.
template <class U>
void difference_rows(unsigned char* data, std::uint64_t rows, std::uint64_t row_values, std::uint64_t stride) {
    U* v = reinterpret_cast<U*>(data);
    for (std::uint64_t r = 0; r < rows; ++r) {
        U* row = v + r * row_values;
        // Runs from the row's end to its start, so that row[i - stride] still holds its original
        // value when it is subtracted. With stride 1, 10 12 15 becomes 10 2 3. The first `stride`
        // values stay as they are, and differences wrap: 3 after 5 gives 254 in 8 bits.
        for (std::uint64_t i = row_values; i-- > stride;) row[i] = static_cast<U>(row[i] - row[i - stride]);
    }
}

std::size_t kind_bytes(Kind k) {
    switch (k) {
        case Kind::u8: case Kind::i8: return 1;
        case Kind::u16: case Kind::i16: return 2;
        case Kind::u32: case Kind::i32: case Kind::f32: return 4;
        case Kind::f64: return 8;
        default: return 0;
    }
}

// Only the width picks the arithmetic, so floats are differenced as the integers their bytes form,
// not as numbers.
void difference(std::size_t bytes, unsigned char* data, std::uint64_t rows, std::uint64_t row_values,
                std::uint64_t stride) {
    switch (bytes) {
        case 1: return difference_rows<std::uint8_t>(data, rows, row_values, stride);
        case 2: return difference_rows<std::uint16_t>(data, rows, row_values, stride);
        case 4: return difference_rows<std::uint32_t>(data, rows, row_values, stride);
        default: return difference_rows<std::uint64_t>(data, rows, row_values, stride);
    }
}

std::string piece_name(const std::string& path) { return "the piece ('" + path + "')"; }

}  // namespace

PieceForm read_piece_form(const std::string& path) {
    File f;
    f.open(path, false, "the template of the pieces ('" + path + "')");
    PieceForm form;
    form.dir = read_first_directory(f);
    form.layout = image_layout(f, form.dir);
    return form;
}

// Gives the first reason found, in the order of the tests. The constructor of TileStrips calls
// this too and throws on a reason, so its later code can rely on what is tested here.
std::optional<std::string> piece_refusal(const PieceForm& form) {
    const Layout& l = form.layout;
    if (l.tiled) return std::string("the output is tiled");
    if (l.compression != 1 && l.compression != 5) {
        return "its compression (TIFF code " + std::to_string(l.compression) + ") is neither none nor LZW";
    }
    if (l.predictor != 1 && l.predictor != 2) {
        return "its predictor (" + std::to_string(l.predictor) + ") is not horizontal differencing";
    }
    // Samples go from memory to the file without any byte swapping, so the two orders have to be
    // the same.
    if (form.dir.little_endian != host_little_endian()) return std::string("its byte order is not this machine's");
    if (kind_of(l) == Kind::none) return std::string("its sample type is not one the native writer knows");
    // These counts serve as divisors further on: block_length in the strip counts, width times
    // samples in the row count of write().
    if (l.samples == 0 || l.width == 0 || l.block_length == 0) return std::string("it holds no cells");
    return std::nullopt;
}

// The directory offset is left at 0 in both kinds of header, and finish_piece() fills it in after
// the strips are in place.
void start_piece(const PieceForm& form, const std::string& path, std::optional<std::uint64_t> whole_rows) {
    File f;
    f.create(path, piece_name(path));
    const bool little = form.dir.little_endian;
    unsigned char header[16] = {0};
    header[0] = header[1] = little ? 'I' : 'M';
    if (form.dir.big_tiff) {
        // BigTIFF's header: the version 43, then the size of its offsets, 8 bytes. Classic TIFF
        // has the version 42 and a 4-byte offset straight after it.
        encode(43, 2, little, header + 2);
        encode(8, 2, little, header + 4);
        f.write(0, header, 16);  // the directory's offset, bytes 8..15, stays 0
    } else {
        encode(42, 2, little, header + 2);
        f.write(0, header, 8);
    }
    if (whole_rows) {
        const DirectLayout d = direct_layout(form, *whole_rows);
        // The strips lie in rising order without gaps, so the last one's end is the file's length.
        // An image without strips keeps 16 bytes.
        const std::uint64_t end = d.offsets.empty() ? 16 : d.offsets.back() + d.counts.back();
        f.truncate(end);
        if (f.size() != end) throw Error("the output's file could not be given its length.");
    }
}

// The places follow from the form and the row count alone, so separate writers that pass the same
// whole-image `rows` get the same places without talking to each other.
DirectLayout direct_layout(const PieceForm& form, std::uint64_t rows) {
    const Layout& l = form.layout;
    if (l.compression != 1) throw Error("only uncompressed strips have their places before they are written.");
    const std::uint64_t planes = l.planar == 2 ? l.samples : 1;
    // A plane's row holds one sample per column in planar configuration 2, and otherwise one for
    // each band. 100 columns of 3 interleaved 16-bit bands make 600 bytes; as separate planes they
    // make 200 each.
    const std::uint64_t row_bytes = l.width * (l.planar == 2 ? 1 : l.samples) * kind_bytes(kind_of(l));
    DirectLayout d;
    // BigTIFF's header takes 16 bytes and the classic one 8, so one starting point clears both.
    std::uint64_t at = 16;
    for (std::uint64_t p = 0; p < planes; ++p) {
        for (std::uint64_t r = 0; r < rows; r += l.block_length) {
            // The last strip of a plane may be shorter. With 10 rows, 4 to a strip and 600 bytes a
            // row, the strips hold 2400, 2400 and 1200 bytes and start at 16, 2416 and 4816.
            const std::uint64_t bytes = std::min(l.block_length, rows - r) * row_bytes;
            d.offsets.push_back(at);
            d.counts.push_back(bytes);
            at += bytes;
        }
    }
    return d;
}

// Only a reference to `form` is kept, so the form has to outlive this object. `check` is copied
// into fit_ and may go once the constructor returns.
TileStrips::TileStrips(const PieceForm& form, std::uint64_t rows, std::optional<double> nodata,
                       const CellCheck* check)
    : form_(form), rows_(rows), nodata_(nodata) {
    // Must precede the arithmetic below, which divides by block_length and needs a known sample
    // size.
    if (const auto why = piece_refusal(form)) throw Error("the native writer cannot write this output: " + *why + ".");
    const Layout& l = form.layout;
    sample_bytes_ = kind_bytes(kind_of(l));
    const bool interleaved = l.planar != 2;
    planes_ = interleaved ? 1 : l.samples;
    strips_down_ = (rows + l.block_length - 1) / l.block_length;
    // Each strip gets its full size now, so that take_as() can write columns of any band in any
    // order without a buffer moving under another thread.
    raw_.resize(static_cast<std::size_t>(planes_ * strips_down_));
    for (std::uint64_t p = 0; p < planes_; ++p) {
        for (std::uint64_t k = 0; k < strips_down_; ++k) {
            const std::uint64_t strip_rows = std::min(l.block_length, rows - k * l.block_length);
            raw_[static_cast<std::size_t>(p * strips_down_ + k)].resize(
                static_cast<std::size_t>(strip_rows * l.width * (interleaved ? l.samples : 1) * sample_bytes_));
        }
    }
    // NaN stands for a band with no value yet; note() replaces it with the first real extreme, and
    // a band of nothing but NaN cells keeps it.
    low_.assign(l.samples, std::nan(""));
    high_.assign(l.samples, std::nan(""));
    checked_ = check != nullptr;
    if (checked_) {
        const tiles::TypeRange range = tiles::type_range(check->type);
        fit_.lo = range.lo;
        fit_.hi = range.hi;
        fit_.whole = range.whole;
        fit_.missing_ok = check->missing_ok;
        fit_.flag = check->flag;
    }
}

// Writes only the piece's own cells of the strips and reads the writer's
// terms alone, changing nothing else: pieces of a tile may take theirs at
// once.
template <class T>
void TileStrips::take_as(int band, int c0, int c1, const double* own, std::int64_t row_step,
                         std::int64_t column_step, Seen& seen) {
    const Layout& l = form_.layout;
    const bool interleaved = l.planar != 2;
    const std::uint64_t b = static_cast<std::uint64_t>(band);
    const std::uint64_t plane = interleaved ? 0 : b;
    const std::uint64_t step = interleaved ? l.samples : 1;
    // A copy for this call: the results gather here rather than in fit_, which concurrent calls
    // read.
    CellFit fit = fit_;
    // Starting with lo above hi marks a piece without values, and note() skips the extremes of
    // such a piece.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool none = false;
    for (std::uint64_t r = 0; r < rows_; ++r) {
        const std::uint64_t k = r / l.block_length, in_strip = r % l.block_length;
        // The offset counts samples, not bytes. For band 1 of 3 interleaved, 100 columns wide, row
        // 2 of the strip and c0 = 10, it is (2 * 100 + 10) * 3 + 1 = 631. With separate planes the
        // band picks the buffer instead and the step is 1.
        T* to = reinterpret_cast<T*>(raw_[static_cast<std::size_t>(plane * strips_down_ + k)].data()) +
                (in_strip * l.width + static_cast<std::uint64_t>(c0)) * step + (interleaved ? b : 0);
        const double* from = own + static_cast<std::int64_t>(r) * row_step;
        const std::uint64_t n = static_cast<std::uint64_t>(c1 - c0);
        if (checked_) {
            convert_run<T, true>(from, column_step, n, to, step, nodata_, lo, hi, none, &fit);
        } else {
            convert_run<T, false>(from, column_step, n, to, step, nodata_, lo, hi, none, nullptr);
        }
    }
    seen.lo = lo;
    seen.hi = hi;
    seen.missing = none;
    seen.nan_seen = fit.nan_seen;
    seen.flag_seen = fit.flag_seen;
    seen.unfit = fit.unfit;
}

// Converts columns c0 up to but not including c1 of one band, for the object's full rows. The
// bounds are tested first because take_as() turns them into pointers unchecked; c0 == c1 is
// allowed and converts nothing. The findings go to `seen` alone, and note() brings them into the
// object.
void TileStrips::take_apart(int band, int c0, int c1, const double* own, std::int64_t row_step,
                            std::int64_t column_step, Seen& seen) {
    if (band < 0 || static_cast<std::uint64_t>(band) >= form_.layout.samples || c0 < 0 || c1 < c0 ||
        static_cast<std::uint64_t>(c1) > form_.layout.width) {
        throw Error("a tile's piece of a band lies outside the output.");
    }
    switch (kind_of(form_.layout)) {
        case Kind::u8: return take_as<std::uint8_t>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::i8: return take_as<std::int8_t>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::u16: return take_as<std::uint16_t>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::i16: return take_as<std::int16_t>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::u32: return take_as<std::uint32_t>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::i32: return take_as<std::int32_t>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::f32: return take_as<float>(band, c0, c1, own, row_step, column_step, seen);
        case Kind::f64: return take_as<double>(band, c0, c1, own, row_step, column_step, seen);
        default: throw Error("the output's sample type is not one the native writer knows.");
    }
}

// Folds one piece's findings into the object's totals. It changes shared members without a lock,
// so calls must not overlap, unlike those of take_apart(). False means that a value did not fit.
bool TileStrips::note(int band, const Seen& seen) {
    const std::size_t b = static_cast<std::size_t>(band);
    if (seen.lo <= seen.hi) {
        if (std::isnan(low_[b]) || seen.lo < low_[b]) low_[b] = seen.lo;
        if (std::isnan(high_[b]) || seen.hi > high_[b]) high_[b] = seen.hi;
    }
    missing_ = missing_ || seen.missing;
    nan_seen_ = nan_seen_ || seen.nan_seen;
    flag_seen_ = flag_seen_ || seen.flag_seen;
    return !seen.unfit;
}

// Meant to run once, after the last take: the predictor changes the strips in place, and a second
// run would difference them again.
StripsWritten TileStrips::write(const std::string& path, std::optional<WholeImage> whole, const WorkHook& tick) {
    if (missing_) throw Error("a cell is NA and the output has no no-data value to write for it.");
    const Layout& l = form_.layout;
    DirectLayout places;
    std::uint64_t image_strips = 0, first_strip = 0;
    if (whole) {
        const std::uint64_t h = l.block_length;
        // The rows must start on a strip boundary and end on one, or at the image's end. With 4
        // rows to a strip and 10 in the image, rows 8 and 9 pass as the short last strip, while 3
        // rows from row 4 do not.
        if (whole->first % h != 0 || (whole->first + rows_ != whole->rows && rows_ % h != 0) ||
            whole->first + rows_ > whole->rows) {
            throw Error("rows " + std::to_string(whole->first + 1) + " to " + std::to_string(whole->first + rows_) +
                        " are not whole strips of the image's " + std::to_string(whole->rows) + " rows.");
        }
        places = direct_layout(form_, whole->rows);
        image_strips = (whole->rows + h - 1) / h;
        first_strip = whole->first / h;
    }
    const bool interleaved = l.planar != 2;
    const std::uint64_t row_values = l.width * (interleaved ? l.samples : 1);
    StripsWritten w;
    w.planes = planes_;
    w.minimum = low_;
    w.maximum = high_;
    // Reports NaN cells seen by a checked conversion, even those written as no-data. It is not
    // missing_, which has already thrown above.
    w.missing = nan_seen_;
    w.flagged = flag_seen_;
    File f;
    f.open(path, true, piece_name(path));
    // Differenced and compressed a few strips per thread at a time, then
    // written in order.
    const std::size_t group = static_cast<std::size_t>(std::max(1, thread_count()));
    std::vector<std::vector<unsigned char>> packed(group);
    for (std::size_t start = 0; start < raw_.size(); start += group) {
        const std::size_t count = std::min(group, raw_.size() - start);
        parallel_blocks(static_cast<std::int64_t>(count), [&](std::int64_t j) {
            // Each j touches only its own strip and its own packed buffer, so the blocks need no
            // lock.
            std::vector<unsigned char>& buf = raw_[start + static_cast<std::size_t>(j)];
            const std::uint64_t rows = buf.size() / (row_values * sample_bytes_);
            // With interleaved bands the stride is the number of samples, so a value is
            // differenced against the same band of the pixel to its left.
            if (l.predictor == 2) difference(sample_bytes_, buf.data(), rows, row_values, interleaved ? l.samples : 1);
            if (l.compression == 5) {
                packed[static_cast<std::size_t>(j)].clear();
                lzw_encode(buf.data(), buf.size(), packed[static_cast<std::size_t>(j)]);
            }
        });
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t index = start + j;
            const std::vector<unsigned char>& bytes = l.compression == 5 ? packed[j] : raw_[index];
            // Without `whole`, the strip goes to the current end of the file, read again for each
            // strip since the previous write moved it.
            std::uint64_t at = f.size();
            if (whole) {
                const std::uint64_t plane = index / strips_down_, k = index % strips_down_;
                // Turns the index within these rows into one within the whole image. With 2 strips
                // down here, 5 in the image and first_strip 2, index 3 is plane 1, k 1, and its
                // place is 1 * 5 + 2 + 1 = 8.
                const std::size_t place = static_cast<std::size_t>(plane * image_strips + first_strip + k);
                // A longer strip would run into its neighbour's bytes, which another writer may
                // own.
                if (places.counts[place] != bytes.size()) throw Error("a strip's size is not the one its place holds.");
                at = places.offsets[place];
            }
            f.write(at, bytes.data(), bytes.size());
            w.offsets.push_back(at);
            w.counts.push_back(bytes.size());
        }
        tick();
    }
    return w;
}

StripsWritten append_strips(const PieceForm& form, const std::string& path, const double* cells,
                            std::uint64_t rows, std::optional<double> nodata, const WorkHook& tick,
                            std::optional<WholeImage> whole, const CellCheck* check) {
    TileStrips strips(form, rows, nodata, check);
    const std::uint64_t columns = form.layout.width;
    for (std::uint64_t b = 0; b < form.layout.samples; ++b) {
        // The bands are taken in full before write() opens the file, so an UnfitCell thrown here
        // leaves the file as it was.
        if (!strips.take(static_cast<int>(b), 0, static_cast<int>(columns), cells + b * rows * columns,
                         static_cast<std::int64_t>(columns), 1)) {
            throw UnfitCell();
        }
    }
    return strips.write(path, whole, tick);
}

// `offsets` and `counts` cover the whole piece. Where several appends made it with separate
// planes, the caller has to join their lists plane by plane, not append by append; only the number
// of strips is checked here.
void finish_piece(const PieceForm& form, const std::string& path, std::uint64_t rows,
                  const std::vector<std::uint64_t>& offsets, const std::vector<std::uint64_t>& counts,
                  const std::optional<std::string>& metadata) {
    if (offsets.size() != counts.size()) throw Error("a piece's strip offsets and byte counts differ in number.");
    const Layout& l = form.layout;
    const std::uint64_t planes = l.planar == 2 ? l.samples : 1;
    const std::uint64_t strips_down = (rows + l.block_length - 1) / l.block_length;
    if (rows == 0 || offsets.size() != planes * strips_down) {
        throw Error("a piece of " + std::to_string(rows) + " rows holds " + std::to_string(offsets.size()) +
                    " strips, not the " + std::to_string(planes * strips_down) + " its rows make.");
    }
    // The row count is stored below as a 32-bit LONG, in BigTIFF too.
    if (rows > 0xFFFFFFFFu) throw Error("a piece has more rows than a TIFF can hold.");
    File f;
    f.open(path, true, piece_name(path));
    const bool little = form.dir.little_endian, big = form.dir.big_tiff;
    const std::uint16_t wide = big ? type_long8 : type_long;
    std::vector<Entry> entries;
    for (const Entry& e : form.dir.entries) {
        // The template's text is dropped only when there is one to replace it. The new entry is
        // added after the loop, so it appears even if the template had none.
        if (e.tag == gdal_metadata && metadata) continue;
        if (e.tag == image_length) {
            entries.push_back(numbers_entry(image_length, type_long, {rows}, little));
        } else if (e.tag == strip_offsets) {
            entries.push_back(numbers_entry(strip_offsets, wide, offsets, little));
        } else if (e.tag == strip_byte_counts) {
            entries.push_back(numbers_entry(strip_byte_counts, wide, counts, little));
        } else {
            entries.push_back(e);
        }
    }
    if (metadata) entries.push_back(ascii_entry(gdal_metadata, *metadata));
    // The directory goes after the last strip, and its entries' offsets are worked out from this
    // end, so nothing may be appended between here and the write.
    const std::uint64_t end = f.size();
    std::uint64_t directory_at = 0;
    const std::vector<unsigned char> tail = directory_tail(std::move(entries), little, big, end, directory_at);
    f.write(end, tail.data(), tail.size());
    unsigned char pointer[8];
    encode(directory_at, big ? 8 : 4, little, pointer);
    // Written last, so the header points at a directory only after that directory has been
    // written. The pointer is 8 bytes at byte 8 in BigTIFF and 4 bytes at byte 4 in classic TIFF.
    f.write(big ? 8 : 4, pointer, big ? 8 : 4);
}

void lzw_encode(const unsigned char* in, std::size_t n, std::vector<unsigned char>& out) {
    constexpr std::uint32_t kClear = 256, kEnd = 257, kFirst = 258, kFull = 4094;
    // Open addressing over (prefix code, byte) keys of 20 bits, each slot
    // the key above the code's 12 bits: at most 3836 codes in 8192 slots.
    constexpr std::uint32_t kSlots = 8192, kEmpty = 0xFFFFFFFFu;
    static thread_local std::vector<std::uint32_t> storage(kSlots);
    std::uint32_t* const table = storage.data();  // the thread's slots, found once
    // The table outlives the call, so the strings of the strip before must be cleared out.
    std::fill(table, table + kSlots, kEmpty);
    // At most 12 bits a byte, the Clear codes, the first and the last codes
    // and a 64-bit flush's spare bytes.
    const std::size_t start = out.size();
    out.resize(start + n + n / 2 + (n / 3836 + 4) * 2 + 16);
    unsigned char* put_at = out.data() + start;
    std::uint64_t bits = 0;  // the codes not yet written, in the low `held` bits
    unsigned held = 0, width = 9;
    std::uint32_t next = kFirst;
    // Fewer than 32 bits are held between calls and a code adds at most 12, so 43 at most are
    // pending in the 64. Bits already written stay above `held`, and the cast to 32 bits drops
    // them.
    const auto put = [&](std::uint32_t code) {
        bits = (bits << width) | code;
        held += width;
        if (held >= 32) {
            held -= 32;
            const std::uint32_t word = static_cast<std::uint32_t>(bits >> held);
            put_at[0] = static_cast<unsigned char>(word >> 24);
            put_at[1] = static_cast<unsigned char>(word >> 16);
            put_at[2] = static_cast<unsigned char>(word >> 8);
            put_at[3] = static_cast<unsigned char>(word);
            put_at += 4;
        }
    };
    // After each code a new table entry: the width grows once the next
    // entry needs it, and a full table starts again from a Clear code.
    const auto added = [&]() {
        // When entry 511 has been made, next becomes 512 and the width goes from 9 to 10 bits.
        // Clearing at 4094 keeps it from passing 12.
        ++next;
        if (next == kFull) {
            // The Clear code still goes out in the old width; only the codes after it are 9 bits
            // wide.
            put(kClear);
            std::fill(table, table + kSlots, kEmpty);
            next = kFirst;
            width = 9;
        } else if (next == (std::uint32_t(1) << width)) {
            ++width;
        }
    };
    // Empty input gives just Clear and End, 18 bits in three bytes: 0x80 0x40 0x40.
    put(kClear);
    if (n > 0) {
        // `ent` is the code of the longest known string that ends at the current byte. Four bytes
        // of 65 give the codes 256, 65, 258, 65, 257: the second pair is found as entry 258.
        std::uint32_t ent = in[0];
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint32_t key = (ent << 8) | in[i];
            // The top 13 bits of the product index the 8192 slots. The probe below comes to an end
            // because the table never gets half full.
            std::uint32_t h = (key * 2654435761u) >> 19;
            std::uint32_t slot;
            while ((slot = table[h]) != kEmpty && (slot >> 12) != key) h = (h + 1) & (kSlots - 1);
            if (slot != kEmpty) {
                ent = slot & 0xFFFu;
                continue;
            }
            put(ent);
            // Codes stored here stay below 4094, so a slot with its low 12 bits all set can only
            // be kEmpty.
            table[h] = (key << 12) | next;
            ent = in[i];
            added();
        }
        put(ent);
        // No string is stored for the last code, but `next` still moves on, so that the End code
        // has the width a decoder expects by then.
        added();
    }
    put(kEnd);
    while (held >= 8) {
        held -= 8;
        *put_at++ = static_cast<unsigned char>(bits >> held);
    }
    // The last few bits fill their byte from the top, with zeros below.
    if (held > 0) *put_at++ = static_cast<unsigned char>(bits << (8 - held));
    // Cuts the generous estimate back to what was written; the bytes `out` held before the call
    // stay in front.
    out.resize(static_cast<std::size_t>(put_at - out.data()));
}

}  // namespace vorn::tiff
