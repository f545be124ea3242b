#pragma once
// The run of bytes inside a JSON text that need no attention, found 16 at a time where the
// machine has SSE2: what the readers that check or copy texts without decoding skip over.

#include <array>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wexlib {

/// The bytes a text holds as they are and writes as they are: printable ASCII but the quote
/// and the backslash.
inline constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain {};
    for (int c = 0x20; c < 0x7f; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

/// The end of the run of PLAIN bytes from p, at most end.
inline const char* plain_run(const char* p, const char* const end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20),
                  del = _mm_set1_epi8(0x7f);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, every byte from 0x80 up is below the space too.
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                           _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
        if (const int mask = _mm_movemask_epi8(stops)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && PLAIN[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

/// The first quote or backslash from p, at most end, inside a text that simdjson reads: its
/// padding makes 16 bytes past any byte before end readable.
inline const char* quote_or_backslash_padded(const char* p, const char* const end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; p < end; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if (const int mask = _mm_movemask_epi8(stops)) {
            p += __builtin_ctz(static_cast<unsigned>(mask));
            return p < end ? p : end;
        }
    }
    return end;
#else
    while (p != end && *p != '"' && *p != '\\')
        ++p;
    return p;
#endif
}

/// The first quote, backslash or control byte (below 0x20) from p, inside a text that a quote
/// ends and that simdjson reads: its padding makes 16 bytes past any byte before that quote
/// readable. Bytes from 0x80 up are passed over.
inline const char* text_stop_padded(const char* p) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
    for (;; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned, a byte is at most 0x1f where its minimum with 0x1f is itself.
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                           _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes));
        if (const int mask = _mm_movemask_epi8(stops)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#else
    while (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
#endif
}

} // namespace wexlib
