/* A plain C99 user of the shipped model: initialise, query the tree, change
 * and read back parameters, set a state, read the error record, and convert
 * orientations through a plain array of 9 direction cosines. Exit status 0
 * only when every check holds. */
#include <stdio.h>
#include <string.h>

#include "mbmodel.h"

/* Runs four groups of checks against the model's single global state and counts the failures in
   one shared counter, which main turns into the exit status. The order of the groups matters. The
   initialisation checks expect a model on which mbinit has not yet run, and the parameter checks
   come last because they overwrite masses, joint points and gravity. Error checks also depend on
   order, since reading the error record through the helper clears it for the next check. */
static int failures = 0;

/* A failed check is counted and the run goes on, so code that needs the condition must test it
   again itself. The do/while wrapper makes the macro one statement, usable as an unbraced loop
   body. */
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,       \
                    __LINE__, #cond);                                    \
            ++failures;                                                  \
        }                                                                \
    } while (0)

/* Clears the record after reading it, so expect_error(0, 0) means no error has been recorded since
   the previous clear. Starting from -1 exposes a call that writes nothing. */
static void expect_error(int routine, int error) {
    int r = -1, e = -1;
    mberror(&r, &e);
    CHECK(e == error);
    CHECK(r == routine);
    mbclearerr();
}

/* The stored report as mbprinterr writes it. */
static void expect_printed(const char *text) {
    char buf[256];
    size_t n;
    FILE *f = tmpfile();
    CHECK(f != NULL);
    if (f == NULL) return;
    mbprinterr(f);
    /* A stream must be repositioned between writing and reading; the read then stops one byte
       short of the buffer to leave room for the terminator. */
    rewind(f);
    n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    fclose(f);
    CHECK(strcmp(buf, text) == 0);
}

