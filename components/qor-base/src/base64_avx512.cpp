#include "base64_avx512.h"

// With VBMI a byte permute reaches across all 64 bytes of a register, so the alphabet itself is
// the lookup table both ways and a 48-byte group needs no lane juggling: a few instructions per
// 64 characters, where the AVX2 code needs twice the blocks and more steps in each.

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstdint>

// GCC 12's unmasked VBMI intrinsics pass an "undefined" register as the merge source, which its
// own flow analysis then reports as uninitialized; the instructions never read it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qor::base::detail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each 7-bit character, with the top bit set for those outside the alphabet ("="
// included), so a single sign test finds them.
constexpr std::array<int8_t, 128> make_values() {
  std::array<int8_t, 128> values{};
  for (auto& v : values) v = -128;
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr std::array<int8_t, 128> kValues = make_values();

// Spreads group k (bytes 3k, 3k+1, 3k+2) into 32-bit lane k as 3k+2, 3k+1, 3k (lowest byte
// first), so the lane holds the group as one 24-bit number.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) __m512i encode_spread() {
  alignas(64) int8_t index[64];
  for (int k = 0; k < 16; ++k) {
    index[4 * k] = static_cast<int8_t>(3 * k + 2);
    index[4 * k + 1] = static_cast<int8_t>(3 * k + 1);
    index[4 * k + 2] = static_cast<int8_t>(3 * k);
    index[4 * k + 3] = static_cast<int8_t>(3 * k);
  }
  return _mm512_load_si512(index);
}

// Gathers bytes 2, 1, 0 of each 32-bit lane into 48 bytes at the front.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) __m512i decode_gather() {
  alignas(64) int8_t index[64] = {};
  for (int k = 0; k < 16; ++k) {
    index[3 * k] = static_cast<int8_t>(4 * k + 2);
    index[3 * k + 1] = static_cast<int8_t>(4 * k + 1);
    index[3 * k + 2] = static_cast<int8_t>(4 * k);
  }
  return _mm512_load_si512(index);
}

constexpr __mmask64 kGroupBytes = (__mmask64{1} << 48) - 1;

}  // namespace

bool base64_avx512_available() {
  static const bool available = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi");
  return available;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t base64_encode_avx512(
    const unsigned char* in, std::size_t size, char* out) {
  const __m512i spread = encode_spread();
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  // Character j of a lane's four is the 6 bits from 18 - 6j up; the byte permute below reads only
  // the low 6 bits of each index, so the bits above need no mask.
  const __m512i shifts = _mm512_set1_epi64(0x20262c3200060c12);
  std::size_t i = 0;
  for (; i + 48 <= size; i += 48) {
    const __m512i groups =
        _mm512_permutexvar_epi8(spread, _mm512_maskz_loadu_epi8(kGroupBytes, in + i));
    const __m512i indices = _mm512_multishift_epi64_epi8(shifts, groups);
    _mm512_storeu_si512(out, _mm512_permutexvar_epi8(indices, alphabet));
    out += 64;
  }
  return i;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t base64_decode_avx512(
    const char* in, std::size_t size, unsigned char* out, std::size_t out_room) {
  const __m512i values_low = _mm512_loadu_si512(kValues.data());
  const __m512i values_high = _mm512_loadu_si512(kValues.data() + 64);
  const __m512i gather = decode_gather();
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i + 64 <= size && o + 48 <= out_room; i += 64, o += 48) {
    const __m512i text = _mm512_loadu_si512(in + i);
    // The permute sees only the low 7 bits, so a character of 128 or more is caught by its own
    // top bit.
    const __m512i values = _mm512_permutex2var_epi8(values_low, text, values_high);
    if (_mm512_movepi8_mask(_mm512_or_si512(values, text)) != 0) break;
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    _mm512_mask_storeu_epi8(out + o, kGroupBytes, _mm512_permutexvar_epi8(gather, groups));
  }
  return i;
}

}  // namespace qor::base::detail

#else

namespace qor::base::detail {

bool base64_avx512_available() { return false; }
std::size_t base64_encode_avx512(const unsigned char*, std::size_t, char*) { return 0; }
std::size_t base64_decode_avx512(const char*, std::size_t, unsigned char*, std::size_t) {
  return 0;
}

}  // namespace qor::base::detail

#endif
