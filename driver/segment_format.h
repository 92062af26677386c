// Formatting of one animation segment, "%f %f %f %f %f %f ", without the
// standard library's general floating-point conversion for the values the
// animation produces. The bytes are those of printf's "%f": the exact binary
// value rounded to six decimals, halfway cases to even, the sign kept also
// for values that round to zero.
#ifndef SEGMENT_FORMAT_H
#define SEGMENT_FORMAT_H

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace robot_sim {

// Six of the longest "%f" doubles with their blanks, a line break and the
// terminating zero.
constexpr std::size_t kSegmentTextSize = 2048;

// Writes x as "%f" does, with no terminating zero, and returns the length;
// returns 0 and writes nothing for values at or above 2^32 in magnitude, an
// infinity or a NaN, which are left to the standard library.
inline std::size_t fixed6(double x, char *out) {
    __extension__ typedef unsigned __int128 wide;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased >= 1023 + 32) return 0;

    // |x| * 10^6 rounded to an integer; below 2^52 since |x| < 2^32.
    std::uint64_t scaled = 0;
    if (biased != 0) {  // zero and subnormals round to 0
        const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        const int shift = 1075 - biased;  // |x| = mantissa / 2^shift, shift >= 21
        // mantissa * 10^6 < 2^73: beyond a shift of 74 the value is below
        // half a unit of the sixth decimal. Up to it, the product is placed
        // over the fixed denominator 2^74 (it stays below 2^126).
        if (shift <= 74) {
            const wide n = (static_cast<wide>(mantissa) * 1000000u) << (74 - shift);
            const wide half = static_cast<wide>(1) << 73;
            const wide rest = n & ((half << 1) - 1);
            std::uint64_t q = static_cast<std::uint64_t>(n >> 74);
            if (rest > half || (rest == half && (q & 1) != 0)) ++q;
            scaled = q;
        }
    }

    std::uint64_t whole = scaled / 1000000u;  // up to 2^32 after rounding
    const std::uint32_t fraction = static_cast<std::uint32_t>(scaled % 1000000u);
    std::size_t len = 0;
    if (negative) out[len++] = '-';
    if (whole < 10u) {
        out[len++] = static_cast<char>('0' + whole);
    } else {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + whole % 10u);
            whole /= 10u;
        } while (whole != 0);
        while (n > 0) out[len++] = digits[--n];
    }
    out[len++] = '.';
    // Six decimals, two at a time.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const std::uint32_t d[3] = {fraction / 10000u, fraction / 100u % 100u, fraction % 100u};
    for (int i = 0; i < 3; ++i) std::memcpy(out + len + 2 * static_cast<std::size_t>(i), pairs + 2 * d[i], 2);
    return len + 6;
}

// The segment from p1 to p2 as "%f %f %f %f %f %f " into text (at least
// kSegmentTextSize bytes), zero-terminated; returns the length, or 0 with
// nothing to write if the text could not be formed.
inline std::size_t format_segment(const double p1[3], const double p2[3], char *text) {
    const double v[6] = {p1[0], p1[1], p1[2], p2[0], p2[1], p2[2]};
    // The shortcut rounds to nearest; any other rounding mode is the
    // library's to honour.
    if (std::fegetround() == FE_TONEAREST) {
        std::size_t len = 0;
        int i = 0;
        for (; i < 6; ++i) {
            const std::size_t n = fixed6(v[i], text + len);
            if (n == 0) break;
            len += n;
            text[len++] = ' ';
        }
        if (i == 6) {
            text[len] = '\0';
            return len;
        }
    }
    const int len = std::snprintf(text, kSegmentTextSize, "%f %f %f %f %f %f ", v[0], v[1], v[2],
                                  v[3], v[4], v[5]);
    if (len < 0 || static_cast<std::size_t>(len) >= kSegmentTextSize) return 0;
    return static_cast<std::size_t>(len);
}

}  // namespace robot_sim

#endif
