// Symmetric L*D*L^T factorisation and solves over an index map. Only mapped
// rows and columns are read or written; every sum is taken in map order so
// that the results do not depend on anything but the map. An empty map
// (nactive <= 0) leaves every array untouched.
#include <cmath>
#include <utility>

#include "mbsupport.h"

namespace {

// Element (row, col) of a row-major matrix with row length n.
inline double &at(double a[], int n, int row, int col) { return a[row * n + col]; }

// A dropped pivot (at or below tol, or NaN) gets the reciprocal 0, so its
// column of l becomes 0 and later rows take nothing from it.
inline double reciprocal(double pivot, double tol) {
    return std::fabs(pivot) > tol ? 1.0 / pivot : 0.0;
}

bool any_nan(const double v[], int n) {
    bool nan = false;
    for (int i = 0; i < n; ++i) nan |= v[i] != v[i];
    return nan;
}

bool is_identity(const int map[], int nactive) {
    for (int i = 0; i < nactive; ++i)
        if (map[i] != i) return false;
    return true;
}

// ---- Identity map --------------------------------------------------------
// With map[i] == i every row is contiguous: row j of scratch and row r of l
// are read left to right, the same sums as the mapped loop term for term.
void factor_identity(int n, int na, double tol, double scratch[], double sumvec[],
                     const double m[], double l[], double d[]) {
    for (int i = 0; i < na; ++i) {
        const double *mrow = m + i * n;
        const double *lrow = l + i * n;
        for (int j = i; j < na; ++j) {
            const double *srow = scratch + j * na;
            double s = mrow[j];
            for (int k = 0; k < i; ++k) s = s - lrow[k] * srow[k];
            sumvec[j] = s;
        }
        const double di = reciprocal(sumvec[i], tol);
        d[i] = di;
        for (int j = i; j < na; ++j) {
            scratch[j * na + i] = sumvec[j];
            l[j * n + i] = sumvec[j] * di;
        }
    }
}

// ---- Identity map of the model's size, unrolled ----------------------------
// The unscaled rows of D L^T are kept row by row in a local copy, so that
// row i's sums for all its columns j run side by side, two columns to a
// vector: each sum still subtracts its terms one at a time for k = 0, 1, ...,
// exactly as the mapped loop does. The stored scratch, l, d and sumvec are
// those of the mapped loop.
typedef double Pair __attribute__((vector_size(16)));
typedef double PairInMemory __attribute__((vector_size(16), may_alias));

constexpr int kFixed = 26;

struct alignas(16) Rows {
    double at[kFixed][kFixed];
};

template <int I, int... P>
inline void fixed_row(std::integer_sequence<int, P...>, double tol, double scratch[],
                      const double m[], double l[], double d[], Rows &u) {
    // Columns from the even one at or below I; the lane left of I (odd I)
    // starts at 0 and is never stored where it is read.
    constexpr int E = I & ~1;
    Pair acc[sizeof...(P)];
    ((acc[P] = Pair{E + 2 * P >= I ? m[I * kFixed + E + 2 * P] : 0.0,
                    m[I * kFixed + E + 2 * P + 1]}),
     ...);
    const double *lrow = l + I * kFixed;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 2
#endif
    for (int k = 0; k < I; ++k) {
        const Pair lk = {lrow[k], lrow[k]};
        const PairInMemory *urow = reinterpret_cast<const PairInMemory *>(&u.at[k][E]);
        ((acc[P] = acc[P] - lk * urow[P]), ...);
    }
    PairInMemory *out = reinterpret_cast<PairInMemory *>(&u.at[I][E]);
    ((out[P] = acc[P]), ...);

    const double di = reciprocal(u.at[I][I], tol);
    d[I] = di;
    const Pair dd = {di, di};
    auto store = [&](int j, double s, double ls) {
        scratch[j * kFixed + I] = s;
        l[j * kFixed + I] = ls;
    };
    auto column = [&](auto pc) {
        constexpr int j = E + 2 * decltype(pc)::value;
        const Pair ls = acc[decltype(pc)::value] * dd;
        if constexpr (j >= I) store(j, acc[decltype(pc)::value][0], ls[0]);
        store(j + 1, acc[decltype(pc)::value][1], ls[1]);
    };
    (column(std::integral_constant<int, P>{}), ...);
}

template <int... I>
inline void factor_fixed(std::integer_sequence<int, I...>, double tol, double scratch[],
                         double sumvec[], const double m[], double l[], double d[]) {
    Rows u;
    (fixed_row<I>(std::make_integer_sequence<int, (kFixed - (I & ~1)) / 2>{}, tol, scratch, m,
                  l, d, u),
     ...);
    // Each sumvec[j] last held row j's pivot.
    for (int j = 0; j < kFixed; ++j) sumvec[j] = u.at[j][j];
}

}  // namespace

