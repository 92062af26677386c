// The driver's matrix toolkit: LU factors, solutions and condition estimates
// against hand-worked values, exact printed texts, and the fatal inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "matrix_toolkit.h"

namespace {

using Mat30 = double[30][30];

// Fills rows and columns 1..n of a 30x30 array from a 0-based row list;
// everything else holds a NaN, which any read of it carries into a result.
void load(Mat30 &A, std::initializer_list<std::initializer_list<double>> rows) {
    for (auto &r : A)
        for (double &v : r) v = std::nan("");
    int i = 1;
    for (const auto &row : rows) {
        int j = 1;
        for (double v : row) A[i][j++] = v;
        ++i;
    }
}

std::string captured(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file for a dying child's standard output.
std::string child_output_path() {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/toolkit_out_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

void send_stdout_to(const std::string &path) {
    std::fflush(stdout);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, 1);
    close(fd);
}

// The fatal input ends the process with status 1 and exactly this text on
// standard output.
#define EXPECT_FATAL(statement, text)                                        \
    do {                                                                     \
        const std::string out_path = child_output_path();                    \
        std::fflush(stdout);                                                 \
        EXPECT_EXIT(                                                         \
            {                                                                \
                send_stdout_to(out_path);                                    \
                statement;                                                   \
            },                                                                \
            testing::ExitedWithCode(1), "");                                 \
        EXPECT_EQ(read_file(out_path), text);                                \
        std::remove(out_path.c_str());                                       \
    } while (0)

class ToolkitDeathTest : public testing::Test {};

// ---- LU factorisation and solve --------------------------------------------

TEST(ToolkitLu, PivotedFactorsAndSolutionByHand) {
    // Step 1 takes row 2 (|4|); step 2 ties |4| with |4| and keeps position 2.
    Mat30 A;
    load(A, {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}});
    int p[30] = {};
    ludecomp(3, A, p);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 3);
    // Rows stay in place: multipliers left of the diagonal, U from it on.
    const double expect[4][4] = {{}, {0, 0.5, 4, 1}, {0, 4, -6, 0}, {0, -0.5, 1, 1}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(A[r][c], expect[r][c]) << r << "," << c;

    double b[30] = {0, 5, -2, 9};
    double x[30] = {};
    solve(3, A, b, x, p);
    EXPECT_EQ(x[1], 1.0);
    EXPECT_EQ(x[2], 1.0);
    EXPECT_EQ(x[3], 2.0);
    EXPECT_EQ(b[1], 5.0);  // the right-hand side is only read

    // The solution may overwrite the right-hand side.
    solve(3, A, b, b, p);
    EXPECT_EQ(b[1], 1.0);
    EXPECT_EQ(b[2], 1.0);
    EXPECT_EQ(b[3], 2.0);
}

TEST(ToolkitLu, FirstLargestPivotWins) {
    // First column (0, 2, 2): rows 1 and 2 change places, not 1 and 3.
    Mat30 A;
    load(A, {{0, 1, 1}, {2, 1, 0}, {2, 0, 1}});
    double b[30] = {0, 5, 4, 5};
    double x[30] = {};
    int p[30] = {};
    ludecomp(3, A, p);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 3);
    EXPECT_EQ(A[3][2], -1.0);  // multiplier of step 2
    EXPECT_EQ(A[3][3], 2.0);
    solve(3, A, b, x, p);
    EXPECT_EQ(x[1], 1.0);
    EXPECT_EQ(x[2], 2.0);
    EXPECT_EQ(x[3], 3.0);

    // |-3| and |3| tie below position 1: the first one, row 2, wins.
    load(A, {{1, 5, 0}, {-3, 1, 0}, {3, 0, 1}});
    ludecomp(3, A, p);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);

    // The last row takes part in every search: it wins step 1 with |5|, and
    // step 2 of a system whose last row holds the largest candidate.
    load(A, {{1, 0, 0}, {2, 1, 0}, {5, 0, 1}});
    ludecomp(3, A, p);
    EXPECT_EQ(p[1], 3);
    EXPECT_EQ(p[2], 2);
    EXPECT_EQ(p[3], 1);
    load(A, {{4, 0, 0}, {0, 1, 0}, {0, 3, 1}});
    ludecomp(3, A, p);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(p[3], 2);
}

TEST(ToolkitLu, SingleUnknown) {
    Mat30 A;
    load(A, {{4}});
    int p[30] = {0, 7};
    ludecomp(1, A, p);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(A[1][1], 4.0);
    double b[30] = {0, 3};
    double x[30] = {};
    solve_ludecomp(1, A, b, x);
    EXPECT_EQ(x[1], 0.75);
}

