// Symmetric L*D*L^T factorisation and solves over an index map. Only mapped
// rows and columns are read or written; every sum is taken in map order so
// that the results do not depend on anything but the map. An empty map
// (nactive <= 0) leaves every array untouched.
#include <cmath>

#include "mbsupport.h"

namespace {

// Element (row, col) of a row-major matrix with row length n.
inline double &at(double a[], int n, int row, int col) { return a[row * n + col]; }

}  // namespace

void mbldudcomp(int n, int nactive, int map[], double tol, double scratch[], double sumvec[],
                double m[], double l[], double d[]) {
    for (int i = 0; i < nactive; ++i) {
        const int r = map[i];
        for (int j = i; j < nactive; ++j) {
            double s = at(m, n, r, map[j]);
            for (int k = 0; k < i; ++k) s = s - scratch[j * nactive + k] * at(l, n, r, map[k]);
            sumvec[j] = s;
        }
        // A pivot at or below tol (or NaN) is dropped: its reciprocal and its
        // column of l become 0, so later rows take nothing from it.
        const double pivot = sumvec[i];
        d[r] = std::fabs(pivot) > tol ? 1.0 / pivot : 0.0;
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
