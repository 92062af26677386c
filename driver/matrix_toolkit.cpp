// The driver's matrix toolkit: LU solves with a condition estimate on
// 1-based 30x30 arrays, and small dense routines on row-major arrays.
#include "matrix_toolkit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxIndex = 29;  // the largest index a 30x30 array holds

// Fatal input: the message is already on standard output.
[[noreturn]] void stop() {
    std::fflush(stdout);
    std::exit(1);
}

// Every routine on the 30x30 arrays tests the size itself: each is public.
void check_size(int n) {
    if (n >= 30) {
        std::printf("nmat (the matrix size)=%d\n", n);
        std::printf("nmat must be <= %d\n", kMaxIndex);
        stop();
    }
}

[[noreturn]] void zero_pivot(int k) {
    std::printf("Step %2d\n", k);
    std::printf("The (%2d,%2d)-element of the matrix is zero.\n", k, k);
    stop();
}

// Element count of a rows x cols array; a negative extent counts as empty.
std::size_t extent(int rows, int cols) {
    return static_cast<std::size_t>(std::max(rows, 0)) *
           static_cast<std::size_t>(std::max(cols, 0));
}

std::vector<double> copy_of(const double *a, std::size_t count) {
    return std::vector<double>(a, a + count);
}

double sum_of_squares(int n, const double *v) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + v[i] * v[i];
    return sum;
}

// The plain sum of squares loses the length when it overflows, or when it
// falls to zero or into the subnormals while v is not zero. Then true, with
// e such that the largest magnitude of v is in [2^e, 2^(e+1)): the power of
// two 2^-e scales without rounding (but for entries too small to count) and
// brings the largest square into [1, 4). False for an ordinary sum, a zero
// vector and infinite or NaN entries, which keep the plain result.
bool needs_scaling(int n, const double *v, double sum, int &e) {
    if (std::isnan(sum) || (sum >= DBL_MIN && sum <= DBL_MAX)) return false;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(v[i]));
    if (largest == 0.0 || std::isinf(largest)) return false;
    e = std::ilogb(largest);
    return true;
}

}  // namespace

extern "C" {

// ---- LU solve and condition estimate ---------------------------------------

void solve_ludecomp(int n, double A[30][30], double b[30], double x[30]) {
    check_size(n);
    int p[30];
    ludecomp(n, A, p);
    solve(n, A, b, x, p);
}

void ludecomp(int n, double A[30][30], int p[30]) {
    check_size(n);
    for (int i = 1; i <= n; ++i) p[i] = i;
    for (int k = 1; k <= n - 1; ++k) {
        // The first largest candidate wins; a tie keeps position k.
        int best = k;
        double largest = std::fabs(A[p[k]][k]);
        for (int i = k + 1; i <= n; ++i) {
            const double v = std::fabs(A[p[i]][k]);
            if (v > largest) {
                largest = v;
                best = i;
            }
        }
        if (best != k) std::swap(p[k], p[best]);
        const double *pivot_row = A[p[k]];
        if (pivot_row[k] == 0.0) zero_pivot(k);
        for (int i = k + 1; i <= n; ++i) {
            double *row = A[p[i]];
            row[k] = row[k] / pivot_row[k];
            for (int j = k + 1; j <= n; ++j) row[j] = row[j] - row[k] * pivot_row[j];
        }
    }
    // The last pivot has no rows below it, but solve and mat_cond divide by it.
    if (n >= 1 && A[p[n]][n] == 0.0) zero_pivot(n);
}

void solve(int n, double A[30][30], double b[30], double x[30], int p[30]) {
    check_size(n);
    double y[30];
    for (int i = 1; i <= n; ++i) {
        y[i] = b[p[i]];
        for (int j = 1; j <= i - 1; ++j) y[i] = y[i] - A[p[i]][j] * y[j];
    }
    for (int i = n; i >= 1; --i) {
        x[i] = y[i];
        for (int j = n; j >= i + 1; --j) x[i] = x[i] - A[p[i]][j] * x[j];
        x[i] = x[i] / A[p[i]][i];
    }
}

void solve_cond_ludecomp(int n, double A[30][30], double b[30], double x[30],
                         double *cond) {
    check_size(n);
    int p[30];
    const double anorm = mat_norm(n, A);
    ludecomp(n, A, p);
    solve(n, A, b, x, p);
    *cond = mat_cond(n, A, anorm, p);
}

double mat_norm(int n, double A[30][30]) {
    check_size(n);
    double largest = 0.0;
    for (int c = 1; c <= n; ++c) {
        double sum = 0.0;
        for (int r = 1; r <= n; ++r) sum = sum + std::fabs(A[r][c]);
        if (sum > largest) largest = sum;
    }
    return largest;
}

double mat_cond(int n, double A[30][30], double anorm, int p[30]) {
    check_size(n);
    // U^T y = e, the signs of e chosen to make y large.
    double y[30];
    for (int k = 1; k <= n; ++k) {
        double t = 0.0;
        for (int j = 1; j <= k - 1; ++j) t = t + A[p[j]][k] * y[j];
        const double e = t >= 0.0 ? -1.0 : 1.0;
        y[k] = (e - t) / A[p[k]][k];
    }
    // L^T z = y, z indexed by row number.
    double z[30];
    for (int k = n; k >= 1; --k) {
        z[p[k]] = y[k];
        for (int j = n; j >= k + 1; --j) z[p[k]] = z[p[k]] - A[p[j]][k] * z[p[j]];
    }
    double largest = 0.0;
    for (int r = 1; r <= n; ++r) {
        const double v = std::fabs(z[r]);
        if (v > largest) largest = v;
    }
    return anorm * largest;
}

// ---- Dense matrix routines --------------------------------------------------

void display(int rows, int cols, const double *M, const char *name) {
    const std::size_t len = std::strlen(name);
    for (std::size_t i = 0; i < len; ++i) std::printf("%c", name[i]);
    std::printf("=[ ... \n");
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) std::printf("%2.3f \t", M[i * cols + j]);
        std::printf("\n");
    }
    std::printf("];\n \n");
}

