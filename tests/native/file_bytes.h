// Whole files as bytes, for the tests that write fixtures and compare what
// the library wrote.
#ifndef VORN_TESTS_FILE_BYTES_H
#define VORN_TESTS_FILE_BYTES_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

typedef std::vector<unsigned char> FileBytes;

inline void write_file(const std::string& path, const FileBytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline FileBytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
