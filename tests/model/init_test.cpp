// Model initialisation: the unspecified-parameter reports and their order,
// the partial-velocity triangles, the total mass and the calling order.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model/fixture.h"

namespace {

using testing_support::stored_error;
using testing_support::stored_routine;

TEST_F(ModelTest, InitOnCompiledRobot) {
    const double m[21] = {0.97559947,  0.025913024, 0.025913024, 0.16837715,  0.16837715,  0.059288504,
                          0.059288504, 0.027069195, 0.027069195, 0.16710792,  0.16710792,  0.11904336,
                          0.11904336,  0.070309794, 0.070309794, 0.16710792,  0.16710792,  0.079446226,
                          0.079446226, 0.024357719, 0.15804192};
    // The total is compared for exact equality, and floating-point addition depends on its order,
    // so this sum has to add the masses in the same sequence as mbinit.
    double sum = m[0];
    for (int b = 1; b < 21; ++b) sum += m[b];  // ((m0 + m1) + m2) + ...
    mbinit();
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.totmass, sum);
    EXPECT_EQ(mbginput.callstate, 1);
}

TEST_F(ModelTest, TotalMassIsTheSumFromTheFirstMass) {
    // Masses of negative zero sum to negative zero: the sum starts with
    // mass 0, not with a positive zero.
    for (int b = 0; b < 21; ++b) mbmass(b, -0.0);
    mbinit();
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.totmass, 0.0);
    // Negative and positive zero compare equal, so the check above passes for either; only the
    // sign bit shows which one the sum produced.
    EXPECT_TRUE(std::signbit(mbginput.totmass));
}

TEST_F(ModelTest, InitTouchesOnlyItsFields) {
    // Patterns everywhere: mbinit must zero exactly the upper triangles of
    // wpk and vpk and leave the state records alone.
    std::memset(&mbglhs, 0x5a, sizeof mbglhs);
    std::memset(&mbgstate, 0x3c, sizeof mbgstate);
    std::memset(&mbgrhs, 0x2b, sizeof mbgrhs);
    // Copies taken before mbinit serve as the reference for every later comparison.
    const mbglhs_t lhs = mbglhs;
    const mbgstate_t st = mbgstate;
    const mbgrhs_t rhs = mbgrhs;
    mbinit();
    for (int p = 0; p < 26; ++p)
        for (int k = 0; k < 26; ++k)
            for (int c = 0; c < 3; ++c) {
                // The diagonal belongs to the zeroed part. Each entry is put back to its old
                // pattern once checked, so that the comparison of the whole record after the loops
                // fails only if mbinit wrote somewhere else in mbglhs.
                if (k >= p) {
                    EXPECT_EQ(mbglhs.wpk[p][k][c], 0.0);
                    EXPECT_EQ(mbglhs.vpk[p][k][c], 0.0);
                    mbglhs.wpk[p][k][c] = lhs.wpk[p][k][c];
                    mbglhs.vpk[p][k][c] = lhs.vpk[p][k][c];
                } else {
                    EXPECT_EQ(std::memcmp(mbglhs.wpk[p][k], lhs.wpk[p][k], sizeof lhs.wpk[p][k]), 0);
                    EXPECT_EQ(std::memcmp(mbglhs.vpk[p][k], lhs.vpk[p][k], sizeof lhs.vpk[p][k]), 0);
                }
            }
    EXPECT_EQ(std::memcmp(&mbglhs, &lhs, sizeof lhs), 0);
    EXPECT_EQ(std::memcmp(&mbgstate, &st, sizeof st), 0);
    EXPECT_EQ(std::memcmp(&mbgrhs, &rhs, sizeof rhs), 0);
}

