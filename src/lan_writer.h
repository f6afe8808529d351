// Writing LAN files with the header of an existing LAN file, the template.
#ifndef VORN_LAN_WRITER_H
#define VORN_LAN_WRITER_H

#include "vorn_export.h"

// The header of the last template that writeLAN read, byte for byte.
extern "C" VORN_EXPORT unsigned char header_lan2[128];

// C++ linkage on purpose: the routine is exported only under its decorated
// name, and R reaches it through the registration table as "writeLAN".
VORN_EXPORT void writeLAN(char** template_file, char** output_file, int* samples);

#endif
