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

// ---- Least squares through orthogonal factors of the rows ------------------
//
// The solver never forms a product of the matrix with its transpose: rows are
// rotated into a triangle, the triangle is given a complete orthogonal
// factorisation r = Q [T 0; 0 0] Z P^T, and every solution is read from T, Z
// and P. Squared products would square the condition number (and the
// bordered system of the desired rows square it again), so that the rank
// test dropped the weak directions of an ordinary Jacobian.

// An n x n row-major array inside the caller's work area.
struct Square {
    double *a;
    int n;
    double &operator()(int i, int j) const { return a[i * n + j]; }
    void clear() const {
        for (int i = 0; i < n * n; ++i) a[i] = 0.0;
    }
};

// Rotates one more row into the upper triangle r, and its right-hand side
// into g when g is given: r^T r stays the Gram matrix of the rows taken so far
// and least squares on (r, g) stays least squares on the rows. The row is
// used up.
void rotate_in(Square r, double row[], double rhs, double g[]) {
    for (int j = 0; j < r.n; ++j) {
        if (row[j] == 0.0) continue;
        const double h = std::hypot(r(j, j), row[j]);
        const double c = r(j, j) / h;
        const double s = row[j] / h;
        r(j, j) = h;
        for (int k = j + 1; k < r.n; ++k) {
            const double t = r(j, k);
            r(j, k) = c * t + s * row[k];
            row[k] = c * row[k] - s * t;
        }
        if (g) {
            const double t = g[j];
            g[j] = c * t + s * rhs;
            rhs = c * rhs - s * t;
        }
    }
}

// Scale of the reflection of row i of the leading block; its vector stands
// in that row beyond the rank, with an implicit 1 on the diagonal.
inline double &zscale(Square r, int i) { return r(i + 1, i); }

// Complete orthogonal factorisation of r in place; returns the rank. Column
// pivoting QR (with Q^T applied to g when given), the rank counted as in
// mbqrbslv (tol relative to the largest diagonal element, or to scale when
// that is larger), then the rows of the leading block reduced to the
// triangle T by reflections Z applied from the right. idmap receives an
// identity map, perm the column order.
int factor(Square r, double tol, double scale, int idmap[], int perm[], double hh[], double g[]) {
    const int n = r.n;
    for (int i = 0; i < n; ++i) idmap[i] = i;
    mbqrdcomp(n, n, n, n, idmap, idmap, r.a, hh, perm);
    const double thr = tol * std::fmax(std::fabs(r(0, 0)), scale);
    int k = 0;
    while (k < n && std::fabs(r(k, k)) > thr) ++k;
    if (g) {
        for (int j = 0; j < imin(k, n - 1); ++j) {
            if (hh[j] == 0.0) continue;
            const double saved = r(j, j);
            r(j, j) = hh[j];
            reflect(r.a, n, idmap, idmap, j, n, [&](int i) -> double & { return g[i]; });
            r(j, j) = saved;
        }
    }
    if (k == n) return k;
    for (int i = k - 1; i >= 0; --i) {
        double sigma = 0.0;
        for (int j = k; j < n; ++j) sigma += r(i, j) * r(i, j);
        zscale(r, i) = 0.0;
        if (sigma == 0.0) continue;
        const double alpha = r(i, i);
        const double mu = std::sqrt(alpha * alpha + sigma);
        const double beta = alpha < 0.0 ? mu : -mu;
        const double lead = alpha - beta;  // of alpha's sign: no cancellation
        for (int j = k; j < n; ++j) r(i, j) /= lead;
        const double tau = (beta - alpha) / beta;
        for (int p = 0; p < i; ++p) {
            double t = r(p, i);
            for (int j = k; j < n; ++j) t += r(p, j) * r(i, j);
            t *= tau;
            r(p, i) -= t;
            for (int j = k; j < n; ++j) r(p, j) -= t * r(i, j);
        }
        r(i, i) = beta;
        zscale(r, i) = tau;
    }
    return k;
}

// v := H_i v for the reflection of row i of a factor of rank k < n.
void reflect_row(Square r, int k, int i, double v[]) {
    const double tau = zscale(r, i);
    if (tau == 0.0) return;
    double t = v[i];
    for (int j = k; j < r.n; ++j) t += r(i, j) * v[j];
    t *= tau;
    v[i] -= t;
    for (int j = k; j < r.n; ++j) v[j] -= t * r(i, j);
}

// v := Z^T v (factor coordinates to pivoted columns) and v := Z v.
void z_transposed(Square r, int k, double v[]) {
    if (k < r.n)
        for (int i = 0; i < k; ++i) reflect_row(r, k, i, v);
}
void z_times(Square r, int k, double v[]) {
    if (k < r.n)
        for (int i = k - 1; i >= 0; --i) reflect_row(r, k, i, v);
}

// v[0..k) := T^-1 v and T^-T v.
void solve_t(Square r, int k, double v[]) {
    for (int i = k - 1; i >= 0; --i) {
        double s = v[i];
        for (int j = i + 1; j < k; ++j) s -= r(i, j) * v[j];
        v[i] = s / r(i, i);
    }
}
void solve_tt(Square r, int k, double v[]) {
    for (int i = 0; i < k; ++i) {
        double s = v[i];
        for (int j = 0; j < i; ++j) s -= r(j, i) * v[j];
        v[i] = s / r(i, i);
    }
}

