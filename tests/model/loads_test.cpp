// Applied loads: what each call adds, what it refuses and under which
// number, and how it treats the force vector's done flag.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

// Checks the three load calls (hinge torque, point force, body torque) against the stage the model
// has reached. A table pairs a call with a stage and an expected outcome; one loop brings a fresh
// model to that stage, applies the expected effect to a copy of the global state record, makes the
// real call and compares the two records byte for byte. Two further tests follow loads through
// accumulation, refusal and clearing by a new state, and a force argument that aliases an
// accumulator.
enum class Stage { Never, Initialised, StateSet, Derived };

struct Case {
    std::string name;
    Stage stage;
    std::function<void()> call;
    // The routine number tells which call refused: 10 for hinge torques, 11 for point forces, 12
    // for body torques.
    int error, routine;            // 0, 0: accepted or silently ignored
    int fs0done;                   // flag after the call (1 before it when a state is set)
    // Runs on a copy taken before the call, so an empty body asserts that the call changes nothing
    // in the record.
    std::function<void(mbgstate_t &)> expect;  // the call's effect on the state record
};

double P[3] = {0.1, 0.0, 0.0};
double F[3] = {0.0, 2.0, 0.0};
double T[3] = {0.5, -0.25, 0.125};

const std::vector<Case> &cases() {
    // Base axes 0 to 5 use slots 0 to 5 of apphtrq, and joint j uses slot j + 5, so joint 20 lands
    // in 25. A bad body or joint number is reported ahead of a wrong stage: joint 21 after
    // derivatives gives 16, not 23. The stage in turn comes before the ground exemption, so a
    // force on body -1 with no state set gives 23.
    static const std::vector<Case> c = {
        {"hinge on base z", Stage::StateSet, [] { mbhinget(0, 2, 1.5); }, 0, 0, 0,
         [](mbgstate_t &s) { s.apphtrq[2] += 1.5; }},
        {"hinge on base rotation", Stage::StateSet, [] { mbhinget(0, 4, -0.5); }, 0, 0, 0,
         [](mbgstate_t &s) { s.apphtrq[4] += -0.5; }},
        {"hinge on joint 7", Stage::StateSet, [] { mbhinget(7, 0, 2.0); }, 0, 0, 0,
         [](mbgstate_t &s) { s.apphtrq[12] += 2.0; }},
        {"hinge on joint 20", Stage::StateSet, [] { mbhinget(20, 0, 3.0); }, 0, 0, 0,
         [](mbgstate_t &s) { s.apphtrq[25] += 3.0; }},
        // The fourth Euler parameter has no speed: accepted, reaches nothing.
        {"hinge on base axis 6", Stage::StateSet, [] { mbhinget(0, 6, 9.0); }, 0, 0, 0,
         [](mbgstate_t &) {}},
        {"hinge axis beyond joint", Stage::StateSet, [] { mbhinget(7, 1, 1.0); }, 18, 10, 1,
         [](mbgstate_t &) {}},
        {"hinge axis out of range", Stage::StateSet, [] { mbhinget(0, 7, 1.0); }, 17, 10, 1,
         [](mbgstate_t &) {}},
        {"hinge negative axis", Stage::StateSet, [] { mbhinget(3, -1, 1.0); }, 17, 10, 1,
         [](mbgstate_t &) {}},
        {"hinge joint 21", Stage::Derived, [] { mbhinget(21, 0, 1.0); }, 16, 10, 1,
         [](mbgstate_t &) {}},
        {"hinge after derivatives", Stage::Derived, [] { mbhinget(3, 0, 1.0); }, 23, 10, 1,
         [](mbgstate_t &) {}},
        {"hinge before any state", Stage::Initialised, [] { mbhinget(3, 0, 1.0); }, 23, 10, 0,
         [](mbgstate_t &) {}},
        {"hinge before init", Stage::Never, [] { mbhinget(3, 0, 1.0); }, 23, 10, 0,
         [](mbgstate_t &) {}},
        {"point force", Stage::StateSet, [] { mbpointf(3, P, F); }, 0, 0, 0,
         [](mbgstate_t &s) {
             s.appfrc[3][1] += 2.0;
             // The moment is P x F: 0.1 * 2.0 = 0.2 about z, the other two components being zero.
             s.apptrq[3][2] += 0.2;
         }},
        {"point force at mass centre", Stage::StateSet,
         [] {
             // With a zero offset there is no moment, so the torque accumulators must stay as they
             // were.
             double o[3] = {0.0, 0.0, 0.0};
             mbpointf(20, o, T);
         },
         0, 0, 0,
         [](mbgstate_t &s) {
             for (int c = 0; c < 3; ++c) s.appfrc[20][c] += T[c];
         }},
        {"point force on ground", Stage::StateSet, [] { mbpointf(-1, P, F); }, 0, 0, 1,
         [](mbgstate_t &) {}},
        {"point force body 21", Stage::StateSet, [] { mbpointf(21, P, F); }, 15, 11, 1,
         [](mbgstate_t &) {}},
        {"point force body -2", Stage::Derived, [] { mbpointf(-2, P, F); }, 15, 11, 1,
         [](mbgstate_t &) {}},
        {"point force after derivatives", Stage::Derived, [] { mbpointf(0, P, F); }, 23, 11, 1,
         [](mbgstate_t &) {}},
        {"point force on ground before state", Stage::Initialised, [] { mbpointf(-1, P, F); }, 23,
         11, 0, [](mbgstate_t &) {}},
        {"body torque", Stage::StateSet, [] { mbbodyt(5, T); }, 0, 0, 0,
         [](mbgstate_t &s) {
             for (int c = 0; c < 3; ++c) s.apptrq[5][c] += T[c];
         }},
        {"body torque on ground", Stage::StateSet, [] { mbbodyt(-1, T); }, 0, 0, 1,
         [](mbgstate_t &) {}},
        {"body torque body 21 after derivatives", Stage::Derived, [] { mbbodyt(21, T); }, 15, 12, 1,
         [](mbgstate_t &) {}},
        {"body torque after derivatives", Stage::Derived, [] { mbbodyt(0, T); }, 23, 12, 1,
         [](mbgstate_t &) {}},
        {"body torque before any state", Stage::Initialised, [] { mbbodyt(0, T); }, 23, 12, 0,
         [](mbgstate_t &) {}},
    };
    return c;
}

