/* The driver's own matrix toolkit.
 *
 * LU family: 1-based 30x30 arrays, element (r, c) at A[r][c] for r, c from
 * 1 to n; row 0 and column 0 are not used. n is at most 29: a larger n is a
 * fatal input to every routine of the family, and n <= 0 an empty system
 * that reads and writes no element. The pivot vector p names, for each
 * position i, the row of A that serves as row i of the factors; rows are
 * never moved in memory.
 *
 * Dense family: 0-based row-major arrays, element (i, j) of a rows x cols
 * matrix at i*cols + j. Inputs are copied before the result is written, so
 * a result may overwrite an input.
 *
 * All messages go to standard output; a fatal input ends the process with
 * exit status 1. Valid C99 and C++. */
#ifndef MATRIX_TOOLKIT_H
#define MATRIX_TOOLKIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- LU solve and condition estimate (1-based, 30x30) ------------------- */

/* x[1..n] := the solution of A x = b; A is overwritten by its factors
 * (ludecomp, with a pivot vector of its own). n >= 30 prints
 * "nmat (the matrix size)=%d\n" with n and "nmat must be <= 29\n" and is
 * fatal; so is a zero pivot (ludecomp). */
void solve_ludecomp(int n, double A[30][30], double b[30], double x[30]);
/* Factors A in place with row pivoting (the first largest magnitude in the
 * column wins): row p[i] holds row i of the unit lower factor in columns 1
 * to i-1 and of the upper factor in columns i to n; fills p[1..n]. A pivot
 * that is exactly 0 at step k (the last one, k = n, included) prints
 * "Step %2d\n" and "The (%2d,%2d)-element of the matrix is zero.\n" with k
 * and is fatal. */
void ludecomp(int n, double A[30][30], int p[30]);
/* x[1..n] := the solution of A x = b from the factors and p of ludecomp
 * (forward, then back substitution). x may be b. */
void solve(int n, double A[30][30], double b[30], double x[30], int p[30]);
/* As solve_ludecomp, and *cond := mat_cond of the factors, with the 1-norm of
 * A taken before factoring. */
void solve_cond_ludecomp(int n, double A[30][30], double b[30], double x[30],
                         double *cond);
/* Returns the 1-norm of A: the largest sum of |A[r][c]| over a column. */
double mat_norm(int n, double A[30][30]);
/* Returns a one-pass estimate of the 1-norm condition number from the
 * factors and p of ludecomp and anorm, the 1-norm of A before factoring: it
 * solves U^T y = e with the signs of e (+-1) chosen to make y large, then
 * L^T z = y, and returns anorm times the largest |z|; 1 for the identity. */
double mat_cond(int n, double A[30][30], double anorm, int p[30]);

/* ---- Dense matrix routines (0-based, row-major) ------------------------- */

/* Prints name (a C string) and "=[ ... \n", then each row of M with
 * "%2.3f \t" per element and "\n", then "];\n \n". */
void display(int rows, int cols, const double *M, const char *name);
/* Prints each row of M with "%g " per element and "; " after it, and no line
 * end; name is not used. */
void display2(int rows, int cols, const double *M, const char *name);
/* R (3 x 3) := the rotation by angle (radians) about axis 1, 2 or 3, with
 * c = cos(angle), s = sin(angle): axis 1 rows (1 0 0), (0 c -s), (0 s c);
 * axis 2 rows (c 0 -s), (0 1 0), (s 0 c), which turns by -angle; axis 3 rows
 * (c -s 0), (s c 0), (0 0 1). Any other axis prints "\nERROR in rotation:
 * The axis number for rotation are outside bounds \n" and leaves R zero. */
void rotation(int axis, double angle, double *R);
/* B := s A, both rows x cols. */
void multiplySCALAR2MAT(int rows, int cols, const double *A, double s,
                        double *B);
/* c (rows entries) := A b, A rows x cols, b nb entries. When cols != nb it
 * prints "ERROR multiplyMAT2VEC: Columns of A should equal rows of b \n" and
 * goes on, summing over the first min(cols, nb) columns only. */
void multiplyMAT2VEC(int rows, int cols, int nb, const double *A,
                     const double *b, double *c);
/* Returns the Euclidean length of v (n entries). Where the plain sum of
 * squares would overflow or underflow, v is first scaled by a power of two,
 * so the length of very large or very small vectors is not lost. */
double normVEC(int n, const double *v);
/* v := v / normVEC(n, v), in place, with the same scaling; a zero vector is
 * left as it is. */
void normalizeVEC(int n, double *v);
/* D (rowsA x colsB) := A B, A rowsA x colsA, B rowsB x colsB. When colsA !=
 * rowsB it prints "ERROR in multiplyMAT2MAT: Columns of A should equal rows
 * of B \n" and goes on, summing over the first min(colsA, rowsB) terms. */
void multiplyMAT2MAT(int rowsA, int colsA, int rowsB, int colsB,
                     const double *A, const double *B, double *D);
/* B (cols x rows) := the transpose of A (rows x cols); B may be A. */
void transpose(int rows, int cols, const double *A, double *B);
/* Ainv := the inverse of A (n x n, n = rows), one solve_ludecomp per column;
 * A is not changed. rows != cols prints "ERROR in inverse: Matrix is not
 * square and cannot be inverted \n" and is fatal; n >= 30 and a zero pivot
 * are fatal with the LU family's messages. */
void inverse(int rows, int cols, const double *A, double *Ainv);
/* D := A + B, all rows x cols. */
void add(int rows, int cols, const double *A, const double *B, double *D);
/* M (n x n) := the identity. */
void identity(int n, double *M);

#ifdef __cplusplus
}
#endif

#endif /* MATRIX_TOOLKIT_H */
