#pragma once

// The AVX2 kernels of base64: whole blocks only, the caller does the rest with the plain code.
// Built for x86-64 only; elsewhere the plain code does everything.

#include <cstddef>

namespace qor::base::detail {

// True when this processor runs AVX2 (checked once).
bool base64_avx2_available();

// Encodes whole 24-byte groups of `in` into `out` (32 characters each) while at least 28 bytes
// remain (a block reads 4 bytes past its group). Gives the number of bytes consumed (a multiple
// of 24).
std::size_t base64_encode_avx2(const unsigned char* in, std::size_t size, char* out);

// Decodes whole 32-character blocks of `in` into `out` (24 bytes each, written as 32, so the
// output needs 8 bytes of room past them) while `out_room` allows, stopping before the first
// block that holds a character outside the alphabet ("=" included). Gives the number of
// characters consumed (a multiple of 32).
std::size_t base64_decode_avx2(const char* in, std::size_t size, unsigned char* out,
                               std::size_t out_room);

}  // namespace qor::base::detail
