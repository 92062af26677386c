// Parameter setters and getters: what each writes under the "?" statuses,
// what it refuses and with which error, and its effect on the calling order
// and the done flags. Every case compares the whole parameter record with
// the one expected, so a stray write anywhere is caught.
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model/edge_array.h"
#include "model/fixture.h"

namespace {

using testing_support::stored_error;
using testing_support::stored_routine;

using Edit = std::function<void(mbginput_t &)>;

// One setter call and what it must do. prepare edits the live record before the call; expect edits
// a copy taken just after that, so it lists only the differences the call makes, and the rest is
// held to its old value.
struct SetterCase {
    std::string what;
    Edit prepare;  // record changes before the call (e.g. forced statuses)
    std::function<void()> call;
    int routine, error;  // stored error; routine ignored when error is 0
    Edit expect;         // changes the call must make to the record
};

// Serves in both roles: as prepare it leaves the record as mid_run set it; as expect it demands
// that the call change nothing, callstate and done flags included.
const Edit nothing = [](mbginput_t &) {};

// Mid-run record: a state stored, every derived table current.
void mid_run(mbginput_t &in) {
    // Starting from 2 with the flags at 1 makes a reset visible: had they started at 0, a setter
    // that does not clear them would look the same as one that does.
    in.callstate = 2;
    in.vpkdone = in.inerdone = in.mmdone = in.mmldudone = in.wwdone = in.fs0done = 1;
}

// Offset of the first differing byte, or -1.
long first_difference(const mbginput_t &a, const mbginput_t &b) {
    // Compares raw bytes, so no field list has to be kept in step with the record. Doubles are
    // compared by bit pattern: 0.0 and -0.0 count as different. The offset returned can be matched
    // to a field with offsetof.
    const auto *pa = reinterpret_cast<const unsigned char *>(&a);
    const auto *pb = reinterpret_cast<const unsigned char *>(&b);
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (pa[i] != pb[i]) return static_cast<long>(i);
    return -1;
}

void run_cases(const std::vector<SetterCase> &cases) {
    for (const SetterCase &c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::reset_model();
        mid_run(mbginput);
        c.prepare(mbginput);
        // The copy must be taken after prepare and before the call, so that forced statuses count
        // as the starting point and not as changes.
        mbginput_t want = mbginput;
        c.expect(want);
        // mbginput still holds callstate 2 here, as the call has not run. A case that sets
        // want.callstate to 0 therefore gets the cleared flags added for it and need not list
        // them; one that clears wwdone alone keeps the other flags at 1.
        if (want.callstate == 0 && mbginput.callstate != 0)  // a reset calling order
            want.vpkdone = want.inerdone = want.mmdone = want.mmldudone = want.wwdone =
                want.fs0done = 0;  // leaves no derived table current
        c.call();
        EXPECT_EQ(stored_error(), c.error);
        if (c.error) {
            EXPECT_EQ(stored_routine(), c.routine);
        }
        EXPECT_EQ(first_difference(mbginput, want), -1);
        EXPECT_EQ(mbginput.callstate, want.callstate);
        EXPECT_EQ(mbginput.wwdone, want.wwdone);
    }
}

double g_new[3] = {0.5, -1.25, -9.81};
double v_new[3] = {0.125, -0.25, 0.375};
double axis_new[3] = {0.0, 0.0, 1.0};
// Lower triangle deliberately different: only the upper one may be read.
double m_new[3][3] = {{1.0, 2.0, 3.0}, {-20.0, 4.0, 5.0}, {-30.0, -50.0, 6.0}};

void set_sym(double (&m)[3][3], int i, int k, double x) { m[i][k] = m[k][i] = x; }
void stat_sym(int (&s)[3][3], int i, int k, int x) { s[i][k] = s[k][i] = x; }

// Status 0 marks a fixed entry, 1 an unspecified one that may be set, 3 a given one. Two kinds of
// refusal differ: a body, joint or pin number that does not exist (15 to 18) leaves the record
// alone, while a fixed entry (19) still resets callstate to 0.
std::vector<SetterCase> geometry_cases() {
    return {
        {"mbgrav writes all, even fixed components",
         [](mbginput_t &in) { in.gravstat[1] = 0; }, [] { mbgrav(g_new); }, 0, 0,
         [](mbginput_t &in) {
             // Component 1 was forced to status 0, yet it is written and marked 3 like the others:
             // mbgrav does not test the statuses.
             for (int c = 0; c < 3; ++c) in.grav[c] = g_new[c], in.gravstat[c] = 3;
             in.callstate = 0;
         }},
        {"mbmass(3, 0.2)", nothing, [] { mbmass(3, 0.2); }, 0, 0,
         [](mbginput_t &in) { in.mass[3] = 0.2, in.callstate = 0; }},
        {"mbmass on unspecified mass marks it given",
         [](mbginput_t &in) { in.massstat[20] = 1; }, [] { mbmass(20, 0.3); }, 0, 0,
         [](mbginput_t &in) { in.mass[20] = 0.3, in.massstat[20] = 3, in.callstate = 0; }},
        {"mbmass ground", nothing, [] { mbmass(-1, 1.0); }, 2, 15, nothing},
        {"mbmass 21", nothing, [] { mbmass(21, 1.0); }, 2, 15, nothing},
        {"mbmass fixed", [](mbginput_t &in) { in.massstat[3] = 0; }, [] { mbmass(3, 0.2); }, 2, 19,
         [](mbginput_t &in) { in.callstate = 0; }},
        {"mbiner symmetric from the upper triangle", nothing, [] { mbiner(4, m_new); }, 0, 0,
         [](mbginput_t &in) {
             // k starts at i, so this takes the six upper elements and mirrors them: m_new[0][1] =
             // 2.0 goes to both [0][1] and [1][0], and the -20.0 below the diagonal must not
             // appear.
             for (int i = 0; i < 3; ++i)
                 for (int k = i; k < 3; ++k) set_sym(in.iner[4], i, k, m_new[i][k]);
             in.callstate = 0;
         }},
        {"mbiner tests the upper element's status only",
         [](mbginput_t &in) {
             in.inerstat[4][0][1] = 0;  // xy fixed
             in.inerstat[4][2][1] = 0;  // lower half of yz fixed: ignored
             in.inerstat[4][1][2] = 1;  // upper half of yz unspecified
         },
         [] { mbiner(4, m_new); }, 0, 0,
         [](mbginput_t &in) {
             // The fixed xy element keeps its old value in both halves. yz is written although its
             // lower status is 0, and that status then rises to 3 together with the upper one.
             for (int i = 0; i < 3; ++i)
                 for (int k = i; k < 3; ++k)
                     if (!(i == 0 && k == 1)) set_sym(in.iner[4], i, k, m_new[i][k]);
             stat_sym(in.inerstat[4], 1, 2, 3);
             in.callstate = 0;
         }},
        {"mbiner all fixed",
         [](mbginput_t &in) { std::memset(in.inerstat[9], 0, sizeof in.inerstat[9]); },
         [] { mbiner(9, m_new); }, 3, 19, [](mbginput_t &in) { in.callstate = 0; }},
        {"mbiner only lower statuses settable",
         [](mbginput_t &in) {
             // With the diagonal and upper statuses at 0 nothing can be set, so the call is
             // refused even though the three lower ones read 3.
             std::memset(in.inerstat[9], 0, sizeof in.inerstat[9]);
             in.inerstat[9][1][0] = in.inerstat[9][2][0] = in.inerstat[9][2][1] = 3;
         },
         [] { mbiner(9, m_new); }, 3, 19, [](mbginput_t &in) { in.callstate = 0; }},
        {"mbiner ground", nothing, [] { mbiner(-1, m_new); }, 3, 15, nothing},
        {"mbiner 21", nothing, [] { mbiner(21, m_new); }, 3, 15, nothing},
        {"mbbtj", nothing, [] { mbbtj(19, v_new); }, 0, 0,
         [](mbginput_t &in) {
             for (int c = 0; c < 3; ++c) in.btj[19][c] = v_new[c];
             in.callstate = 0;
         }},
        {"mbbtj partly fixed", [](mbginput_t &in) { in.btjstat[0][1] = 0; }, [] { mbbtj(0, v_new); }, 0, 0,
         [](mbginput_t &in) {
             // Component 1 keeps its old value and no error is stored: 19 is for a vector without
             // a single settable component, as the next case shows.
             in.btj[0][0] = v_new[0], in.btj[0][2] = v_new[2];
             in.callstate = 0;
         }},
        {"mbbtj all fixed",
         [](mbginput_t &in) { in.btjstat[7][0] = in.btjstat[7][1] = in.btjstat[7][2] = 0; },
         [] { mbbtj(7, v_new); }, 4, 19, [](mbginput_t &in) { in.callstate = 0; }},
        {"mbbtj joint 21", nothing, [] { mbbtj(21, v_new); }, 4, 16, nothing},
        {"mbbtj joint -1", nothing, [] { mbbtj(-1, v_new); }, 4, 16, nothing},
        {"mbitj", nothing, [] { mbitj(20, v_new); }, 0, 0,
         [](mbginput_t &in) {
             for (int c = 0; c < 3; ++c) in.itj[20][c] = v_new[c];
             in.callstate = 0;
         }},
        {"mbitj of joint 0 (from the ground origin)", nothing, [] { mbitj(0, v_new); }, 0, 0,
         [](mbginput_t &in) {
             for (int c = 0; c < 3; ++c) in.itj[0][c] = v_new[c];
             in.callstate = 0;
         }},
        {"mbitj partly unspecified",
         [](mbginput_t &in) { in.itjstat[2][0] = 0, in.itjstat[2][2] = 1; }, [] { mbitj(2, v_new); }, 0, 0,
         [](mbginput_t &in) {
             // Component 0 is fixed and skipped, 1 is written with its status unchanged, and 2 was
             // unspecified, so it is written and raised to 3.
             in.itj[2][1] = v_new[1], in.itj[2][2] = v_new[2], in.itjstat[2][2] = 3;
             in.callstate = 0;
         }},
        {"mbitj all fixed",
         [](mbginput_t &in) { in.itjstat[1][0] = in.itjstat[1][1] = in.itjstat[1][2] = 0; },
         [] { mbitj(1, v_new); }, 5, 19, [](mbginput_t &in) { in.callstate = 0; }},
        {"mbitj joint 21", nothing, [] { mbitj(21, v_new); }, 5, 16, nothing},
        {"mbpin fixed pin still resets the calling order", nothing, [] { mbpin(5, 0, axis_new); }, 6, 19,
         [](mbginput_t &in) { in.callstate = 0; }},
        {"mbpin joint 0 pin 2 fixed", nothing, [] { mbpin(0, 2, axis_new); }, 6, 19,
         [](mbginput_t &in) { in.callstate = 0; }},
        {"mbpin joint 5 pin 1", nothing, [] { mbpin(5, 1, axis_new); }, 6, 18, nothing},
        {"mbpin joint 0 pin 3", nothing, [] { mbpin(0, 3, axis_new); }, 6, 18, nothing},
        {"mbpin pin 6", nothing, [] { mbpin(0, 6, axis_new); }, 6, 17, nothing},
        {"mbpin joint 21", nothing, [] { mbpin(21, 0, axis_new); }, 6, 16, nothing},
        {"mbpin settable row of joint 7",
         [](mbginput_t &in) { in.pinstat[12][0] = in.pinstat[12][2] = 1; }, [] { mbpin(7, 0, axis_new); }, 0, 0,
         [](mbginput_t &in) {
             // Joint 7 has row 7 + 5 = 12. The middle component was not made settable, so it keeps
             // its old value without an error.
             in.pin[12][0] = axis_new[0], in.pin[12][2] = axis_new[2];
             in.pinstat[12][0] = in.pinstat[12][2] = 3;
             in.callstate = 0;
         }},
        {"mbpin settable translation axis of joint 0",
         [](mbginput_t &in) { in.pinstat[1][1] = 3; }, [] { mbpin(0, 1, axis_new); }, 0, 0,
         [](mbginput_t &in) { in.pin[1][1] = axis_new[1], in.callstate = 0; }},
    };
}

TEST_F(ModelTest, GeometryAndMassSetters) { run_cases(geometry_cases()); }

// None of these calls touches callstate. mbpres clears wwdone even when the flag is refused (19 or
// 20), but not when the joint or axis is (16 to 18). A flag's entry is the axis for axes 0 to 5 of
// joint 0, and joint + 5 otherwise: joint 3 has entry 8, joint 20 entry 25.
std::vector<SetterCase> flag_cases() {
    // When a bad value meets a fixed flag, 20 is the error that stays stored; the 19 that follows
    // does not replace it. On a settable flag a bad value is reported too, but still stored as
    // 1.0.
    return {
        {"mbpres bad flag: 20 stored, then 19", nothing, [] { mbpres(3, 0, 2); }, 37, 20,
         [](mbginput_t &in) { in.wwdone = 0; }},
        {"mbpres fixed flag", nothing, [] { mbpres(3, 0, 1); }, 37, 19, [](mbginput_t &in) { in.wwdone = 0; }},
        {"mbpres joint 0 axis 2 fixed", nothing, [] { mbpres(0, 2, 0); }, 37, 19,
         [](mbginput_t &in) { in.wwdone = 0; }},
        {"mbpres bad axis", nothing, [] { mbpres(3, 1, 1); }, 37, 18, nothing},
        {"mbpres axis 7", nothing, [] { mbpres(0, 7, 1); }, 37, 17, nothing},
        {"mbpres joint 21", nothing, [] { mbpres(21, 0, 1); }, 37, 16, nothing},
        {"mbpres settable flag on",
         [](mbginput_t &in) { in.presstat[8] = 1; }, [] { mbpres(3, 0, 1); }, 0, 0,
         [](mbginput_t &in) { in.pres[8] = 1.0, in.presstat[8] = 3, in.wwdone = 0; }},
        {"mbpres settable flag, bad value stored as on",
         [](mbginput_t &in) { in.presstat[25] = 3; }, [] { mbpres(20, 0, -4); }, 37, 20,
         [](mbginput_t &in) { in.pres[25] = 1.0, in.wwdone = 0; }},
        {"mbpres settable flag of the first speed",
         [](mbginput_t &in) { in.presstat[0] = 1; }, [] { mbpres(0, 0, 1); }, 0, 0,
         [](mbginput_t &in) { in.pres[0] = 1.0, in.presstat[0] = 3, in.wwdone = 0; }},
        {"mbpres settable flag off",
         [](mbginput_t &in) { in.presstat[4] = 3, in.pres[4] = 1.0; }, [] { mbpres(0, 4, 0); }, 0, 0,
         [](mbginput_t &in) { in.pres[4] = 0.0, in.wwdone = 0; }},
        // The 4th Euler parameter has no prescribed-flag entry: it is fixed,
        // and nothing next to the flag tables may change.
        {"mbpres Euler axis", [](mbginput_t &in) { for (int &s : in.presstat) s = 3; },
         [] { mbpres(0, 6, 1); }, 37, 19, [](mbginput_t &in) { in.wwdone = 0; }},
        {"mbpres Euler axis, bad flag", [](mbginput_t &in) { for (int &s : in.presstat) s = 1; },
         [] { mbpres(0, 6, 9); }, 37, 20, [](mbginput_t &in) { in.wwdone = 0; }},
        {"mbconschg", nothing, [] { mbconschg(); }, 0, 0, [](mbginput_t &in) { in.wwdone = 0; }},
        {"mbstab writes without status test",
         [](mbginput_t &in) { in.stabvelstat = 0, in.stabposstat = 1; }, [] { mbstab(0.5, 0.25); }, 0, 0,
         [](mbginput_t &in) {
             // Both values are written and marked 3 whatever their status was, and neither
             // callstate nor wwdone changes.
             in.stabvel = 0.5, in.stabpos = 0.25;
             in.stabvelstat = in.stabposstat = 3;
         }},
        {"prescribed values do nothing", nothing,
         [] {
             mbpresacc(0, 0, 1.0);
             mbpresvel(21, 9, 1.0);
             mbprespos(-1, -1, 1.0);
         },
         0, 0, nothing},
    };
}

TEST_F(ModelTest, FlagAndStabilisationSetters) { run_cases(flag_cases()); }

// The case tables start from callstate 2; here the reset is checked from 1 and 3 as well.
TEST_F(ModelTest, SettersResetCallingOrderFromEveryState) {
    const std::vector<std::function<void()>> resetting = {
        [] { mbgrav(g_new); },      [] { mbmass(0, 1.0); },     [] { mbiner(0, m_new); },
        [] { mbbtj(0, v_new); },    [] { mbitj(0, v_new); },    [] { mbpin(0, 0, axis_new); }};
    for (int from : {1, 2, 3})
        for (std::size_t i = 0; i < resetting.size(); ++i) {
            SCOPED_TRACE("setter " + std::to_string(i) + " from " + std::to_string(from));
            testing_support::reset_model();
            mbginput.callstate = from;
            resetting[i]();
            EXPECT_EQ(mbginput.callstate, 0);
        }
    // State 2 is left out, since run_cases already starts from it. These three setters must leave
    // the calling order as they find it.
    for (int from : {0, 1, 3}) {
        testing_support::reset_model();
        mbginput.callstate = from;
        mbpres(3, 0, 0);
        mbconschg();
        mbstab(1.0, 2.0);
        EXPECT_EQ(mbginput.callstate, from);
    }
}

// ---- Getters ---------------------------------------------------------------

TEST_F(ModelTest, GettersReturnStoredValuesWhateverTheirStatus) {
    mid_run(mbginput);
    // Statuses 0 and 1 are forced on entries read below, to show that the getters do not look at
    // them.
    mbginput.massstat[6] = 0;
    mbginput.inerstat[6][1][2] = 1;
    mbginput.btjstat[6][0] = 0;
    mbginput.pres[13] = 1.0;  // as if prescribed (the flag's status is 0)
    const mbginput_t before = mbginput;

    double g[3], m = 0.0, in[3][3], v[3], w[3], p[3], vg = -1.0, pg = -1.0;
    int f = -1;
    mbgetgrav(g);
    mbgetmass(6, &m);
    mbgetiner(6, in);
    mbgetbtj(6, v);
    mbgetitj(6, w);
    mbgetpin(6, 0, p);
    mbgetstab(&vg, &pg);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(g[c], before.grav[c]);
        EXPECT_EQ(v[c], before.btj[6][c]);
        EXPECT_EQ(w[c], before.itj[6][c]);
        EXPECT_EQ(p[c], before.pin[11][c]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(in[c][k], before.iner[6][c][k]);
    }
    EXPECT_EQ(m, before.mass[6]);
    EXPECT_EQ(vg, before.stabvel);
    EXPECT_EQ(pg, before.stabpos);
    // Joint 8 has entry 8 + 5 = 13, the one set to 1.0 above; joint 3 has entry 8, which was left
    // alone.
    mbgetpres(8, 0, &f);
    EXPECT_EQ(f, 1);
    mbgetpres(3, 0, &f);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(first_difference(mbginput, before), -1);  // getters write nothing
}

TEST_F(ModelTest, GetPinRowsOfEveryJoint) {
    // Joint 0's pins are the ground axes; joint j's pin is row j + 5.
    for (int p = 0; p < 3; ++p) {
        double a[3];
        mbgetpin(0, p, a);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a[c], c == p ? 1.0 : 0.0);
    }
    for (int j = 1; j <= 20; ++j) {
        double a[3];
        mbgetpin(j, 0, a);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a[c], mbginput.pin[j + 5][c]);
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, GetPresOfEulerAxisReadsNoNeighbour) {
    // The fields after pres[25] and presstat[25] must not be taken as an
    // entry for the 4th Euler parameter.
    for (double &x : mbginput.pres) x = 1.0;
    // Nonzero values in the fields behind the table would show up as a set flag if axis 6 were
    // read as one more entry.
    mbginput.stabvel = 2.0;
    mbginput.stabpos = 3.0;
    int f = -1;
    // Axis 6 of joint 0 is answered with 0 and no error, although the real flags are on; axis 5 is
    // the last with an entry.
    mbgetpres(0, 6, &f);
    EXPECT_EQ(f, 0);
    mbgetpres(0, 5, &f);
    EXPECT_EQ(f, 1);
    // Without this the 1 left by the axis 5 query would satisfy the next check by itself.
    f = -1;
    mbgetpres(0, 0, &f);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, GetterRefusalsWriteNothing) {
    // call takes both buffers so that one table can hold getters with double and with int outputs;
    // each lambda uses the one it needs.
    struct Case {
        std::string what;
        std::function<void(double *, int *)> call;
        int routine, error;
    };
    const std::vector<Case> cases = {
        {"mbgetmass ground", [](double *d, int *) { mbgetmass(-1, d); }, 40, 15},
        {"mbgetmass 21", [](double *d, int *) { mbgetmass(21, d); }, 40, 15},
        {"mbgetiner ground", [](double *d, int *) { mbgetiner(-1, reinterpret_cast<double(*)[3]>(d)); }, 41, 15},
        {"mbgetiner -2", [](double *d, int *) { mbgetiner(-2, reinterpret_cast<double(*)[3]>(d)); }, 41, 15},
        {"mbgetbtj 21", [](double *d, int *) { mbgetbtj(21, d); }, 42, 16},
        {"mbgetitj -1", [](double *d, int *) { mbgetitj(-1, d); }, 43, 16},
        {"mbgetpin joint 0 pin 3", [](double *d, int *) { mbgetpin(0, 3, d); }, 44, 18},
        {"mbgetpin pin 6", [](double *d, int *) { mbgetpin(5, 6, d); }, 44, 17},
        {"mbgetpin joint 21", [](double *d, int *) { mbgetpin(21, 0, d); }, 44, 16},
        {"mbgetpres axis 1", [](double *, int *f) { mbgetpres(3, 1, f); }, 45, 18},
        {"mbgetpres axis -1", [](double *, int *f) { mbgetpres(0, -1, f); }, 45, 17},
        {"mbgetpres joint 21", [](double *, int *f) { mbgetpres(21, 0, f); }, 45, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::reset_model();
        mid_run(mbginput);
        const mbginput_t before = mbginput;
        // Nine doubles are room for the largest output, an inertia matrix; 42 marks an entry as
        // untouched.
        double out[9];
        for (double &x : out) x = 42.0;
        int f = 42;
        c.call(out, &f);
        for (double x : out) EXPECT_EQ(x, 42.0);
        EXPECT_EQ(f, 42);
        EXPECT_EQ(stored_error(), c.error);
        EXPECT_EQ(stored_routine(), c.routine);
        EXPECT_EQ(first_difference(mbginput, before), -1);
    }
}

// No statuses are forced here, so the entries chosen must be settable by default; a refused one
// would show in the final error check.
TEST_F(ModelTest, SetThenGetRoundTrip) {
    mbgrav(g_new);
    mbmass(3, 0.2);
    mbiner(4, m_new);
    mbbtj(19, v_new);
    mbitj(20, v_new);
    mbstab(0.5, 0.25);
    double g[3], m, in[3][3], b[3], i[3], vg, pg;
    mbgetgrav(g);
    mbgetmass(3, &m);
    mbgetiner(4, in);
    mbgetbtj(19, b);
    mbgetitj(20, i);
    mbgetstab(&vg, &pg);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(g[c], g_new[c]);
        EXPECT_EQ(b[c], v_new[c]);
        EXPECT_EQ(i[c], v_new[c]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(in[c][k], in[k][c]);
            // min and max pick the upper-triangle element: in[2][0] must equal m_new[0][2] = 3.0,
            // not the -30.0 passed in that place.
            EXPECT_EQ(in[c][k], m_new[std::min(c, k)][std::max(c, k)]);
        }
    }
    EXPECT_EQ(m, 0.2);
    EXPECT_EQ(vg, 0.5);
    EXPECT_EQ(pg, 0.25);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, SettersAndGettersStayWithinTheirArrays) {
    // Vectors of 3 and matrices of 9 entries, each ending at an inaccessible
    // page: an access past the last entry faults.
    using testing_support::EdgeArray;
    EdgeArray<3> v;
    EdgeArray<9> m;
    // The nine entries are contiguous, so the cast to rows of three gives the matrix type mbiner
    // takes, with [2][2] as the last entry before the page.
    auto mat = reinterpret_cast<double(*)[3]>(m.data());
    for (int c = 0; c < 3; ++c) v[c] = v_new[c];
    for (int k = 0; k < 9; ++k) m[k] = m_new[k / 3][k % 3];
    mbgrav(v.data());
    mbbtj(19, v.data());
    mbitj(20, v.data());
    mbiner(4, mat);
    EXPECT_EQ(stored_error(), 0);
    // This pin is fixed, so the call ends in error 19; it is cleared so that the final check sees
    // only what comes later.
    mbpin(5, 0, v.data());
    EXPECT_EQ(stored_error(), 19);
    mbclearerr();
    const auto expect_vector = [&v](const double *want) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v[c], want[c]) << c;
    };
    mbgetgrav(v.data());
    expect_vector(v_new);
    mbgetbtj(19, v.data());
    expect_vector(v_new);
    mbgetitj(20, v.data());
    expect_vector(v_new);
    // Pin 2 of joint 0 is the ground z axis, the same numbers as axis_new.
    mbgetpin(0, 2, v.data());
    expect_vector(axis_new);
    mbgetiner(4, mat);
    // mat went in with a different lower triangle, so a match here also shows that mbgetiner wrote
    // those three entries.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(mat[i][k], m_new[std::min(i, k)][std::max(i, k)]);
    EXPECT_EQ(stored_error(), 0);
}

}  // namespace
