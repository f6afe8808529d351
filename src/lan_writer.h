// The LAN writer's entry point, which writes with the header of an existing
// LAN file, the template. Its core, shared with the R routines, is in
// lan/lan_output.h.
#ifndef VORN_LAN_WRITER_H
#define VORN_LAN_WRITER_H

#include "core/export.h"
#include "lan/lan_output.h"
#include "lan_reader.h"

// C++ linkage on purpose: the routine is exported only under its decorated
// name, and R reaches it through the registration table as "writeLAN".
VORN_EXPORT void writeLAN(char** template_file, char** output_file, int* samples);

#endif
