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

enum class Kind { u8, i8, u16, i16, u32, i32, f32, f64, none };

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

bool host_little_endian() {
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// What one strip is: its plane, its first row within the append and rows.
struct StripJob {
    std::uint64_t plane = 0;
    std::uint64_t row = 0;
    std::uint64_t rows = 0;
};

// What a checked fill asks of each value (the type's range, whole numbers
// or not, NaN allowed or not, the flag) and what it saw.
struct Fit {
    double lo = 0, hi = 0;
    bool whole = false, missing_ok = true;
    double flag = 0;
    bool unfit = false, nan_seen = false, flag_seen = false;
};

// The cells of one strip in the file's layout, with each band's extremes
// of what it holds. `missing` is set where a NaN met a whole-number type
// without a no-data value. With `fit`, each value is checked as it is
// converted: a value the type cannot hold sets fit->unfit (and is written
// as 0, never cast out of range).
template <class T, bool Checked>
void fill_strip(const double* cells, std::uint64_t plane_cells, std::uint64_t columns, std::uint64_t bands,
                bool interleaved, const StripJob& s, std::optional<double> nodata, unsigned char* to, double* low,
                double* high, bool& missing, Fit* fit) {
    T* out = reinterpret_cast<T*>(to);
    const std::uint64_t first_band = interleaved ? 0 : s.plane;
    const std::uint64_t band_end = interleaved ? bands : s.plane + 1;
    const std::uint64_t step = interleaved ? bands : 1;
    const std::uint64_t n = s.rows * columns;
    const double fit_lo = Checked ? fit->lo : 0, fit_hi = Checked ? fit->hi : 0, flag = Checked ? fit->flag : 0;
    const bool whole = Checked && fit->whole;
    bool unfit = false, nan_seen = false, flag_seen = false;
    for (std::uint64_t b = first_band; b < band_end; ++b) {
        const double* from = cells + b * plane_cells + s.row * columns;
        T* put = out + (interleaved ? b : 0);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::uint64_t i = 0; i < n; ++i) {
            double v = from[i];
            if (std::isnan(v)) {
                nan_seen = true;
                if (nodata) {
                    v = *nodata;
                } else if (!std::is_floating_point<T>::value) {
                    missing = true;
                    v = 0;
                }
                put[i * step] = static_cast<T>(v);
                continue;
            }
            if (Checked) {
                const bool outside = whole ? !(v >= fit_lo && v <= fit_hi)
                                           : (std::isfinite(v) && (v < fit_lo || v > fit_hi));
                flag_seen |= v == flag;
                if (outside) {
                    unfit = true;
                    v = 0;
                }
            }
            const T stored = static_cast<T>(v);
            put[i * step] = stored;
            const double back = static_cast<double>(stored);
            if (Checked && whole) unfit |= back != v;
            if (back < lo) lo = back;
            if (back > hi) hi = back;
        }
        if (lo <= hi) {
            if (std::isnan(low[b]) || lo < low[b]) low[b] = lo;
            if (std::isnan(high[b]) || hi > high[b]) high[b] = hi;
        }
    }
    if (Checked) {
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

template <class T>
void fill_as(const double* cells, std::uint64_t plane_cells, std::uint64_t columns, std::uint64_t bands,
             bool interleaved, const StripJob& s, std::optional<double> nodata, unsigned char* to, double* low,
             double* high, bool& missing, Fit* fit) {
    if (fit != nullptr) {
        fill_strip<T, true>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
    } else {
        fill_strip<T, false>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
    }
}

void fill(Kind k, const double* cells, std::uint64_t plane_cells, std::uint64_t columns, std::uint64_t bands,
          bool interleaved, const StripJob& s, std::optional<double> nodata, unsigned char* to, double* low,
          double* high, bool& missing, Fit* fit) {
    switch (k) {
        case Kind::u8: return fill_as<std::uint8_t>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::i8: return fill_as<std::int8_t>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::u16: return fill_as<std::uint16_t>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::i16: return fill_as<std::int16_t>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::u32: return fill_as<std::uint32_t>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::i32: return fill_as<std::int32_t>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::f32: return fill_as<float>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        case Kind::f64: return fill_as<double>(cells, plane_cells, columns, bands, interleaved, s, nodata, to, low, high, missing, fit);
        default: throw Error("the output's sample type is not one the native writer knows.");
    }
}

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

std::optional<std::string> piece_refusal(const PieceForm& form) {
    const Layout& l = form.layout;
    if (l.tiled) return std::string("the output is tiled");
    if (l.compression != 1 && l.compression != 5) {
        return "its compression (TIFF code " + std::to_string(l.compression) + ") is neither none nor LZW";
    }
    if (l.predictor != 1 && l.predictor != 2) {
        return "its predictor (" + std::to_string(l.predictor) + ") is not horizontal differencing";
    }
    if (form.dir.little_endian != host_little_endian()) return std::string("its byte order is not this machine's");
    if (kind_of(l) == Kind::none) return std::string("its sample type is not one the native writer knows");
    if (l.samples == 0 || l.width == 0 || l.block_length == 0) return std::string("it holds no cells");
    return std::nullopt;
}

void start_piece(const PieceForm& form, const std::string& path, std::optional<std::uint64_t> whole_rows) {
    File f;
    f.create(path, piece_name(path));
    const bool little = form.dir.little_endian;
    unsigned char header[16] = {0};
    header[0] = header[1] = little ? 'I' : 'M';
    if (form.dir.big_tiff) {
        encode(43, 2, little, header + 2);
        encode(8, 2, little, header + 4);
        f.write(0, header, 16);  // the directory's offset, bytes 8..15, stays 0
    } else {
        encode(42, 2, little, header + 2);
        f.write(0, header, 8);
    }
    if (whole_rows) {
        const DirectLayout d = direct_layout(form, *whole_rows);
        const std::uint64_t end = d.offsets.empty() ? 16 : d.offsets.back() + d.counts.back();
        f.truncate(end);
        if (f.size() != end) throw Error("the output's file could not be given its length.");
    }
}

DirectLayout direct_layout(const PieceForm& form, std::uint64_t rows) {
    const Layout& l = form.layout;
    if (l.compression != 1) throw Error("only uncompressed strips have their places before they are written.");
    const std::uint64_t planes = l.planar == 2 ? l.samples : 1;
    const std::uint64_t row_bytes = l.width * (l.planar == 2 ? 1 : l.samples) * kind_bytes(kind_of(l));
    DirectLayout d;
    std::uint64_t at = 16;
    for (std::uint64_t p = 0; p < planes; ++p) {
        for (std::uint64_t r = 0; r < rows; r += l.block_length) {
            const std::uint64_t bytes = std::min(l.block_length, rows - r) * row_bytes;
            d.offsets.push_back(at);
            d.counts.push_back(bytes);
            at += bytes;
        }
    }
    return d;
}

StripsWritten append_strips(const PieceForm& form, const std::string& path, const double* cells,
                            std::uint64_t rows, std::optional<double> nodata, const WorkHook& tick,
                            std::optional<WholeImage> whole, const CellCheck* check) {
    if (const auto why = piece_refusal(form)) throw Error("the native writer cannot write this output: " + *why + ".");
    DirectLayout places;
    std::uint64_t strips_down = 0, first_strip = 0;
    if (whole) {
        const std::uint64_t h = form.layout.block_length;
        if (whole->first % h != 0 || (whole->first + rows != whole->rows && rows % h != 0) ||
            whole->first + rows > whole->rows) {
            throw Error("rows " + std::to_string(whole->first + 1) + " to " + std::to_string(whole->first + rows) +
                        " are not whole strips of the image's " + std::to_string(whole->rows) + " rows.");
        }
        places = direct_layout(form, whole->rows);
        strips_down = (whole->rows + h - 1) / h;
        first_strip = whole->first / h;
    }
    const Layout& l = form.layout;
    const Kind kind = kind_of(l);
    const std::size_t sample_bytes = kind_bytes(kind);
    const bool interleaved = l.planar != 2;
    const std::uint64_t columns = l.width, bands = l.samples, strip_rows = l.block_length;
    const std::uint64_t plane_cells = rows * columns;
    StripsWritten w;
    w.planes = interleaved ? 1 : bands;
    w.minimum.assign(bands, std::nan(""));
    w.maximum.assign(bands, std::nan(""));

    std::vector<StripJob> strips;
    for (std::uint64_t p = 0; p < w.planes; ++p) {
        for (std::uint64_t r = 0; r < rows; r += strip_rows) strips.push_back({p, r, std::min(strip_rows, rows - r)});
    }
    File f;
    f.open(path, true, piece_name(path));
    // A few strips per thread at a time: their buffers, not the tile's
    // whole, are what the writer holds.
    const std::int64_t group = std::max(1, thread_count());
    std::vector<std::vector<unsigned char>> raw(static_cast<std::size_t>(group)), packed(raw.size());
    std::vector<std::vector<double>> lows(raw.size()), highs(raw.size());
    std::vector<char> missing(raw.size(), 0), unfit(raw.size(), 0), nan_seen(raw.size(), 0), flag_seen(raw.size(), 0);
    for (std::size_t start = 0; start < strips.size(); start += static_cast<std::size_t>(group)) {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(group), strips.size() - start);
        parallel_blocks(static_cast<std::int64_t>(count), [&](std::int64_t j) {
            const StripJob& s = strips[start + static_cast<std::size_t>(j)];
            const std::uint64_t row_values = columns * (interleaved ? bands : 1);
            std::vector<unsigned char>& buf = raw[static_cast<std::size_t>(j)];
            buf.resize(static_cast<std::size_t>(s.rows * row_values * sample_bytes));
            lows[j].assign(bands, std::nan(""));
            highs[j].assign(bands, std::nan(""));
            bool none = false;
            Fit fit;
            if (check != nullptr) {
                const tiles::TypeRange range = tiles::type_range(check->type);
                fit.lo = range.lo;
                fit.hi = range.hi;
                fit.whole = range.whole;
                fit.missing_ok = check->missing_ok;
                fit.flag = check->flag;
            }
            fill(kind, cells, plane_cells, columns, bands, interleaved, s, nodata, buf.data(), lows[j].data(),
                 highs[j].data(), none, check != nullptr ? &fit : nullptr);
            unfit[j] = fit.unfit;
            nan_seen[j] = fit.nan_seen;
            flag_seen[j] = fit.flag_seen;
            if (fit.unfit) return;
            missing[j] = none;
            if (l.predictor == 2) difference(sample_bytes, buf.data(), s.rows, row_values, interleaved ? bands : 1);
            if (l.compression == 5) {
                packed[j].clear();
                lzw_encode(buf.data(), buf.size(), packed[j]);
            }
        });
        for (std::size_t j = 0; j < count; ++j) {
            if (unfit[j]) throw UnfitCell();
            if (missing[j]) throw Error("a cell is NA and the output has no no-data value to write for it.");
            w.missing = w.missing || nan_seen[j];
            w.flagged = w.flagged || flag_seen[j];
            const std::vector<unsigned char>& bytes = l.compression == 5 ? packed[j] : raw[j];
            const StripJob& s = strips[start + j];
            std::uint64_t at = f.size();
            if (whole) {
                const std::size_t k = static_cast<std::size_t>(s.plane * strips_down + first_strip + s.row / strip_rows);
                if (places.counts[k] != bytes.size()) throw Error("a strip's size is not the one its place holds.");
                at = places.offsets[k];
            }
            f.write(at, bytes.data(), bytes.size());
            w.offsets.push_back(at);
            w.counts.push_back(bytes.size());
            for (std::uint64_t b = 0; b < bands; ++b) {
                if (!std::isnan(lows[j][b]) && (std::isnan(w.minimum[b]) || lows[j][b] < w.minimum[b])) w.minimum[b] = lows[j][b];
                if (!std::isnan(highs[j][b]) && (std::isnan(w.maximum[b]) || highs[j][b] > w.maximum[b])) w.maximum[b] = highs[j][b];
            }
        }
        tick();
    }
    return w;
}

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
    if (rows > 0xFFFFFFFFu) throw Error("a piece has more rows than a TIFF can hold.");
    File f;
    f.open(path, true, piece_name(path));
    const bool little = form.dir.little_endian, big = form.dir.big_tiff;
    const std::uint16_t wide = big ? type_long8 : type_long;
    std::vector<Entry> entries;
    for (const Entry& e : form.dir.entries) {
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
    const std::uint64_t end = f.size();
    std::uint64_t directory_at = 0;
    const std::vector<unsigned char> tail = directory_tail(std::move(entries), little, big, end, directory_at);
    f.write(end, tail.data(), tail.size());
    unsigned char pointer[8];
    encode(directory_at, big ? 8 : 4, little, pointer);
    f.write(big ? 8 : 4, pointer, big ? 8 : 4);
}

void lzw_encode(const unsigned char* in, std::size_t n, std::vector<unsigned char>& out) {
    constexpr std::uint32_t kClear = 256, kEnd = 257, kFirst = 258, kFull = 4094;
    // Open addressing over (prefix code, byte) keys of 20 bits, each slot
    // the key above the code's 12 bits: at most 3836 codes in 8192 slots.
    constexpr std::uint32_t kSlots = 8192, kEmpty = 0xFFFFFFFFu;
    static thread_local std::vector<std::uint32_t> storage(kSlots);
    std::uint32_t* const table = storage.data();  // the thread's slots, found once
    std::fill(table, table + kSlots, kEmpty);
    // At most 12 bits a byte, the Clear codes, the first and the last codes
    // and a 64-bit flush's spare bytes.
    const std::size_t start = out.size();
    out.resize(start + n + n / 2 + (n / 3836 + 4) * 2 + 16);
    unsigned char* put_at = out.data() + start;
    std::uint64_t bits = 0;  // the codes not yet written, in the low `held` bits
    unsigned held = 0, width = 9;
    std::uint32_t next = kFirst;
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
        ++next;
        if (next == kFull) {
            put(kClear);
            std::fill(table, table + kSlots, kEmpty);
            next = kFirst;
            width = 9;
        } else if (next == (std::uint32_t(1) << width)) {
            ++width;
        }
    };
    put(kClear);
    if (n > 0) {
        std::uint32_t ent = in[0];
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint32_t key = (ent << 8) | in[i];
            std::uint32_t h = (key * 2654435761u) >> 19;
            std::uint32_t slot;
            while ((slot = table[h]) != kEmpty && (slot >> 12) != key) h = (h + 1) & (kSlots - 1);
            if (slot != kEmpty) {
                ent = slot & 0xFFFu;
                continue;
            }
            put(ent);
            table[h] = (key << 12) | next;
            ent = in[i];
            added();
        }
        put(ent);
        added();
    }
    put(kEnd);
    while (held >= 8) {
        held -= 8;
        *put_at++ = static_cast<unsigned char>(bits >> held);
    }
    if (held > 0) *put_at++ = static_cast<unsigned char>(bits << (8 - held));
    out.resize(static_cast<std::size_t>(put_at - out.data()));
}

}  // namespace vorn::tiff