TEST(ToolkitLu, SolveOfAGeneralSystemMatchesTheProduct) {
    // x known; b = A x; the solve must give x back to rounding.
    const int n = 29;
    Mat30 A, keep;
    double xs[30] = {}, b[30] = {}, x[30] = {};
    for (int r = 1; r <= n; ++r) {
        xs[r] = std::sin(1.0 + r);
        for (int c = 1; c <= n; ++c)
            A[r][c] = keep[r][c] = std::cos(0.7 * r * c + r) + (r == c ? 3.0 : 0.0);
    }
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) b[r] += keep[r][c] * xs[c];
    solve_ludecomp(n, A, b, x);
    for (int r = 1; r <= n; ++r) EXPECT_NEAR(x[r], xs[r], 1e-12) << r;
}

TEST(ToolkitCondition, HandWorkedEstimate) {
    // anorm = 14 (column 2); the estimate's z = A^-T e has largest entry 2.25.
    Mat30 A;
    load(A, {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}});
    EXPECT_EQ(mat_norm(3, A), 14.0);
    double b[30] = {0, 5, -2, 9};
    double x[30] = {};
    double cond = 0.0;
    solve_cond_ludecomp(3, A, b, x, &cond);
    EXPECT_EQ(cond, 31.5);
    EXPECT_EQ(x[1], 1.0);
    EXPECT_EQ(x[2], 1.0);
    EXPECT_EQ(x[3], 2.0);

    // Here the estimate is the true 1-norm condition number: the inverse is
    // [[12, -5, -6], [8, -6, -4], [-16, 16, 16]] / 16, whose column 1 sums to 2.25.
}

