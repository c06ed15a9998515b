#pragma once

// The AVX-512 VBMI kernels of base64: whole 64-character blocks only, the caller does the rest
// with the AVX2 and plain code. Built for x86-64 only; elsewhere they consume nothing.

#include <cstddef>

namespace qor::base::detail {

// True when this processor runs AVX-512 F, BW and VBMI (checked once).
bool base64_avx512_available();

// Encodes whole 48-byte groups of `in` into `out` (64 characters each). Reads and writes nothing
// past them. Gives the number of bytes consumed (a multiple of 48).
std::size_t base64_encode_avx512(const unsigned char* in, std::size_t size, char* out);

// Decodes whole 64-character blocks of `in` into `out` (48 bytes each, nothing written past them)
// while `out_room` allows, stopping before the first block that holds a character outside the
// alphabet ("=" included). Gives the number of characters consumed (a multiple of 64).
std::size_t base64_decode_avx512(const char* in, std::size_t size, unsigned char* out,
                                 std::size_t out_room);

}  // namespace qor::base::detail
