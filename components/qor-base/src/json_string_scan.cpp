#include "json_string_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor::base::detail {

namespace {

bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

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

}  // namespace qor::base::detail
