// The logo PNG, embedded at build time from app/logo.png.
#pragma once

#include <cstddef>

extern const unsigned char lumo_logo_png[];
extern const size_t lumo_logo_png_size;
