// The segment text against the standard library's "%f": random values over
// the whole range the shortcut takes, every kind of halfway case, the
// neighbours of rounding boundaries, and the values left to the library.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "segment_format.h"

namespace {

using robot_sim::fixed6;
using robot_sim::format_segment;

std::string library_text(double x) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

// The number of values whose text differs from the library's; the first
// few are reported.
int mismatches(const std::vector<double> &values) {
    int bad = 0;
    for (double x : values) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        const std::size_t n = fixed6(x, buf);
        // Exactly the text's bytes are written, no terminating zero or more.
        if (n < sizeof buf && buf[n] != '#' && ++bad <= 5)
            ADD_FAILURE() << std::hexfloat << x << ": byte " << n << " after the text written";
        const bool taken = std::isfinite(x) && std::fabs(x) < 4294967296.0;
        if (!taken) {
            if (n != 0 && ++bad <= 5) ADD_FAILURE() << "taken although out of range: " << library_text(x);
            continue;
        }
        const std::string got(buf, n);
        if (got != library_text(x) && ++bad <= 5)
            ADD_FAILURE() << std::hexfloat << x << ": " << got << " instead of " << library_text(x);
    }
    return bad;
}

TEST(SegmentFormat, RandomValuesOfEveryMagnitude) {
    std::mt19937_64 rng(20240612);
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-90, 33);
    std::vector<double> values;
    for (int i = 0; i < 400000; ++i) {
        const double x = std::ldexp(unit(rng), exponent(rng));
        values.push_back((rng() & 1) != 0 ? -x : x);
    }
    // Raw bit patterns: every exponent, NaNs and infinities among them.
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        values.push_back(x);
    }
    EXPECT_EQ(mismatches(values), 0);
}

TEST(SegmentFormat, HalfwayCasesRoundToEven) {
    // A value lies exactly halfway between two six-decimal numbers only when
    // it is an odd multiple of 2^-7.
    std::vector<double> values;
    for (int k = 1; k < 20000; k += 2) {
        values.push_back(k / 128.0);
        values.push_back(-k / 128.0);
    }
    std::mt19937_64 rng(5);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t k = (rng() >> 25) | 1;  // odd, below 2^39
        values.push_back(static_cast<double>(k) / 128.0);
    }
    // The examples by hand: 0.0078125 goes down to the even 2, 0.0234375 up
    // to the even 8.
    char buf[64];
    EXPECT_EQ(std::string(buf, fixed6(0.0078125, buf)), "0.007812");
    EXPECT_EQ(std::string(buf, fixed6(0.0234375, buf)), "0.023438");
    EXPECT_EQ(mismatches(values), 0);
}

TEST(SegmentFormat, NeighboursOfRoundingBoundaries) {
    // The doubles nearest to n + 1/2 millionths and a few ulps either side.
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::int64_t> units(0, 4294967295999999LL);
    std::vector<double> values;
    for (int i = 0; i < 50000; ++i) {
        const std::int64_t n = i < 25000 ? i : units(rng);
        double x = (static_cast<double>(n) + 0.5) / 1e6;
        for (int step = 0; step < 3; ++step) x = std::nextafter(x, 0.0);
        for (int step = 0; step < 7; ++step) {
            values.push_back(x);
            values.push_back(-x);
            x = std::nextafter(x, HUGE_VAL);
        }
    }
    EXPECT_EQ(mismatches(values), 0);
}

TEST(SegmentFormat, EdgesOfTheShortcut) {
    const double two32 = 4294967296.0;
    const std::vector<double> values = {
        0.0, -0.0, 5e-7, -5e-7, 4.9999999999999998e-7, 5.0000000000000008e-7, 1e-6, 1e-300,
        -1e-300, DBL_MIN, -DBL_MIN, std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), 0.9999995, 0.99999949999999994, 9.9999995,
        99.9999995, 999999.9999995, 1.0, 10.0, 123456789.0, std::nextafter(two32, 0.0),
        -std::nextafter(two32, 0.0), two32, -two32, 1e300, -DBL_MAX, HUGE_VAL, -HUGE_VAL,
        std::nan(""), -std::nan(""), 0.172700, 0.005, -0.0335, 0.059250000000000004,
        // Around the smallest values whose scaled product is formed: 2^-22
        // has a shift of 74, the double below it 75.
        std::ldexp(1.0, -22), std::nextafter(std::ldexp(1.0, -22), 0.0), std::ldexp(1.0, -21),
        std::nextafter(std::ldexp(1.0, -21), 0.0), -std::ldexp(1.0, -23), std::ldexp(1.5, -23)};
    EXPECT_EQ(mismatches(values), 0);
}

std::string segment_text(const double p1[3], const double p2[3]) {
    char text[robot_sim::kSegmentTextSize];
    const std::size_t n = format_segment(p1, p2, text);
    EXPECT_EQ(text[n], '\0');
    return std::string(text, n);
}

std::string library_segment(const double p1[3], const double p2[3]) {
    char text[robot_sim::kSegmentTextSize];
    std::snprintf(text, sizeof text, "%f %f %f %f %f %f ", p1[0], p1[1], p1[2], p2[0], p2[1], p2[2]);
    return text;
}

TEST(SegmentFormat, SegmentsWithValuesLeftToTheLibrary) {
    const double big = -DBL_MAX;
    const double points[][3] = {{0.0, -0.0, 0.172700},     {1e10, 0.25, -0.5},
                                {std::nan(""), 1.0, 2.0},  {HUGE_VAL, -HUGE_VAL, 0.0078125},
                                {big, big, big},           {0.1, 0.2, -4294967296.0}};
    for (const auto &p1 : points)
        for (const auto &p2 : points) EXPECT_EQ(segment_text(p1, p2), library_segment(p1, p2));
    // The longest text: six numbers of 317 characters.
    const double p[3] = {big, big, big};
    EXPECT_EQ(segment_text(p, p).size(), 1908u);
}

TEST(SegmentFormat, OtherRoundingModesAreTheLibrarys) {
    const double p1[3] = {1e-7, -1e-7, 0.0078125};
    const double p2[3] = {0.1234565, 2.5e-7, -0.9999999};
    const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::string got = segment_text(p1, p2);
        const std::string want = library_segment(p1, p2);
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(got, want) << mode;
    }
    EXPECT_EQ(segment_text(p1, p2), "0.000000 -0.000000 0.007812 0.123456 0.000000 -1.000000 ");
}

}  // namespace