// out := P Z^T v, the factor coordinates v (used up) in r's column order.
void to_columns(Square r, int k, const int perm[], double v[], double out[]) {
    z_transposed(r, k, v);
    for (int j = 0; j < r.n; ++j) out[perm[j]] = v[j];
}

// out := the minimum-norm least-squares solution r^+ g_original, given
// g = Q^T g_original from factor(); v is scratch of r.n doubles.
void min_norm(Square r, int k, const int perm[], const double g[], double v[], double out[]) {
    for (int i = 0; i < r.n; ++i) v[i] = i < k ? g[i] : 0.0;
    solve_t(r, k, v);
    to_columns(r, k, perm, v, out);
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
    const int n = nactcols;
    const int m = nactrows;
    if (n <= 0) return;
    if (m <= 0) {
        for (int j = 0; j < n; ++j) x[colmap[j]] = 0.0;
        return;
    }
    // Fewer than none desired means none, more than all means all.
    const int nsoftrows = nsoft < 0 ? 0 : imin(nsoft, m);
    const int nhard = m - nsoftrows;
    const auto J = [&](int i, int j) { return w[rowmap[i] * ncols + colmap[j]]; };
    double *const row = rwork;  // each vector n doubles, m in the transposed case
    double *const g = rwork + n;
    double *const hh = rwork + 2 * n;
    double *const sol = rwork + 3 * n;
    int *const idmap = iwork;
    int *const perm = iwork + n;
    const Square r{dwork, n};

    // Rows [from, to) of J with their right-hand sides rotated into r and g.
    const auto triangle_of_rows = [&](int from, int to) {
        r.clear();
        for (int j = 0; j < n; ++j) g[j] = 0.0;
        for (int i = from; i < to; ++i) {
            for (int j = 0; j < n; ++j) row[j] = J(i, j);
            rotate_in(r, row, b[rowmap[i]], g);
        }
    };
    const auto store = [&](const double v[]) {
        for (int j = 0; j < n; ++j) x[colmap[j]] = v[j];
    };

    if (nhard == 0 || (nsoftrows == 0 && n <= m)) {
        // One kind of rows: the minimum-norm least-squares solution.
        triangle_of_rows(0, m);
        const int k = factor(r, tol, 0.0, idmap, perm, hh, g);
        min_norm(r, k, perm, g, row, sol);
        store(sol);
        return;
    }

    if (nsoftrows == 0) {
        // Required rows only, more columns than rows: the columns are rotated
        // into an m x m triangle s, J^T = Q s, which fits where the rows'
        // triangle would not; the minimum-norm solution is x = J^T y with
        // y = s^+ s^+T b, in which Q cancels.
        const Square s{dwork, m};
        double *const col = rwork;
        double *const v = rwork + m;
        s.clear();
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < m; ++i) col[i] = J(i, j);
            rotate_in(s, col, 0.0, nullptr);
        }
        const int k = factor(s, tol, 0.0, idmap, perm, rwork + 2 * m, nullptr);
        for (int i = 0; i < m; ++i) v[i] = b[rowmap[perm[i]]];
        z_times(s, k, v);
        for (int i = k; i < m; ++i) v[i] = 0.0;
        solve_tt(s, k, v);
        solve_t(s, k, v);
        to_columns(s, k, perm, v, col);
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int i = 0; i < m; ++i) sum += J(i, j) * col[i];
            x[colmap[j]] = sum;
        }
        return;
    }

    // Both kinds: x = xc + N y, where xc is the minimum-norm solution of the
    // required rows, N = P Z^T [0; I] spans their null space, and y is the
    // minimum-norm least-squares solution of the desired rows moved into it.
    // Both ranks are judged against the largest column of all the rows: a
    // desired row in the span of the required ones leaves only rounding in
    // the null space, which must not count as a direction of its own.
    double scale = 0.0;
    for (int j = 0; j < n; ++j) scale = std::fmax(scale, colnorm(w, ncols, rowmap, colmap, j, 0, m));
    triangle_of_rows(0, nhard);
    const int k = factor(r, tol, scale, idmap, perm, hh, g);
    min_norm(r, k, perm, g, row, sol);
    const int nfree = n - k;
    if (nfree > 0) {
        const Square rd{dwork + n * n, nfree};
        double *const gd = g;
        rd.clear();
        for (int j = 0; j < nfree; ++j) gd[j] = 0.0;
        for (int i = nhard; i < m; ++i) {
            double resid = b[rowmap[i]];
            for (int j = 0; j < n; ++j) {
                resid -= J(i, j) * sol[j];
                row[j] = J(i, perm[j]);
            }
            z_times(r, k, row);  // N^T of the row: its last nfree entries
            rotate_in(rd, row + k, resid, gd);
        }
        int *const permd = iwork + 2 * n;
        const int kd = factor(rd, tol, scale, idmap, permd, hh, gd);
        min_norm(rd, kd, permd, gd, row, hh);
        for (int j = 0; j < n; ++j) row[j] = j < k ? 0.0 : hh[j - k];
        z_transposed(r, k, row);
        for (int j = 0; j < n; ++j) sol[perm[j]] += row[j];
    }
    store(sol);
}

} // extern "C"
