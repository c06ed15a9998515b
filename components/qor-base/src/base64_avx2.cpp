#include "base64_avx2.h"

// The block method of Muła and Lemire ("Faster Base64 Encoding and Decoding Using AVX2
// Instructions", 2018): 24 bytes become 32 characters, and back, a few instructions per block.
// Sealed companion frames carry hundreds of KiB of base64 both ways, beside a cipher that runs
// at several GB/s.

#if defined(__x86_64__)

#include <immintrin.h>

namespace qor::base::detail {
namespace {

// Each 32-bit lane gets one 3-byte group as b a c b (lowest byte first), then its four 6-bit
// values are moved into place with two multiplies.
__attribute__((target("avx2"))) __m256i encode_indices(__m256i groups) {
  const __m256i spread = _mm256_shuffle_epi8(
      groups, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                               5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                         _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(high, low);
}

// 0..63 to the alphabet: one offset per range (A-Z, a-z, 0-9, "+", "/"), chosen by a table.
__attribute__((target("avx2"))) __m256i encode_characters(__m256i indices) {
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range));
}

// Packs the 6-bit values of each 4-character group into 3 bytes, the 24 bytes at the front.
__attribute__((target("avx2"))) __m256i decode_pack(__m256i values) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i packed = _mm256_shuffle_epi8(
      groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                               5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1));
}

}  // namespace

bool base64_avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

__attribute__((target("avx2"))) std::size_t base64_encode_avx2(const unsigned char* in,
                                                               std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i + 28 <= size; i += 24) {
    const __m256i groups = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encode_characters(encode_indices(groups)));
    out += 32;
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t base64_decode_avx2(const char* in, std::size_t size,
                                                               unsigned char* out,
                                                               std::size_t out_room) {
  // A character is in the alphabet when the class bits of its high and of its low nibble share
  // nothing; the high nibble (with "/" moved down one) then picks the offset to its value.
  const __m256i low_classes =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i high_classes =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i offsets =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i + 32 <= size && o + 32 <= out_room; i += 32, o += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    const __m256i low = _mm256_and_si256(text, slash);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(low_classes, low),
                            _mm256_shuffle_epi8(high_classes, high))) {
      break;
    }
    const __m256i shift =
        _mm256_shuffle_epi8(offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                        decode_pack(_mm256_add_epi8(text, shift)));
  }
  return i;
}

}  // namespace qor::base::detail

#else

namespace qor::base::detail {

bool base64_avx2_available() { return false; }
std::size_t base64_encode_avx2(const unsigned char*, std::size_t, char*) { return 0; }
std::size_t base64_decode_avx2(const char*, std::size_t, unsigned char*, std::size_t) { return 0; }

}  // namespace qor::base::detail

#endif