class LoadsTest : public ModelTest {
protected:
    State s_;
    // The order matters: accepted loads clear fs0done, so they are given before mbfrcmat, which
    // leaves the flag at 1 for the case to observe.
    void reach(Stage stage) {
        if (stage == Stage::Never) return;
        mbinit();
        if (stage == Stage::Initialised) return;
        std::mt19937 rng(51);
        // Kept in the fixture so that a test can set the very same state again.
        s_ = random_state(rng);
        mbstate(s_.t, s_.q, s_.u);
        mbhinget(12, 0, 0.75);  // loads already given stay as they are
        mbbodyt(4, T);
        double fs[26];
        mbfrcmat(fs);
        if (stage == Stage::Derived) {
            double qd[27], ud[26];
            // Called for its change of stage alone; from here loads are refused with 23 until
            // another mbstate.
            mbderiv(qd, ud);
        }
    }
};

TEST_F(LoadsTest, EachCallAddsOrRefusesAsItShould) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // Cases need different stages, and an error left by the previous case would trip the
        // assertion below.
        testing_support::reset_model();
        reach(c.stage);
        ASSERT_EQ(stored_error(), 0);
        const int callstate = mbginput.callstate;
        mbgstate_t want = mbgstate;
        c.expect(want);
        c.call();
        EXPECT_EQ(stored_error(), c.error);
        EXPECT_EQ(stored_routine(), c.routine);
        EXPECT_EQ(mbginput.fs0done, c.fs0done);
        EXPECT_EQ(mbginput.callstate, callstate);
        // Comparing bytes also catches a write to an unrelated field, but needs the expected sums
        // to match to the last bit.
        EXPECT_EQ(std::memcmp(&want, &mbgstate, sizeof want), 0) << "state record";
    }
}

TEST_F(LoadsTest, LoadsAccumulateUntilTheNextState) {
    reach(Stage::StateSet);
    mbhinget(5, 0, 1.0);
    mbhinget(5, 0, 0.5);
    mbpointf(9, P, F);
    mbpointf(9, P, F);
    EXPECT_EQ(mbgstate.apphtrq[10], 1.5);
    EXPECT_EQ(mbgstate.appfrc[9][1], 4.0);
    // Exact equality holds because doubling 0.1 and then 0.2 loses no bits.
    EXPECT_EQ(mbgstate.apptrq[9][2], 0.4);
    double qd[27], ud[26];
    mbderiv(qd, ud);
    mbbodyt(0, T);
    EXPECT_EQ(stored_error(), 23);
    // A stored error persists, so without this the later check for 0 would still see 23.
    mbclearerr();
    mbstate(s_.t, s_.q, s_.u);  // same state: the loads are gone all the same
    EXPECT_EQ(mbgstate.apphtrq[10], 0.0);
    EXPECT_EQ(mbgstate.appfrc[9][1], 0.0);
    mbbodyt(0, T);
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbgstate.apptrq[0][0], T[0]);
}

// The moment is formed before anything is added, so a caller may pass an
// accumulator itself as the force.
TEST_F(LoadsTest, PointForceReadsItsArgumentsFirst) {
    reach(Stage::StateSet);
    mbbodyt(6, T);
    double p[3] = {0.0, 0.0, 2.0};
    // The force is body 6's own torque accumulator, which holds T. The result must be (1.0, 0.75,
    // 0.125); if x were updated before y was computed, y would use 1.0 in place of 0.5 and come to
    // 1.75.
    mbpointf(6, p, mbgstate.apptrq[6]);
    const double want_trq[3] = {T[0] + (0.0 - 2.0 * T[1]), T[1] + (2.0 * T[0] - 0.0), T[2]};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(mbgstate.appfrc[6][c], T[c]);
        EXPECT_EQ(mbgstate.apptrq[6][c], want_trq[c]);
    }
}

}  // namespace
