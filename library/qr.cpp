// Householder QR with column pivoting over row and column maps, its
// rank-revealing solve, and the least-squares solver with required and
// desired rows built on it.
#include <cmath>

#include "mbsupport.h"

namespace {

// Element (row position i, column position j) of the active submatrix.
inline double &at(double w[], int ncols, const int rowmap[], const int colmap[],
                  int i, int j) {
    return w[rowmap[i] * ncols + colmap[j]];
}

// Euclidean norm of column position j over active row positions from..nact-1.
inline double colnorm(double w[], int ncols, const int rowmap[],
                      const int colmap[], int j, int from, int nact) {
    double s = 0.0;
    for (int i = from; i < nact; ++i) {
        const double a = at(w, ncols, rowmap, colmap, i, j);
        s += a * a;
    }
    return std::sqrt(s);
}

inline int imin(int a, int b) { return a < b ? a : b; }

// Applies the reflection stored in column position l (its leading element in
// the diagonal) to the vector y over active rows l..nact-1:
// y := y + t v with t = -(v . y) / v_l, the sum subtracting in row order.
template <class Y>
inline void reflect(double w[], int ncols, const int rowmap[], const int colmap[], int l,
                    int nact, Y &&y) {
    double s = 0.0;
    for (int i = l; i < nact; ++i) s -= at(w, ncols, rowmap, colmap, i, l) * y(i);
    const double t = s / at(w, ncols, rowmap, colmap, l, l);
    for (int i = l; i < nact; ++i) y(i) += t * at(w, ncols, rowmap, colmap, i, l);
}

// g := E E^T for the n x len matrix with elements e(i, k); symmetric, n x n,
// each sum over k in order from 0.
template <class E>
inline void gram(int n, int len, E &&e, double g[]) {
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            double sum = 0.0;
            for (int k = 0; k < len; ++k) sum += e(i, k) * e(j, k);
            g[i * n + j] = sum;
            g[j * n + i] = sum;
        }
}

// x[colmap[i]] := (E^T z)_i for i < ncol, with E of n rows given by e(j, i).
template <class E>
inline void transposed_product(int n, int ncol, E &&e, const double z[], const int colmap[],
                               double x[]) {
    for (int i = 0; i < ncol; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += e(j, i) * z[j];
        x[colmap[i]] = sum;
    }
}

} // namespace

