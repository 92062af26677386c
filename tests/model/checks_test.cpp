// Argument checks and the axis index: accepted ranges, the error each
// refusal records (under the caller's routine number), and the q/u index of
// every joint axis.
#include <functional>
#include <string>
#include <vector>

#include "model/fixture.h"

namespace {

using testing_support::stored_error;
using testing_support::stored_routine;

struct CheckCase {
    std::string what;
    std::function<int()> call;
    int result;  // 1 = refused
    int error;   // stored error (0 = none); routine is always 77
};

constexpr int caller = 77;

std::vector<CheckCase> check_cases() {
    std::vector<CheckCase> v;
    for (int b : {-1, 0, 7, 20}) v.push_back({"body " + std::to_string(b), [b] { return mbchkbnum(caller, b); }, 0, 0});
    for (int b : {-2, 21, -1000, 1000})
        v.push_back({"body " + std::to_string(b), [b] { return mbchkbnum(caller, b); }, 1, 15});
    for (int j : {0, 1, 20}) v.push_back({"joint " + std::to_string(j), [j] { return mbchkjnum(caller, j); }, 0, 0});
    for (int j : {-1, 21}) v.push_back({"joint " + std::to_string(j), [j] { return mbchkjnum(caller, j); }, 1, 16});
    for (int c : {-1, 0, 1, 5})
        v.push_back({"constraint " + std::to_string(c), [c] { return mbchkucnum(caller, c); }, 1, 21});

    struct JA {
        int joint, arg, result, error;
    };
    // Joint 0 has axes 0..6 (6 = 4th Euler parameter) and pins 0..2; pin
    // joints have axis 0 and pin 0 only. A bad joint wins over a bad axis.
    const JA axes[] = {{0, 0, 0, 0},  {0, 5, 0, 0},   {0, 6, 0, 0},  {0, 7, 1, 17},  {0, -1, 1, 17},
                       {5, 0, 0, 0},  {5, 1, 1, 18},  {5, 6, 1, 18}, {5, 7, 1, 17},  {20, 0, 0, 0},
                       {1, -1, 1, 17}, {21, 0, 1, 16}, {21, 9, 1, 16}, {-1, 0, 1, 16}};
    for (const JA &c : axes)
        v.push_back({"axis " + std::to_string(c.joint) + "," + std::to_string(c.arg),
                     [c] { return mbchkjaxis(caller, c.joint, c.arg); }, c.result, c.error});
    const JA pins[] = {{0, 0, 0, 0},  {0, 2, 0, 0},   {0, 3, 1, 18},  {0, 5, 1, 18},  {0, 6, 1, 17},
                       {0, -1, 1, 17}, {20, 0, 0, 0},  {20, 1, 1, 18}, {7, 6, 1, 17},  {21, 0, 1, 16},
                       {-3, 9, 1, 16}};
    for (const JA &c : pins)
        v.push_back({"pin " + std::to_string(c.joint) + "," + std::to_string(c.arg),
                     [c] { return mbchkjpin(caller, c.joint, c.arg); }, c.result, c.error});
    return v;
}

TEST_F(ModelTest, ChecksAcceptOrRecordUnderCaller) {
    for (const CheckCase &c : check_cases()) {
        SCOPED_TRACE(c.what);
        testing_support::reset_model();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(stored_error(), c.error);
        EXPECT_EQ(stored_routine(), c.error ? caller : 0);
    }
}

TEST_F(ModelTest, RefusalAfterStoredErrorKeepsFirstError) {
    mbseterr(5, 99);
    EXPECT_EQ(mbchkbnum(caller, 21), 1);
    EXPECT_EQ(mbchkjaxis(caller, 3, 1), 1);
    EXPECT_EQ(mbindx(3, 1), 0);
    EXPECT_EQ(stored_error(), 99);
    EXPECT_EQ(stored_routine(), 5);
}

TEST_F(ModelTest, IndexOfEveryJointAxis) {
    // Joint 0: translations and rotation axes 0..5, 4th Euler parameter 26;
    // pin joint j: index j + 5, the joint's own entry of q and u.
    for (int a = 0; a <= 5; ++a) EXPECT_EQ(mbindx(0, a), a);
    EXPECT_EQ(mbindx(0, 6), 26);
    for (int j = 1; j <= 20; ++j) EXPECT_EQ(mbindx(j, 0), j + 5);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, IndexOfRefusedAxisIsZeroWithRoutine36) {
    struct Bad {
        int joint, axis, error;
    };
    for (const Bad &b : {Bad{3, 1, 18}, Bad{0, 7, 17}, Bad{21, 0, 16}, Bad{-1, 0, 16}}) {
        testing_support::reset_model();
        EXPECT_EQ(mbindx(b.joint, b.axis), 0);
        EXPECT_EQ(stored_error(), b.error);
        EXPECT_EQ(stored_routine(), 36);
    }
}

}  // namespace
