// The reader's entry points: thin shims over the LAN file core (lan/), which
// keep the contract's console texts and fill header_lan.
#include "lan_reader.h"

#include <cstring>

#include "core/console.h"

namespace {

// Reports a failed opening of a file to read as its lines, the place last,
// keeping in header_lan a header that was read whole. A path that is no
// regular file (a pipe, whose opening would wait for a writer) is one that
// cannot be opened.
bool opened(vorn::lan::LanFile& file, const char* path, const char* place) {
    vorn::lan::Problem problem = file.open(path);
    if (file.header_read()) std::memcpy(header_lan, file.header(), sizeof header_lan);
    if (problem == vorn::lan::Problem::none) return true;
    if (problem == vorn::lan::Problem::not_regular) problem = vorn::lan::Problem::cannot_open;
    Rcerr << vorn::lan::problem_text(problem, vorn::lan::Role::file) << std::endl;
    Rcerr << place << std::endl;
    return false;
}

}  // namespace

extern "C" void getImgData(char** file, int* bands, int* rows, int* columns) {
    vorn::lan::LanFile lan_file;
    if (!opened(lan_file, file[0], "in lan::getImgData()")) return;
    // The header stores columns before rows; callers get bands, rows, columns.
    *bands = lan_file.counts().bands;
    *rows = lan_file.counts().rows;
    *columns = lan_file.counts().columns;
}

extern "C" void readLAN(char** file, int* samples) {
    vorn::lan::LanFile lan_file;
    if (!opened(lan_file, file[0], "in lan::readLAN()")) return;
    vorn::lan::Problem problem = vorn::lan::Problem::none;
    if (vorn::lan::sample_count(lan_file.counts()) > 0) problem = lan_file.check_length();
    if (problem == vorn::lan::Problem::none) problem = vorn::lan::read_interleaved(lan_file, samples);
    if (problem == vorn::lan::Problem::no_memory) {
        Rcerr << "in readLAN()" << std::endl;
    } else if (problem != vorn::lan::Problem::none) {
        Rcerr << vorn::lan::problem_text(problem, vorn::lan::Role::file) << std::endl;
        Rcerr << "in lan::readLAN()" << std::endl;
    }
}