static void check_queries(void) {
    static const int info_want[12] = {1, 21, 26, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    static const int jnt0_want[11] = {6, 0, -1, 0, 6, 0, 0, 0, 26, -1, -1};
    static const int jnt20_want[11] = {1, 0, 19, 20, 1, 0, 0, 25, -104, -1, -1};
    int info[12], jinfo[11], tran[6], stamp = 0, i;

    mbgentime(&stamp);
    CHECK(stamp == 152551);
    mbinfo(info);
    for (i = 0; i < 12; ++i) CHECK(info[i] == info_want[i]);
    mbjnt(0, jinfo, tran);
    for (i = 0; i < 11; ++i) CHECK(jinfo[i] == jnt0_want[i]);
    for (i = 0; i < 6; ++i) CHECK(tran[i] == (i < 3 ? 1 : 0));
    mbjnt(20, jinfo, tran);
    for (i = 0; i < 11; ++i) CHECK(jinfo[i] == jnt20_want[i]);
    for (i = 0; i < 6; ++i) CHECK(tran[i] == (i == 0 ? 0 : -1));
    /* Joints run from 0 to 20, so 21 is the first number out of range. */
    mbjnt(21, jinfo, tran);
    expect_error(48, 16);
}

static void check_init(void) {
    double m, sum = 0.0, q[27] = {0.0}, u[26] = {0.0};
    int b;
    q[26] = 1.0;
    mbstate(0.0, q, u); /* refused: the model is not initialised */
    expect_error(8, 22);
    mbinit();
    expect_error(0, 0);
    CHECK(mbginput.callstate == 1);
    /* The record read from C sits where the model wrote it. */
    for (b = 0; b < 21; ++b) {
        mbgetmass(b, &m);
        sum += m;
    }
    /* Exact equality is sensitive to the order of the additions, because rounding depends on it;
       the loop adds from body 0 upwards. */
    CHECK(mbginput.totmass == sum);
    CHECK(mbginput.totmass > 2.925 && mbginput.totmass < 2.926);
    mbstate(0.0, q, u);
    expect_error(0, 0);
    CHECK(mbginput.callstate == 2);
}

static void check_parameters(void) {
    double q[27] = {0.0}, u[26] = {0.0};
    double v[3], w[3], m = 0.0, iner[3][3], back[3][3], axis[3], g[3];
    double gnew[3] = {0.0, 0.0, -9.81};
    int i, k, flag = -1;

    /* The driver's head-height adjustment: lower joint 19's joint point. */
    mbgetbtj(19, v);
    CHECK(v[2] == 0.016567586);
    v[2] -= 0.02525;
    mbbtj(19, v);
    CHECK(mbginput.callstate == 0);
    mbgetbtj(19, w);
    for (i = 0; i < 3; ++i) CHECK(w[i] == v[i]);
    /* Joint 20's own point still has the old height 0.016567586, so lowering joint 19 to about
       -0.00868 did not touch it. */
    mbgetitj(20, w);
    CHECK(w[0] == 0.00071281068 && w[1] == -0.0014242818 && w[2] == 0.016567586);

    mbmass(3, 0.2);
    mbgetmass(3, &m);
    CHECK(m == 0.2);
    /* A refused query leaves the output as it was, hence 0.2 again below. */
    mbgetmass(-1, &m);
    expect_error(40, 15);
    CHECK(m == 0.2);

    /* Only the upper triangle carries real values. The model mirrors it: entry [2][0] goes in as
       -1 and comes back as 3. */
    for (i = 0; i < 3; ++i)
        for (k = 0; k < 3; ++k) iner[i][k] = i <= k ? 1.0 + i + k : -1.0;
    mbiner(4, iner);
    mbgetiner(4, back);
    for (i = 0; i < 3; ++i)
        for (k = 0; k < 3; ++k) CHECK(back[i][k] == 1.0 + i + k);

    mbgrav(gnew);
    mbgetgrav(g);
    CHECK(g[0] == 0.0 && g[1] == 0.0 && g[2] == -9.81);

    mbgetpin(5, 0, axis);
    CHECK(axis[0] == 0.0 && axis[1] == 0.0 && axis[2] == -1.0);
    mbpin(5, 0, axis);
    /* Must precede expect_error, which would clear the report. */
    expect_printed("\nmbpin:\ntried to set non-variable (i.e., non-?) parameter\n");
    expect_error(6, 19);
    /* A pin has one axis, so index 1 is refused as out of range with 18, not as non-variable with
       19. */
    mbpin(5, 1, axis);
    expect_error(6, 18);

    mbgetpres(0, 6, &flag);
    CHECK(flag == 0);
    mbpres(0, 6, 1);
    expect_error(37, 19);

    mbstab(0.5, 0.25);
    mbgetstab(&v[0], &v[1]);
    CHECK(v[0] == 0.5 && v[1] == 0.25);

    CHECK(mbginput.callstate == 0);
    q[26] = 1.0;
    mbstate(0.0, q, u); /* refused until mbinit has run again */
    expect_error(8, 22);
    mbinit();
    expect_error(0, 0);
    CHECK(mbginput.callstate == 1);
    mbstate(0.1, q, u);
    expect_error(0, 0);
    CHECK(mbginput.callstate == 2);
    expect_printed("");
}

/* The orientation conversions take the matrix as 9 doubles, row-major. */
static void check_orientation(void) {
    double dc[9], a1 = -1.0, a2 = -1.0, a3 = -1.0, e1, e2, e3, e4;
    int i;

    /* The length of 2 is deliberate: without normalising, the first diagonal entry would be 1 -
       2*4 = -7 instead of -1. Converting back gives the unit value 1. */
    mbquat2dc(0.0, 0.0, 2.0, 0.0, dc); /* half turn about axis 3 */
    for (i = 0; i < 9; ++i) CHECK(dc[i] == (i == 0 || i == 4 ? -1.0 : i == 8 ? 1.0 : 0.0));
    mbdc2quat(dc, &e1, &e2, &e3, &e4);
    CHECK(e1 == 0.0 && e2 == 0.0 && e3 == 1.0 && e4 == 0.0);

    mbang2dc(0.0, 0.5, 0.0, dc); /* about axis 2: d02 = sin 0.5 = -d20 */
    CHECK(dc[2] > 0.479 && dc[2] < 0.48 && dc[6] == -dc[2] && dc[1] == 0.0);
    mbdc2ang(dc, &a1, &a2, &a3);
    CHECK(a1 == 0.0 && a2 > 0.5 - 1e-15 && a2 < 0.5 + 1e-15 && a3 == 0.0);
    expect_error(0, 0);
}

int main(void) {
    check_queries();
    check_orientation();
    check_init();
    check_parameters();
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
