// The writer's entry point: a thin shim over the LAN output core (lan/),
// which keeps the contract's console texts and fills header_lan2.
#include "lan_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/console.h"

namespace {

// Travels to fill_interleaved through an untyped pointer; samples stays the caller's array and is
// not copied.
struct InterleavedSamples {
    const int* samples;
    vorn::lan::Counts counts;
};

bool fill_interleaved(void* data, int first_row, int lines, unsigned char* buffer) {
    const InterleavedSamples& in = *static_cast<const InterleavedSamples*>(data);
    // One int sample becomes one byte of a line, so this length strides both arrays. With 12 bytes
    // a line, first_row 2 and i 1 read from samples[36] and write at buffer + 12.
    const int64_t line = vorn::lan::line_bytes(in.counts);
    for (int i = 0; i < lines; ++i) {
        vorn::lan::pack_line(in.samples + (first_row + i) * line, in.counts.bands, in.counts.columns,
                       buffer + i * line);
    }
    return true;
}

}  // namespace

void writeLAN(char** template_file, char** output_file, int* samples) {
    vorn::lan::LanFile templ;
    const vorn::lan::Problem read = templ.open(template_file[0]);
    if (templ.header_read()) std::memcpy(header_lan2, templ.header(), sizeof header_lan2);
    if (read != vorn::lan::Problem::none) {
        // A template that cannot be opened, or is no regular file, gets the
        // place line alone.
        if (read != vorn::lan::Problem::cannot_open && read != vorn::lan::Problem::not_regular) {
            Rcerr << vorn::lan::problem_text(read, vorn::lan::Role::template_file) << std::endl;
        }
        Rcerr << "in save::writeLAN()" << std::endl;
        return;
    }
    templ.close();

    const vorn::lan::Counts counts = templ.counts();
    const int block = vorn::lan::block_lines(counts);
    unsigned char* buffer = nullptr;
    if (vorn::lan::sample_count(counts) > 0) {
        buffer = static_cast<unsigned char*>(
            std::calloc(static_cast<size_t>(vorn::lan::line_bytes(counts)) * block, 1));
        if (buffer == nullptr) {
            Rcerr << "in save::writeLAN()" << std::endl;
            return;
        }
    }
    InterleavedSamples in{samples, counts};
    vorn::lan::LanOutput out;
    const vorn::lan::Problem written = vorn::lan::write_file(out, output_file[0], templ.header(), counts, buffer,
                                                 block, vorn::lan::LineSource{fill_interleaved, &in},
                                                 vorn::WorkHook{});
    std::free(buffer);
    // A pipe is an output that cannot be opened (a device is written in place).
    if (written == vorn::lan::Problem::cannot_open || written == vorn::lan::Problem::not_regular) {
        Rcerr << "in lan::writeLAN()" << std::endl;
    } else if (written != vorn::lan::Problem::none) {
        Rcerr << vorn::lan::problem_text(written, vorn::lan::Role::file) << std::endl;
        Rcerr << "in lan::writeLAN()" << std::endl;
    }
}