extern "C" {

void mbldudcomp(int n, int nactive, int map[], double tol, double scratch[], double sumvec[],
                double m[], double l[], double d[]) {
    if (nactive > 0 && is_identity(map, nactive)) {
        if (n == kFixed && nactive == kFixed)
            factor_fixed(std::make_integer_sequence<int, kFixed>{}, tol, scratch, sumvec, m, l,
                         d);
        else
            factor_identity(n, nactive, tol, scratch, sumvec, m, l, d);
        // A NaN anywhere in the factors reaches a pivot, and sumvec ends
        // holding the pivots. Only then can the two loops differ: in the
        // sign of a NaN, which the order of a product's operands decides.
        // The mapped loop below then writes every entry again.
        if (!any_nan(sumvec, nactive)) return;
    }
    for (int i = 0; i < nactive; ++i) {
        const int r = map[i];
        for (int j = i; j < nactive; ++j) {
            double s = at(m, n, r, map[j]);
            for (int k = 0; k < i; ++k) s = s - scratch[j * nactive + k] * at(l, n, r, map[k]);
            sumvec[j] = s;
        }
        d[r] = reciprocal(sumvec[i], tol);
        for (int j = i; j < nactive; ++j) {
            scratch[j * nactive + i] = sumvec[j];
            at(l, n, map[j], r) = sumvec[j] * d[r];
        }
    }
}

// Forward substitution L x = b; x may be b.
void mbldubsl(int n, int nactive, int map[], double l[], double b[], double x[]) {
    if (nactive <= 0) return;
    x[map[0]] = b[map[0]];
    for (int i = 1; i < nactive; ++i) {
        const int r = map[i];
        double s = b[r];
        for (int k = 0; k < i; ++k) s = s - at(l, n, r, map[k]) * x[map[k]];
        x[r] = s;
    }
}

void mbldubsd(int /*n*/, int nactive, int map[], double d[], double b[], double x[]) {
    for (int i = 0; i < nactive; ++i) {
        const int r = map[i];
        x[r] = b[r] * d[r];
    }
}

// Backward substitution L^T x = b; x may be b.
void mbldubsu(int n, int nactive, int map[], double l[], double b[], double x[]) {
    if (nactive <= 0) return;
    x[map[nactive - 1]] = b[map[nactive - 1]];
    for (int i = nactive - 2; i >= 0; --i) {
        const int r = map[i];
        double s = b[r];
        for (int j = i + 1; j < nactive; ++j) s = s - at(l, n, map[j], r) * x[map[j]];
        x[r] = s;
    }
}

void mbldubslv(int n, int nactive, int map[], double work[], double l[], double d[], double b[],
               double x[]) {
    if (nactive <= 0) return;
    mbldubsl(n, nactive, map, l, b, work);
    mbldubsd(n, nactive, map, d, work, work);
    mbldubsu(n, nactive, map, l, work, x);
}

void mblduslv(int n, int nactive, int map[], double tol, double scratch[], double sumvec[],
              double m[], double b[], double l[], double d[], double x[]) {
    if (nactive <= 0) return;
    mbldudcomp(n, nactive, map, tol, scratch, sumvec, m, l, d);
    mbldubslv(n, nactive, map, sumvec, l, d, b, x);
}

}  // extern "C"