TEST(ToolkitCondition, EstimatesAgainstTheTrueConditionNumber) {
    // The estimate anorm * max|z|, z = A^-T e with |e_k| = 1, never exceeds
    // the 1-norm condition number ||A|| ||A^-1||, worked out by hand here.
    const struct {
        const char *name;
        int n;
        std::initializer_list<std::initializer_list<double>> rows;
        double estimate;
        double condition;
    } cases[] = {
        // z = (-8, -1, -2): the largest entry belongs to the first pivot row.
        {"diagonal", 3, {{0.125, 0, 0}, {0, 1, 0}, {0, 0, 0.5}}, 8.0, 8.0},
        // A^-1 = [[1/3, -1/3], [0, 1]]: column 2 sums to 4/3; ||A|| = 3.
        {"upper", 2, {{3, 1}, {0, 1}}, 4.0, 4.0},
        // A^-1 = [[0, -1, 1], [0, 0, -1], [-1/2, 1/2, -1/2]]: column 3 sums to
        // 5/2, ||A|| = 2; the chosen signs reach only z = (1/2, 1/2, 1/2).
        {"underestimate", 3, {{-1, 0, -2}, {-1, -1, 0}, {0, -1, 0}}, 1.0, 5.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mat30 A;
        load(A, c.rows);
        int p[30] = {};
        p[0] = 1;  // entry 0 is not part of the pivot vector
        const double anorm = mat_norm(c.n, A);
        ludecomp(c.n, A, p);
        const double estimate = mat_cond(c.n, A, anorm, p);
        EXPECT_EQ(estimate, c.estimate);
        EXPECT_LE(estimate, c.condition);
    }
}

TEST(ToolkitCondition, SignRuleAtAnExactZero) {
    // e_k is -1 when the running sum t is 0 or more. At k = 1 t is exactly 0;
    // under round-to-nearest either sign gives the same estimate, but under
    // upward rounding the choice shows in the last bit. For [[3, 1], [0, 1]]:
    // y1 = -1/3 rounded up, t = y1 < 0 so e2 = +1, y2 = 1 - y1 rounded up
    // (above 4/3), and 3 * y2 rounds up to the double after 4. The other sign
    // would give y2 below 4/3 and exactly 4.
    Mat30 A;
    load(A, {{3, 1}, {0, 1}});
    int p[30] = {};
    ludecomp(2, A, p);
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    volatile double one = 1.0, tiny = 1e-300;
    if (!(one + tiny > one)) {  // the rounding mode is not honoured (valgrind)
        std::fesetround(FE_TONEAREST);
        GTEST_SKIP() << "upward rounding is not carried out here";
    }
    const double upward = mat_cond(2, A, 3.0, p);
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(upward, std::nextafter(4.0, 5.0));
    EXPECT_EQ(mat_cond(2, A, 3.0, p), 4.0);
}

TEST(ToolkitCondition, IdentityAndNorm) {
    Mat30 A;
    load(A, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    double b[30] = {0, 1.5, -2.0, 0.25, 7.0};
    double x[30] = {};
    double cond = 0.0;
    solve_cond_ludecomp(4, A, b, x, &cond);
    EXPECT_EQ(cond, 1.0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(x[i], b[i]);

    load(A, {{1, -2}, {3, 4}});
    EXPECT_EQ(mat_norm(2, A), 6.0);
    load(A, {{-5, 1}, {0, 2}});
    EXPECT_EQ(mat_norm(2, A), 5.0);
}

TEST_F(ToolkitDeathTest, SizeLimit) {
    Mat30 A = {};
    double b[30] = {}, x[30] = {}, cond = 0.0;
    int p[30] = {};
    EXPECT_FATAL(solve_ludecomp(30, A, b, x),
                 "nmat (the matrix size)=30\nnmat must be <= 29\n");
    EXPECT_FATAL(solve_cond_ludecomp(31, A, b, x, &cond),
                 "nmat (the matrix size)=31\nnmat must be <= 29\n");

    // The parts of the solve are public too: each refuses a size its arrays
    // cannot hold before reading or writing an element.
    const struct {
        const char *name;
        std::function<void(int)> call;
    } parts[] = {
        {"ludecomp", [&](int n) { ludecomp(n, A, p); }},
        {"solve", [&](int n) { solve(n, A, b, x, p); }},
        {"mat_norm", [&](int n) { (void)mat_norm(n, A); }},
        {"mat_cond", [&](int n) { (void)mat_cond(n, A, 1.0, p); }},
    };
    for (const auto &part : parts)
        for (int n : {30, 31, 1000}) {
            SCOPED_TRACE(std::string(part.name) + " n=" + std::to_string(n));
            EXPECT_FATAL(part.call(n), "nmat (the matrix size)=" + std::to_string(n) +
                                           "\nnmat must be <= 29\n");
        }
}

TEST(ToolkitLu, EmptySystems) {
    // n = 0 and negative n: nothing is read or written and nothing printed.
    for (int n : {0, -1, -30}) {
        SCOPED_TRACE(n);
        Mat30 A;
        load(A, {});
        int p[30];
        double b[30], x[30];
        for (int i = 0; i < 30; ++i) {
            p[i] = -7;
            b[i] = x[i] = 1.0e300;
        }
        double cond = -1.0;
        const std::string out = captured([&] {
            ludecomp(n, A, p);
            solve(n, A, b, x, p);
            solve_ludecomp(n, A, b, x);
            solve_cond_ludecomp(n, A, b, x, &cond);
            EXPECT_EQ(mat_norm(n, A), 0.0);
            EXPECT_EQ(mat_cond(n, A, 2.0, p), 0.0);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(cond, 0.0);
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(p[i], -7);
            EXPECT_EQ(x[i], 1.0e300);
            for (int j = 0; j < 30; ++j) EXPECT_TRUE(std::isnan(A[i][j]));
        }
    }
}

TEST_F(ToolkitDeathTest, ZeroPivots) {
    // Step 2 finds only zeros below and on the diagonal.
    Mat30 A;
    load(A, {{2, 4, 1}, {1, 2, 3}, {4, 8, 5}});
    int p[30] = {};
    EXPECT_FATAL(ludecomp(3, A, p),
                 "Step  2\nThe ( 2, 2)-element of the matrix is zero.\n");

    // A zero in the last position is stopped before any division by it.
    Mat30 B;
    load(B, {{1, 2}, {2, 4}});
    double b[30] = {0, 1, 1}, x[30] = {}, cond = 0.0;
    EXPECT_FATAL(solve_ludecomp(2, B, b, x),
                 "Step  2\nThe ( 2, 2)-element of the matrix is zero.\n");
    EXPECT_FATAL(solve_cond_ludecomp(2, B, b, x, &cond),
                 "Step  2\nThe ( 2, 2)-element of the matrix is zero.\n");
    Mat30 C;
    load(C, {{0}});
    EXPECT_FATAL(solve_ludecomp(1, C, b, x),
                 "Step  1\nThe ( 1, 1)-element of the matrix is zero.\n");

    // Two-digit step numbers fill the field.
    Mat30 D = {};
    for (int i = 1; i <= 12; ++i) D[i][i] = 1.0;
    D[12][12] = 0.0;
    EXPECT_FATAL(ludecomp(12, D, p),
                 "Step 12\nThe (12,12)-element of the matrix is zero.\n");
}

// ---- Printing -----------------------------------------------------------------

TEST(ToolkitDisplay, ExactText) {
    const double M[4] = {1.0, -2.5, 3.14159, 10.0};
    EXPECT_EQ(captured([&] { display(2, 2, M, "Mat"); }),
              "Mat=[ ... \n1.000 \t-2.500 \t\n3.142 \t10.000 \t\n];\n \n");
    EXPECT_EQ(captured([&] { display(0, 0, M, ""); }), "=[ ... \n];\n \n");
}

TEST(ToolkitDisplay, OneLineText) {
    const double M[6] = {1.0, 0.5, -3.0, 1e-7, 123456789.0, 0.0};
    EXPECT_EQ(captured([&] { display2(2, 2, M, "ignored"); }), "1 0.5 ; -3 1e-07 ; ");
    EXPECT_EQ(captured([&] { display2(3, 2, M, nullptr); }),
              "1 0.5 ; -3 1e-07 ; 1.23457e+08 0 ; ");
}

// ---- Rotations ----------------------------------------------------------------

TEST(ToolkitRotation, AxisTables) {
    const double angle = 0.3;
    const double c = std::cos(angle), s = std::sin(angle);
    const double expect[3][9] = {{1, 0, 0, 0, c, -s, 0, s, c},
                                 {c, 0, -s, 0, 1, 0, s, 0, c},
                                 {c, -s, 0, s, c, 0, 0, 0, 1}};
    for (int axis = 1; axis <= 3; ++axis) {
        double R[10];
        R[9] = 7.0;  // a guard after the matrix
        rotation(axis, angle, R);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], expect[axis - 1][i]) << axis << " " << i;
        EXPECT_EQ(R[9], 7.0);
        // Each table is a rotation: R R^T = E.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double d = 0.0;
                for (int k = 0; k < 3; ++k) d += R[3 * i + k] * R[3 * j + k];
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-15);
            }
    }
    double R[9];
    rotation(2, M_PI / 2.0, R);
    const double quarter[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], quarter[i], 1e-16);
}

