// The LAN reader's entry points. The core they stand on, which the writer
// and the R routines share, is in lan/: one opening of a file that reads and
// screens its header, the problems that can arise and their texts, and the
// conversions between the lines of the file and the layouts R holds.
#ifndef VORN_LAN_READER_H
#define VORN_LAN_READER_H

#include "core/export.h"
#include "lan/lan_file.h"
#include "lan/lan_lines.h"
#include "legacy.h"

extern "C" VORN_EXPORT void getImgData(char** file, int* bands, int* rows, int* columns);
extern "C" VORN_EXPORT void readLAN(char** file, int* samples);

#endif