// The done flags mark results as current: with inerdone at 1, for example, mbdoiner keeps the
// terms it formed before. A flag that survived mbinit could therefore let results from old
// parameters pass as new, whichever calling state the model was in.
TEST_F(ModelTest, InitFromEveryCallingStateClearsTheDoneFlags) {
    for (int from : {0, 1, 2, 3}) {
        testing_support::reset_model();
        mbginput.callstate = from;
        mbginput.vpkdone = mbginput.inerdone = mbginput.mmdone = 1;
        mbginput.mmldudone = mbginput.wwdone = mbginput.fs0done = 1;
        mbinit();
        EXPECT_EQ(mbginput.callstate, 1);
        EXPECT_EQ(mbginput.vpkdone, 0);
        EXPECT_EQ(mbginput.inerdone, 0);
        EXPECT_EQ(mbginput.mmdone, 0);
        EXPECT_EQ(mbginput.mmldudone, 0);
        EXPECT_EQ(mbginput.wwdone, 0);
        EXPECT_EQ(mbginput.fs0done, 0);
    }
}

TEST_F(ModelTest, InitTwiceGivesTheSameRecords) {
    mbinit();
    const mbginput_t in = mbginput;
    const mbglhs_t lhs = mbglhs;
    mbinit();
    // A byte comparison of the whole records also covers the statuses, flags and calling state,
    // and would show a total that accumulated over the two calls.
    EXPECT_EQ(std::memcmp(&mbginput, &in, sizeof in), 0);
    EXPECT_EQ(std::memcmp(&mbglhs, &lhs, sizeof lhs), 0);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, InitAfterMassChangeUsesTheNewMass) {
    mbinit();
    const double before = mbginput.totmass;
    mbmass(3, 1.5);
    // Setting a mass drops the model back to the uninitialised state, so mbinit has to run again
    // before the next mbstate.
    EXPECT_EQ(mbginput.callstate, 0);
    mbinit();
    EXPECT_EQ(mbginput.callstate, 1);
    double sum = 0.0;
    // The new mass is written out as 1.5 rather than read back, so the sum also fails if mbmass
    // did not store it. Starting from 0.0 is harmless here, because adding a nonzero first mass to
    // zero is exact.
    for (int b = 0; b < 21; ++b) sum += b == 3 ? 1.5 : mbginput.mass[b];
    EXPECT_EQ(mbginput.totmass, sum);
    EXPECT_NEAR(mbginput.totmass - before, 1.5 - 0.16837715, 1e-15);
}

// Statuses forced to 1 (unspecified) and the error mbinit keeps: the first
// failure in the order gravity; per body mass, then per component j the
// bodyToJoint and inbToJoint components j and inertia row j; then pins.
struct OrderCase {
    std::string what;
    // Writes statuses straight into the input record, leaving the parameter values as they are.
    std::function<void(mbginput_t &)> force;
    int error;  // 0: nothing reported
};

// Most cases force two statuses and expect the error of the one checked first. The codes are 25
// gravity, 26 mass, 27 inertia, 28 pin, 29 bodyToJoint and 30 inbToJoint. For body 4, a bad
// bodyToJoint component 1 gives 29 against inertia row 1, but 27 wins when the bad inertia entry
// is in row 0, since component 0 is finished first.
std::vector<OrderCase> order_cases() {
    return {
        {"gravity before mass", [](mbginput_t &in) { in.massstat[0] = 1, in.gravstat[2] = 1; }, 25},
        {"first gravity component", [](mbginput_t &in) { in.gravstat[0] = 1; }, 25},
        {"the base body's last inertia before the next body's mass",
         [](mbginput_t &in) { in.inerstat[0][2][2] = 1, in.massstat[1] = 1; }, 27},
        {"inertia row 0 before btj component 1",
         [](mbginput_t &in) { in.inerstat[4][0][1] = 1, in.btjstat[4][1] = 1; }, 27},
        {"btj component 1 before inertia row 1",
         [](mbginput_t &in) { in.inerstat[4][1][0] = 1, in.btjstat[4][1] = 1; }, 29},
        {"btj before itj of the same component",
         [](mbginput_t &in) { in.itjstat[4][0] = 1, in.btjstat[4][0] = 1; }, 29},
        {"itj before inertia of the same row",
         [](mbginput_t &in) { in.itjstat[4][0] = 1, in.inerstat[4][0][0] = 1; }, 30},
        {"itj component 2 before the next body's mass",
         [](mbginput_t &in) { in.itjstat[4][2] = 1, in.massstat[5] = 1; }, 30},
        {"earlier body's last inertia before later mass",
         [](mbginput_t &in) { in.inerstat[3][2][2] = 1, in.massstat[4] = 1; }, 27},
        {"mass before the same body's vectors",
         [](mbginput_t &in) { in.massstat[20] = 1, in.btjstat[20][0] = 1; }, 26},
        {"any body before pins", [](mbginput_t &in) { in.pinstat[0][0] = 1, in.itjstat[20][2] = 1; }, 30},
        {"pin row 3, which serves no axis", [](mbginput_t &in) { in.pinstat[3][1] = 1; }, 28},
        {"pin of the last joint", [](mbginput_t &in) { in.pinstat[25][2] = 1; }, 28},
        {"first component of a pin", [](mbginput_t &in) { in.pinstat[10][0] = 1; }, 28},
        {"the first pin row", [](mbginput_t &in) { in.pinstat[0][1] = 1; }, 28},
        {"status 0, 2 and 3 pass",
         [](mbginput_t &in) { in.massstat[1] = 0, in.massstat[2] = 2, in.gravstat[0] = 2, in.pinstat[7][1] = 3; }, 0},
        {"prescribed and stabilisation statuses are not checked here",
         [](mbginput_t &in) {
             // The position gain's status is tested where it is used: mbresid reports it as error
             // 33.
             in.presstat[10] = 1;
             in.stabvelstat = 1;
             in.stabposstat = 1;
         },
         0},
    };
}