TEST(ToolkitRotation, BadAxisLeavesZeros) {
    for (int axis : {0, 4, -1}) {
        double R[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(captured([&] { rotation(axis, 1.0, R); }),
                  "\nERROR in rotation: The axis number for rotation are outside bounds \n");
        for (double v : R) EXPECT_EQ(v, 0.0);
    }
}

// ---- Products, norms, sums ----------------------------------------------------

TEST(ToolkitProducts, ScalarTimesMatrixInPlace) {
    double A[6] = {1, 2, 3, 4, 5, 6};
    double B[6] = {};
    multiplySCALAR2MAT(2, 3, A, -0.5, B);
    const double expect[6] = {-0.5, -1, -1.5, -2, -2.5, -3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(B[i], expect[i]);
    multiplySCALAR2MAT(2, 3, A, -0.5, A);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(A[i], expect[i]);
}

TEST(ToolkitProducts, MatrixTimesVector) {
    const double A[6] = {1, 2, 3, 4, 5, 6};
    const double b[3] = {1, 0, -1};
    double c[3] = {0, 0, 9};  // two entries and a guard
    EXPECT_EQ(captured([&] { multiplyMAT2VEC(2, 3, 3, A, b, c); }), "");
    EXPECT_EQ(c[0], -2.0);
    EXPECT_EQ(c[1], -2.0);
    EXPECT_EQ(c[2], 9.0);

    // The result may overwrite the vector.
    const double S[4] = {0, 1, 1, 0};
    double v[2] = {3, 4};
    multiplyMAT2VEC(2, 2, 2, S, v, v);
    EXPECT_EQ(v[0], 4.0);
    EXPECT_EQ(v[1], 3.0);
}

TEST(ToolkitProducts, MatrixTimesVectorShapeMismatch) {
    const std::string message = "ERROR multiplyMAT2VEC: Columns of A should equal rows of b \n";
    // Two columns, three entries: the first two entries are used.
    const double A2[4] = {1, 2, 3, 4};
    const double b3[3] = {1, 1, 100};
    double c[2] = {};
    EXPECT_EQ(captured([&] { multiplyMAT2VEC(2, 2, 3, A2, b3, c); }), message);
    EXPECT_EQ(c[0], 3.0);
    EXPECT_EQ(c[1], 7.0);

    // Three columns, two entries: only the entries that exist are used
    // (a heap vector of exactly two, so reading past it would be caught).
    const double A3[6] = {1, 2, 3, 4, 5, 6};
    std::vector<double> b2 = {1, 1};
    EXPECT_EQ(captured([&] { multiplyMAT2VEC(2, 3, 2, A3, b2.data(), c); }), message);
    EXPECT_EQ(c[0], 3.0);
    EXPECT_EQ(c[1], 9.0);
}

TEST(ToolkitProducts, MatrixTimesMatrix) {
    const double A[6] = {1, 2, 3, 4, 5, 6};     // 2x3
    const double B[6] = {1, 0, 0, 1, 1, -1};    // 3x2
    double D[6] = {0, 0, 0, 0, 7, 7};           // 2x2 and two guards
    EXPECT_EQ(captured([&] { multiplyMAT2MAT(2, 3, 3, 2, A, B, D); }), "");
    const double expect[6] = {4, -1, 10, -1, 7, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(D[i], expect[i]);

    // Square product into one of its factors.
    double S[4] = {1, 2, 3, 4};
    const double T[4] = {0, 1, 1, 0};
    multiplyMAT2MAT(2, 2, 2, 2, S, T, S);
    EXPECT_EQ(S[0], 2.0);
    EXPECT_EQ(S[1], 1.0);
    EXPECT_EQ(S[2], 4.0);
    EXPECT_EQ(S[3], 3.0);
}

TEST(ToolkitProducts, MatrixTimesMatrixShapeMismatch) {
    const std::string message = "ERROR in multiplyMAT2MAT: Columns of A should equal rows of B \n";
    // Three columns of A, two rows of B: the sum runs over the two rows.
    const double A[6] = {1, 2, 3, 4, 5, 6};
    std::vector<double> B = {1, 0, 0, 1};  // exactly 2x2
    double D[4] = {};
    EXPECT_EQ(captured([&] { multiplyMAT2MAT(2, 3, 2, 2, A, B.data(), D); }), message);
    const double expect[4] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(D[i], expect[i]);

    // Two columns of A, three rows of B: the third row of B is not used.
    const double A2[4] = {1, 2, 3, 4};
    const double B3[6] = {1, 1, 1, 1, 100, 100};
    EXPECT_EQ(captured([&] { multiplyMAT2MAT(2, 2, 3, 2, A2, B3, D); }), message);
    const double expect2[4] = {3, 3, 7, 7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(D[i], expect2[i]);
}

// The plain formula, for comparison where its sum of squares is ordinary.
double plain_norm(int n, const double *v) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + v[i] * v[i];
    return std::sqrt(sum);
}

TEST(ToolkitVectors, OrdinaryMagnitudesKeepThePlainResult) {
    const double bases[][3] = {{3, 4, 0}, {1, 1, 1}, {0.1, -0.7, 2.5}, {-1e-3, 7.0, 1.0 / 3.0}};
    for (const auto &base : bases)
        for (double m : {1e-150, 1e-100, 1e-20, 0.37, 1.0, 3.0e5, 1e100, 1e150}) {
            SCOPED_TRACE(m);
            double v[3], w[3];
            for (int i = 0; i < 3; ++i) v[i] = w[i] = base[i] * m;
            const double length = plain_norm(3, v);
            EXPECT_EQ(normVEC(3, v), length);
            normalizeVEC(3, w);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], v[i] / length) << i;
        }

    // A sum of squares just above the smallest normal double, whose second
    // square lies among the subnormals and keeps fewer bits there: the sum is
    // ordinary, so the plain formula's rounding stands (scaling both entries
    // first would give one unit less in the last place).
    const double edge[2] = {0x1.a29e835c0e448p-511, 0x1.8e61bd8674b63p-527};
    ASSERT_GE(edge[0] * edge[0] + edge[1] * edge[1], DBL_MIN);
    EXPECT_EQ(normVEC(2, edge), plain_norm(2, edge));
    EXPECT_EQ(normVEC(2, edge), 0x1.a29e835ccbd44p-511);
    double w[2] = {edge[0], edge[1]};
    normalizeVEC(2, w);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(w[i], edge[i] / plain_norm(2, edge)) << i;
}

TEST(ToolkitVectors, PowerOfTwoMagnitudesOverTheWholeRange) {
    // v * 2^k has the length |v| * 2^k and the direction of v, for every k at
    // which the entries and the length are representable doubles; both are
    // exact for these bases, down to the smallest subnormal and up to the
    // largest exponent.
    const struct {
        double v[3];
        int n;
        double length;
        int kmin, kmax;  // the range of k
    } cases[] = {
        {{3, 4, 0}, 2, 5, -1074, 1020},
        {{-3, 4, 0}, 2, 5, -1074, 1020},
        {{1, -2, 2}, 3, 3, -1074, 1022},
        {{0, 0, -1}, 3, 1, -1074, 1023},
    };
    for (const auto &c : cases) {
        double unit[3];
        for (int i = 0; i < c.n; ++i) unit[i] = c.v[i] / c.length;
        int wrong = 0;
        for (int k = c.kmin; k <= c.kmax; ++k) {
            double v[3];
            for (int i = 0; i < c.n; ++i) v[i] = std::ldexp(c.v[i], k);
            if (normVEC(c.n, v) != std::ldexp(c.length, k)) {
                ADD_FAILURE() << "normVEC, k = " << k << ": " << normVEC(c.n, v);
                ++wrong;
            }
            normalizeVEC(c.n, v);
            for (int i = 0; i < c.n; ++i)
                if (v[i] != unit[i]) {
                    ADD_FAILURE() << "normalizeVEC, k = " << k << ", entry " << i << ": " << v[i];
                    ++wrong;
                }
            if (wrong > 5) break;
        }
    }
}

TEST(ToolkitVectors, HugeAndTinyMagnitudes) {
    // (m, m): length m * sqrt(2), direction (1, 1) / sqrt(2), where the plain
    // sum of squares overflows (m above 9.5e153) or falls into the subnormals (m below 1.05e-154).
    for (double m : {1e-320, 1e-310, 1e-300, 1e-200, 1e-160, 1e-155, 1e155, 1e160, 1e200,
                     1e300, 1e308, -1e200}) {
        SCOPED_TRACE(m);
        double v[3] = {m, m, DBL_MAX};  // and a guard, neither read nor written
        const double expect = std::fabs(m) * M_SQRT2;
        const double tol = 4 * DBL_EPSILON * expect + DBL_TRUE_MIN;
        EXPECT_NEAR(normVEC(2, v), expect, tol);
        normalizeVEC(2, v);
        EXPECT_DOUBLE_EQ(v[0], std::copysign(M_SQRT1_2, m));
        EXPECT_DOUBLE_EQ(v[1], std::copysign(M_SQRT1_2, m));
        EXPECT_EQ(v[2], DBL_MAX);
    }

    // Entries far apart: the small one counts for nothing.
    double far[2] = {1e200, -1e-200};
    EXPECT_EQ(normVEC(2, far), 1e200);
    normalizeVEC(2, far);
    EXPECT_EQ(far[0], 1.0);
    EXPECT_EQ(far[1], -0.0);

    // A length past the largest double is infinite, but the direction is not.
    double big[2] = {1.7e308, 1.7e308};
    EXPECT_EQ(normVEC(2, big), HUGE_VAL);
    normalizeVEC(2, big);
    EXPECT_DOUBLE_EQ(big[0], M_SQRT1_2);
    EXPECT_DOUBLE_EQ(big[1], M_SQRT1_2);

    // Infinite and NaN entries keep the plain result.
    const double inf[2] = {HUGE_VAL, 1.0};
    EXPECT_EQ(normVEC(2, inf), HUGE_VAL);
    const double nan[2] = {1.0, std::nan("")};
    EXPECT_TRUE(std::isnan(normVEC(2, nan)));
}

TEST(ToolkitVectors, NormAndNormalize) {
    double v[2] = {3, 4};
    EXPECT_EQ(normVEC(2, v), 5.0);
    normalizeVEC(2, v);
    EXPECT_EQ(v[0], 0.6);
    EXPECT_EQ(v[1], 0.8);
    double z[3] = {0, 0, 0};
    normalizeVEC(3, z);
    for (double e : z) EXPECT_EQ(e, 0.0);
    EXPECT_EQ(normVEC(0, z), 0.0);
}

TEST(ToolkitMatrices, TransposeInPlace) {
    double A[6] = {1, 2, 3, 4, 5, 6};
    transpose(2, 3, A, A);
    const double expect[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(A[i], expect[i]);
}

TEST(ToolkitMatrices, AddAndIdentity) {
    double A[4] = {1, 2, 3, 4};
    const double B[4] = {0.5, -2, 0, 1};
    add(2, 2, A, B, A);
    const double expect[4] = {1.5, 0, 3, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(A[i], expect[i]);
    double M[10] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5};  // 3x3 and a guard
    identity(3, M);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(M[i], i % 4 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(M[9], 5.0);
}

TEST(ToolkitMatrices, EmptyShapesWriteNothing) {
    // A matrix with no rows or no columns (a negative extent counts as none)
    // has no element to read or write.
    const int shapes[][2] = {{0, 3}, {3, 0}, {-2, 3}, {3, -2}, {0, 0}, {-1, -1}};
    const double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const auto &shape : shapes) {
        const int rows = shape[0], cols = shape[1];
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        double out[9];
        auto untouched = [&] {
            for (double v : out)
                if (v != -7.0) return false;
            return true;
        };
        std::fill(out, out + 9, -7.0);
        multiplySCALAR2MAT(rows, cols, A, 2.0, out);
        EXPECT_TRUE(untouched()) << "multiplySCALAR2MAT";
        add(rows, cols, A, A, out);
        EXPECT_TRUE(untouched()) << "add";
        transpose(rows, cols, A, out);
        EXPECT_TRUE(untouched()) << "transpose";
        identity(std::min(rows, cols), out);
        EXPECT_TRUE(untouched()) << "identity";
    }
}

TEST(ToolkitProducts, EmptyInnerDimensionGivesZeros) {
    // A sum over no terms is 0: a 2x0 times a 0x2 matrix is the 2x2 zero
    // matrix, a 2x0 matrix times an empty vector the zero vector.
    const double A[4] = {1, 2, 3, 4};
    double D[5] = {9, 9, 9, 9, 9};
    multiplyMAT2MAT(2, 0, 0, 2, A, A, D);
    const double expect[5] = {0, 0, 0, 0, 9};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(D[i], expect[i]) << i;
    double c[3] = {9, 9, 9};
    multiplyMAT2VEC(2, 0, 0, A, A, c);
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[2], 9.0);
}

TEST(ToolkitSums, EachSumRunsInItsFixedOrder) {
    // Each case is built so that the sum in its fixed order and the same
    // sum in the opposite order round to different doubles. With
    // b = 2^53: 1 + b rounds to b (the tie goes to the even b), while
    // 1 - b = -(b - 1) is exact; 1 + 2^-53 rounds to 1.
    const double b = 9007199254740992.0;  // 2^53
    const double h = std::ldexp(1.0, -53);
    const struct {
        const char *name;
        std::function<double()> value;
        double fixed;  // the value in the fixed order (the other order's in the comment)
    } cases[] = {
        // j from 0: (1 + b) - b = 0 (backwards: (-b + b) + 1 = 1).
        {"multiplyMAT2VEC",
         [&] {
             const double A[3] = {1, b, -b}, v[3] = {1, 1, 1};
             double c[1];
             multiplyMAT2VEC(1, 3, 3, A, v, c);
             return c[0];
         },
         0.0},
        {"multiplyMAT2MAT",
         [&] {
             const double A[3] = {1, b, -b}, B[3] = {1, 1, 1};
             double D[1];
             multiplyMAT2MAT(1, 3, 3, 1, A, B, D);
             return D[0];
         },
         0.0},
        // Squares from i = 0: 1 and eight times 2^-54, each lost against 1,
        // give 1 (backwards: the small ones first make 1 + 2^-51, root 1 + 2^-52).
        {"normVEC",
         [&] {
             double v[9];
             v[0] = 1.0;
             for (int i = 1; i < 9; ++i) v[i] = std::ldexp(1.0, -27);
             return normVEC(9, v);
         },
         1.0},
        // The same at 2^600, whose squares overflow: the scaled squares are
        // summed in the same order.
        {"normVEC, scaled",
         [&] {
             double v[9];
             v[0] = std::ldexp(1.0, 600);
             for (int i = 1; i < 9; ++i) v[i] = std::ldexp(1.0, 573);
             return normVEC(9, v);
         },
         std::ldexp(1.0, 600)},
        // Rows from 1: |1| + 2^-53 + 2^-53 = 1 (backwards 1 + 2^-52).
        {"mat_norm",
         [&] {
             Mat30 A;
             load(A, {{1}, {h}, {h}});
             for (int r = 1; r <= 3; ++r) A[r][2] = A[r][3] = 0.0;
             return mat_norm(3, A);
         },
         1.0},
        // Forward substitution, j from 1: L = [[1,0,0],[0,1,0],[1,-1,1]] and
        // U = E, b = (2^53, 2^53, 1): y3 = (1 - 2^53) + 2^53 = 1
        // (backwards: (1 + 2^53) - 2^53 = 0).
        {"solve, forward",
         [&] {
             Mat30 A;
             load(A, {{1, 0, 0}, {0, 1, 0}, {1, -1, 1}});
             int p[30];
             double rhs[30] = {0, b, b, 1}, x[30];
             ludecomp(3, A, p);
             solve(3, A, rhs, x, p);
             return x[3];
         },
         1.0},
        // Back substitution, j from n down: U = [[1,-1,1],[0,1,0],[0,0,1]],
        // b = (1, 2^53, 2^53): x1 = (1 - 2^53) + 2^53 = 1 (upwards 0).
        {"solve, backward",
         [&] {
             Mat30 A;
             load(A, {{1, -1, 1}, {0, 1, 0}, {0, 0, 1}});
             int p[30];
             double rhs[30] = {0, 1, b, b}, x[30];
             ludecomp(3, A, p);
             solve(3, A, rhs, x, p);
             return x[1];
         },
         1.0},
        // The estimate's t, j from 1: U = E but for column 4 (-1, -2^53,
        // 2^53, 1), y1..y3 = -1: t4 = (1 + 2^53) - 2^53 = 0, y4 = -1, and
        // the estimate is ||A|| = 2^54 (backwards t4 = 1, y4 = -2, 2^55).
        {"mat_cond, U^T",
         [&] {
             Mat30 A;
             load(A, {{1, 0, 0, -1}, {0, 1, 0, -b}, {0, 0, 1, b}, {0, 0, 0, 1}});
             int p[30];
             const double anorm = mat_norm(4, A);
             ludecomp(4, A, p);
             return mat_cond(4, A, anorm, p);
         },
         2.0 * b},
        // The estimate's z, j from n down: L has 1/2 and -1/2 below its
        // first pivot, y = (2^53, 2, 2), so z1 = (2^53 + 1) - 1 = 2^53 - 1 and
        // the estimate is ||A|| (2^53 - 1) = 2^52 - 1/2 (upwards 2^52).
        {"mat_cond, L^T",
         [&] {
             Mat30 A;
             load(A, {{-h, 0, 0}, {-h / 2, -0.5, 0}, {h / 2, 0, -0.5}});
             int p[30];
             const double anorm = mat_norm(3, A);
             ludecomp(3, A, p);
             return mat_cond(3, A, anorm, p);
         },
         b / 2.0 - 0.5},
    };
    for (const auto &c : cases) EXPECT_EQ(c.value(), c.fixed) << c.name;
}

TEST(ToolkitMatrices, Inverse) {
    double A[4] = {2, 0, 0, 4};
    double Ainv[4] = {};
    inverse(2, 2, A, Ainv);
    EXPECT_EQ(Ainv[0], 0.5);
    EXPECT_EQ(Ainv[1], 0.0);
    EXPECT_EQ(Ainv[2], 0.0);
    EXPECT_EQ(Ainv[3], 0.25);
    EXPECT_EQ(A[0], 2.0);  // A itself is not changed

    // A non-symmetric case, where a transposed result would show: the
    // inverse of [[1, 2], [0, 1]] is [[1, -2], [0, 1]].
    double U[4] = {1, 2, 0, 1};
    inverse(2, 2, U, U);
    EXPECT_EQ(U[0], 1.0);
    EXPECT_EQ(U[1], -2.0);
    EXPECT_EQ(U[2], 0.0);
    EXPECT_EQ(U[3], 1.0);

    // A general 5x5 with pivoting, and one of the largest size, 29x29:
    // A * Ainv = E.
    for (int n : {5, 29}) {
        std::vector<double> G(n * n), Gi(n * n);
        for (int i = 0; i < n * n; ++i)
            G[i] = std::sin(1.3 * i * i + 0.2) + (n > 5 && i % (n + 1) == 0 ? 4.0 : 0.0);
        inverse(n, n, G.data(), Gi.data());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double d = 0.0;
                for (int k = 0; k < n; ++k) d += G[i * n + k] * Gi[k * n + j];
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12) << n << ": " << i << "," << j;
            }
    }
}

TEST_F(ToolkitDeathTest, InverseFatalInputs) {
    double A[6] = {1, 2, 3, 4, 5, 6};
    double out[6] = {};
    EXPECT_FATAL(inverse(2, 3, A, out),
                 "ERROR in inverse: Matrix is not square and cannot be inverted \n");
    // The size is tested before anything is copied: a 1-entry array just
    // before an inaccessible page, where any read past the entry would end
    // the process with a fault instead.
    const long page = sysconf(_SC_PAGESIZE);
    char *pages = static_cast<char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    double *one = reinterpret_cast<double *>(pages + page) - 1;
    *one = 1.0;
    EXPECT_FATAL(inverse(30, 30, one, one),
                 "nmat (the matrix size)=30\nnmat must be <= 29\n");
    munmap(pages, 2 * page);
    double S[4] = {1, 2, 2, 4};
    EXPECT_FATAL(inverse(2, 2, S, out),
                 "Step  2\nThe ( 2, 2)-element of the matrix is zero.\n");
}

}  // namespace
