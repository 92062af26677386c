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

void solve_ludecomp(int n, double A[30][30], double b[30], double x[30]);
void ludecomp(int n, double A[30][30], int p[30]);
void solve(int n, double A[30][30], double b[30], double x[30], int p[30]);
void solve_cond_ludecomp(int n, double A[30][30], double b[30], double x[30],
                         double *cond);
double mat_norm(int n, double A[30][30]);
double mat_cond(int n, double A[30][30], double anorm, int p[30]);

/* ---- Dense matrix routines (0-based, row-major) ------------------------- */

void display(int rows, int cols, const double *M, const char *name);
void display2(int rows, int cols, const double *M, const char *name);
void rotation(int axis, double angle, double *R);
void multiplySCALAR2MAT(int rows, int cols, const double *A, double s,
                        double *B);
void multiplyMAT2VEC(int rows, int cols, int nb, const double *A,
                     const double *b, double *c);
double normVEC(int n, const double *v);
void normalizeVEC(int n, double *v);
void multiplyMAT2MAT(int rowsA, int colsA, int rowsB, int colsB,
                     const double *A, const double *B, double *D);
void transpose(int rows, int cols, const double *A, double *B);
void inverse(int rows, int cols, const double *A, double *Ainv);
void add(int rows, int cols, const double *A, const double *B, double *D);
void identity(int n, double *M);

#ifdef __cplusplus
}
#endif

#endif /* MATRIX_TOOLKIT_H */
