#include "json_string_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qor::base::detail {

namespace {

bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

#if defined(__x86_64__)
// Taken as signed, the bytes below 0x20 and those from 0x80 up are exactly those less than 0x20,
// so one comparison finds both.
__attribute__((target("avx2"))) inline __m256i not_plain_ascii(const char* p) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), bytes),
                         _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                         _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))));
}

// 64 bytes a step, in two AVX2 blocks.
__attribute__((target("avx2"))) std::size_t ascii_run_avx2(const char* p, std::size_t size) {
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m256i a = not_plain_ascii(p + i);
    const __m256i b = not_plain_ascii(p + i + 32);
    const __m256i either = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(either, either)) continue;
    if (auto low = static_cast<unsigned>(_mm256_movemask_epi8(a)); low != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(low));
    }
    auto high = static_cast<unsigned>(_mm256_movemask_epi8(b));
    return i + 32 + static_cast<std::size_t>(__builtin_ctz(high));
  }
  return i;
}

// 64 bytes a step in one AVX-512 block, the comparisons giving masks.
__attribute__((target("avx512f,avx512bw"))) std::size_t ascii_run_avx512(const char* p,
                                                                         std::size_t size) {
  const __m512i space = _mm512_set1_epi8(0x20);
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i backslash = _mm512_set1_epi8('\\');
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(p + i);
    const __mmask64 found = _mm512_cmplt_epi8_mask(bytes, space) |
                            _mm512_cmpeq_epi8_mask(bytes, quote) |
                            _mm512_cmpeq_epi8_mask(bytes, backslash);
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctzll(found));
  }
  return i;
}

bool avx512_available() {
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return available;
}

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
#endif

}  // namespace

std::size_t json_string_plain_run(std::string_view text) {
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: strings of hundreds of KiB (sealed frames, file contents) are the
  // common large case, and a byte a step costs more than the cipher beside them.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    if (int mask = _mm_movemask_epi8(special); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < size && !is_special(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

std::size_t json_string_ascii_run(std::string_view text) {
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__x86_64__)
  // The blocks stop at the byte they found (the loop below then stops at once) or with less
  // than a block left.
  if (avx512_available()) {
    i = ascii_run_avx512(p, size);
  } else if (avx2_available()) {
    i = ascii_run_avx2(p, size);
  }
#endif
  while (i < size) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || is_special(c)) break;
    ++i;
  }
  return i;
}

}  // namespace qor::base::detail
