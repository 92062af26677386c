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
        const double vl = diag;
        for (int j = l + 1; j < nactcols; ++j) {
            double s = 0.0;
            for (int i = l; i < nactrows; ++i)
                s -= at(w, ncols, rowmap, colmap, i, l) * at(w, ncols, rowmap, colmap, i, j);
            const double t = s / vl;
            for (int i = l; i < nactrows; ++i)
                at(w, ncols, rowmap, colmap, i, j) += t * at(w, ncols, rowmap, colmap, i, l);
            hhlead[j] = colnorm(w, ncols, rowmap, colmap, j, l + 1, nactrows);
        }
        hhlead[l] = vl;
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
        double s = 0.0;
        for (int i = j; i < nactrows; ++i) s -= at(w, ncols, rowmap, colmap, i, j) * work[i];
        const double t = s / diag;
        for (int i = j; i < nactrows; ++i) work[i] += t * at(w, ncols, rowmap, colmap, i, j);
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
        for (int i = 0; i < n; ++i) {
            rhs[i] = b[rowmap[i]];
            for (int j = i; j < n; ++j) {
                double sum = 0.0;
                for (int k = 0; k < nactcols; ++k) sum += J(i, k) * J(j, k);
                m[i * n + j] = sum;
                m[j * n + i] = sum;
            }
            idmap[i] = i;
        }
        mbqrslv(n, n, n, n, idmap, idmap, tol, colperm, hhlead, work, qriwork, m, rhs, z, &rank);
        for (int i = 0; i < nactcols; ++i) {
            double sum = 0.0;
            for (int j = 0; j < n; ++j) sum += J(j, i) * z[j];
            x[colmap[i]] = sum;
        }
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
    for (int i = 0; i < m; ++i) {
        for (int j = i; j < m; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum += a[i * m + k] * a[j * m + k];
            bb[i * m + j] = sum;
            bb[j * m + i] = sum;
        }
        idmap[i] = i;
    }
    mbqrslv(m, m, m, m, idmap, idmap, tol, colperm, hhlead, work, qriwork, bb, rhs, z, &rank);
    for (int i = 0; i < nactcols; ++i) {
        double sum = 0.0;
        for (int j = 0; j < m; ++j) sum += a[j * m + i] * z[j];
        x[colmap[i]] = sum;
    }
}

} // extern "C"