void display2(int rows, int cols, const double *M, const char * /*name*/) {
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) std::printf("%g ", M[i * cols + j]);
        std::printf("; ");
    }
}

void rotation(int axis, double angle, double *R) {
    for (int i = 0; i < 9; ++i) R[i] = 0.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    switch (axis) {
    case 1:
        R[0] = 1.0;
        R[4] = c;
        R[5] = -s;
        R[7] = s;
        R[8] = c;
        break;
    case 2:
        R[0] = c;
        R[2] = -s;
        R[4] = 1.0;
        R[6] = s;
        R[8] = c;
        break;
    case 3:
        R[0] = c;
        R[1] = -s;
        R[3] = s;
        R[4] = c;
        R[8] = 1.0;
        break;
    default:
        std::printf("\nERROR in rotation: The axis number for rotation are outside bounds \n");
        break;
    }
}

void multiplySCALAR2MAT(int rows, int cols, const double *A, double s, double *B) {
    const std::vector<double> a = copy_of(A, extent(rows, cols));
    for (std::size_t i = 0; i < a.size(); ++i) B[i] = s * a[i];
}

void multiplyMAT2VEC(int rows, int cols, int nb, const double *A, const double *b,
                     double *c) {
    if (cols != nb)
        std::printf("ERROR multiplyMAT2VEC: Columns of A should equal rows of b \n");
    // Only the entries of b that exist take part.
    const int terms = std::max(std::min(cols, nb), 0);
    const std::vector<double> a = copy_of(A, extent(rows, cols));
    const std::vector<double> v = copy_of(b, static_cast<std::size_t>(terms));
    for (int i = 0; i < rows; ++i) {
        double sum = 0.0;
        for (int j = 0; j < terms; ++j) sum = sum + a[i * cols + j] * v[j];
        c[i] = sum;
    }
}

double normVEC(int n, const double *v) {
    const double sum = sum_of_squares(n, v);
    int e = 0;
    if (!needs_scaling(n, v, sum, e)) return std::sqrt(sum);
    double scaled = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = std::ldexp(v[i], -e);
        scaled = scaled + w * w;
    }
    return std::ldexp(std::sqrt(scaled), e);
}

void normalizeVEC(int n, double *v) {
    int e = 0;
    // The direction of v is that of v * 2^-e, whose squares are safe.
    if (needs_scaling(n, v, sum_of_squares(n, v), e))
        for (int i = 0; i < n; ++i) v[i] = std::ldexp(v[i], -e);
    const double length = normVEC(n, v);
    if (length == 0.0) return;
    for (int i = 0; i < n; ++i) v[i] = v[i] / length;
}

void multiplyMAT2MAT(int rowsA, int colsA, int rowsB, int colsB, const double *A,
                     const double *B, double *D) {
    if (colsA != rowsB)
        std::printf("ERROR in multiplyMAT2MAT: Columns of A should equal rows of B \n");
    // Only the rows of B that exist take part.
    const int terms = std::max(std::min(colsA, rowsB), 0);
    const std::vector<double> a = copy_of(A, extent(rowsA, colsA));
    const std::vector<double> b = copy_of(B, extent(rowsB, colsB));
    for (int i = 0; i < rowsA; ++i)
        for (int j = 0; j < colsB; ++j) {
            double sum = 0.0;
            for (int k = 0; k < terms; ++k) sum = sum + a[i * colsA + k] * b[k * colsB + j];
            D[i * colsB + j] = sum;
        }
}

void transpose(int rows, int cols, const double *A, double *B) {
    const std::vector<double> a = copy_of(A, extent(rows, cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) B[j * rows + i] = a[i * cols + j];
}

void inverse(int rows, int cols, const double *A, double *Ainv) {
    if (rows != cols) {
        std::printf("ERROR in inverse: Matrix is not square and cannot be inverted \n");
        stop();
    }
    const int n = rows;
    check_size(n);
    const std::vector<double> a = copy_of(A, extent(n, n));
    // Row i-1 of w is the solution for the i-th unit vector: a column of the inverse.
    std::vector<double> w(extent(n, n));
    for (int i = 1; i <= n; ++i) {
        double m[30][30] = {};
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) m[r + 1][c + 1] = a[r * n + c];
        double b[30] = {};
        double x[30] = {};
        b[i] = 1.0;
        solve_ludecomp(n, m, b, x);
        for (int c = 1; c <= n; ++c) w[(i - 1) * n + (c - 1)] = x[c];
    }
    transpose(n, n, w.data(), w.data());
    std::copy(w.begin(), w.end(), Ainv);
}

void add(int rows, int cols, const double *A, const double *B, double *D) {
    const std::vector<double> a = copy_of(A, extent(rows, cols));
    const std::vector<double> b = copy_of(B, extent(rows, cols));
    for (std::size_t i = 0; i < a.size(); ++i) D[i] = a[i] + b[i];
}

void identity(int n, double *M) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) M[i * n + j] = i == j ? 1.0 : 0.0;
}

}  // extern "C"