extern "C" {

void mbqrdcomp(int /*nrows*/, int ncols, int nactrows, int nactcols,
               int rowmap[], int colmap[], double w[], double hhlead[],
               int colperm[]) {
    for (int j = 0; j < nactcols; ++j) {
        colperm[j] = j;
        hhlead[j] = colnorm(w, ncols, rowmap, colmap, j, 0, nactrows);
    }
    const int nsteps = imin(nactrows, nactcols);
    for (int l = 0; l < nsteps; ++l) {
        // Pivot on the largest remaining column norm; ties keep the earlier.
        int p = l;
        double best = 0.0;
        for (int j = l; j < nactcols; ++j) {
            if (hhlead[j] > best) {
                best = hhlead[j];
                p = j;
            }
        }
        if (p != l) {
            for (int i = 0; i < nactrows; ++i) {
                double &a = at(w, ncols, rowmap, colmap, i, l);
                double &b = at(w, ncols, rowmap, colmap, i, p);
                const double t = a;
                a = b;
                b = t;
            }
            hhlead[p] = hhlead[l];
            const int t = colperm[l];
            colperm[l] = colperm[p];
            colperm[p] = t;
        }
        hhlead[l] = 0.0;
        if (l == nactrows - 1) continue;

        double nu = colnorm(w, ncols, rowmap, colmap, l, l, nactrows);
        if (nu == 0.0) continue;
        double &diag = at(w, ncols, rowmap, colmap, l, l);
        if (diag < 0.0) nu = -nu;
        const double scale = 1.0 / nu;
        for (int i = l; i < nactrows; ++i) at(w, ncols, rowmap, colmap, i, l) *= scale;
        diag = diag + 1.0;
        for (int j = l + 1; j < nactcols; ++j) {
            reflect(w, ncols, rowmap, colmap, l, nactrows,
                    [&](int i) -> double & { return at(w, ncols, rowmap, colmap, i, j); });
            hhlead[j] = colnorm(w, ncols, rowmap, colmap, j, l + 1, nactrows);
        }
        hhlead[l] = diag;
        diag = -nu;
    }
}

void mbqrsl(int /*nrows*/, int ncols, int nactrows, int /*nactcols*/,
            int rowmap[], int colmap[], int k, double work[], double w[],
            double hhlead[], double b[], double x[]) {
    for (int i = 0; i < nactrows; ++i) work[i] = b[rowmap[i]];
    const int nrefl = imin(k, nactrows - 1);
    for (int j = 0; j < nrefl; ++j) {
        if (hhlead[j] == 0.0) continue;
        double &diag = at(w, ncols, rowmap, colmap, j, j);
        const double saved = diag;
        diag = hhlead[j];
        reflect(w, ncols, rowmap, colmap, j, nactrows, [&](int i) -> double & { return work[i]; });
        diag = saved;
    }
    for (int i = 0; i < k; ++i) x[colmap[i]] = work[i];
    for (int j = k - 1; j >= 0; --j) {
        x[colmap[j]] = x[colmap[j]] / at(w, ncols, rowmap, colmap, j, j);
        const double xj = -x[colmap[j]];
        for (int i = 0; i < j; ++i) x[colmap[i]] = x[colmap[i]] + xj * at(w, ncols, rowmap, colmap, i, j);
    }
}

void mbqrbslv(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
              int colmap[], double tol, double work[], int iwork[], double w[],
              double hhlead[], int colperm[], double b[], double x[],
              int *rank) {
    for (int j = 0; j < nactcols; ++j) iwork[j] = colperm[j];

    // An empty active set has no R: rank 0, nothing of w is read.
    int k = 0;
    const int ndiag = imin(nactrows, nactcols);
    if (ndiag > 0) {
        const double thr = tol * std::fabs(at(w, ncols, rowmap, colmap, 0, 0));
        while (k < ndiag && std::fabs(at(w, ncols, rowmap, colmap, k, k)) > thr) ++k;
    }
    if (k > 0) mbqrsl(nrows, ncols, nactrows, nactcols, rowmap, colmap, k, work, w, hhlead, b, x);
    for (int j = k; j < nactcols; ++j) x[colmap[j]] = 0.0;

    // Undo the column exchanges cycle by cycle.
    for (int i = 0; i < nactcols; ++i) {
        int j = iwork[i];
        while (j != i) {
            const double t = x[colmap[i]];
            x[colmap[i]] = x[colmap[j]];
            x[colmap[j]] = t;
            iwork[i] = iwork[j];
            iwork[j] = j;
            j = iwork[i];
        }
    }
    *rank = k;
}

void mbqrslv(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
             int colmap[], double tol, int colperm[], double hhlead[],
             double work[], int iwork[], double w[], double b[], double x[],
             int *rank) {
    mbqrdcomp(nrows, ncols, nactrows, nactcols, rowmap, colmap, w, hhlead, colperm);
    mbqrbslv(nrows, ncols, nactrows, nactcols, rowmap, colmap, tol, work, iwork, w, hhlead,
             colperm, b, x, rank);
}

void mblsslv(int /*nrows*/, int ncols, int nactrows, int nactcols, int nsoft,
             int rowmap[], int colmap[], double tol, double dwork[],
             double rwork[], int iwork[], double w[], double b[], double x[]) {
    const int s = nactrows + nactcols;
    double *const hhlead = rwork;
    double *const work = rwork + s;
    double *const rhs = rwork + 2 * s;
    double *const z = rwork + 3 * s;
    int *const idmap = iwork;
    int *const colperm = iwork + s;
    int *const qriwork = iwork + 2 * s;
    const int nhard = nactrows - nsoft;
    auto J = [&](int i, int j) -> double { return w[rowmap[i] * ncols + colmap[j]]; };
    int rank = 0;

    if (nsoft <= 0) {
        // Minimum-norm solution of J x = b: x = J^T z with (J J^T) z = b.
        const int n = nactrows;
        double *const m = dwork;
        gram(n, nactcols, J, m);
        for (int i = 0; i < n; ++i) {
            rhs[i] = b[rowmap[i]];
            idmap[i] = i;
        }
        mbqrslv(n, n, n, n, idmap, idmap, tol, colperm, hhlead, work, qriwork, m, rhs, z, &rank);
        transposed_product(n, nactcols, J, z, colmap, x);
        return;
    }

    // Bordered normal equations of the desired rows with the required rows as
    // constraints, solved in minimum norm through B = A A^T.
    const int m = nactcols + nhard;
    double *const a = dwork;
    double *const bb = dwork + m * m;
    for (int i = 0; i < nactcols; ++i) {
        for (int j = i; j < nactcols; ++j) {
            double sum = 0.0;
            for (int r = nhard; r < nactrows; ++r) sum += J(r, i) * J(r, j);
            a[i * m + j] = sum;
            a[j * m + i] = sum;
        }
        for (int j = 0; j < nhard; ++j) {
            a[i * m + nactcols + j] = J(j, i);
            a[(nactcols + j) * m + i] = J(j, i);
        }
        double sum = 0.0;
        for (int r = nhard; r < nactrows; ++r) sum += J(r, i) * b[rowmap[r]];
        rhs[i] = sum;
    }
    for (int i = 0; i < nhard; ++i) {
        for (int j = 0; j < nhard; ++j) a[(nactcols + i) * m + nactcols + j] = 0.0;
        rhs[nactcols + i] = b[rowmap[i]];
    }
    const auto A = [&](int i, int j) { return a[i * m + j]; };
    gram(m, m, A, bb);
    for (int i = 0; i < m; ++i) idmap[i] = i;
    mbqrslv(m, m, m, m, idmap, idmap, tol, colperm, hhlead, work, qriwork, bb, rhs, z, &rank);
    transposed_product(m, nactcols, A, z, colmap, x);
}

} // extern "C"