TEST_F(ModelTest, InitReportsTheFirstUnspecifiedParameter) {
    for (const OrderCase &c : order_cases()) {
        SCOPED_TRACE(c.what);
        // Without the reset, the statuses forced by one case and the error it stored would carry
        // over into the next, because mbinit keeps an error that is already there.
        testing_support::reset_model();
        c.force(mbginput);
        mbinit();
        EXPECT_EQ(stored_error(), c.error);
        EXPECT_EQ(stored_routine(), c.error ? 7 : 0);
        // No report stops the set-up.
        EXPECT_EQ(mbginput.callstate, 1);
        // Body 0 alone has mass 0.97559947, so a total that includes it clears this bound even
        // when a status was reported.
        EXPECT_GT(mbginput.totmass, 0.97);
    }
}

TEST_F(ModelTest, InitKeepsAnEarlierError) {
    // The arguments are the routine, then the error. The unspecified mass below would by itself be
    // reported as 26 from routine 7.
    mbseterr(12, 23);
    mbginput.massstat[2] = 1;
    mbinit();
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 12);
    EXPECT_EQ(mbginput.callstate, 1);
}

}  // namespace

namespace {

// The calling-order cycle around a parameter change, seen through mbstate.
TEST_F(ModelTest, StateRefusedAfterParameterChangeUntilInit) {
    double q[27] = {}, u[26] = {};
    // The orientation of body 0 is held in q[3], q[4], q[5] and q[26]; a 1 in the last with zeros
    // in the others is the unturned position, whereas four zeros would have no length to normalise
    // by.
    q[26] = 1.0;
    mbinit();
    mbstate(0.0, q, u);
    ASSERT_EQ(stored_error(), 0);
    ASSERT_EQ(mbginput.callstate, 2);

    mbinit();  // during a run: back to "initialised"
    EXPECT_EQ(mbginput.callstate, 1);

    mbmass(3, 0.2);
    EXPECT_EQ(mbginput.callstate, 0);
    // Both this coordinate and the time 1.0 differ from the state stored earlier, so a refused
    // call that still wrote either of them would be noticed.
    q[6] = 0.5;
    mbstate(1.0, q, u);
    EXPECT_EQ(stored_error(), 22);
    EXPECT_EQ(stored_routine(), 8);
    EXPECT_EQ(mbginput.callstate, 0);
    EXPECT_EQ(mbgstate.statetime, 0.0);  // nothing stored
    EXPECT_EQ(mbgstate.q[6], 0.0);

    // mbinit does not remove a stored error, so without this call the 22 from the refused state
    // would still be there at the next check.
    mbclearerr();
    mbinit();
    mbstate(1.0, q, u);
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.callstate, 2);
    EXPECT_EQ(mbgstate.statetime, 1.0);
}

}  // namespace
