// Model queries: summary counts, joint facts, user constraints and the
// generation stamp; none needs mbinit.
#include "model/fixture.h"

namespace {

using testing_support::stored_error;
using testing_support::stored_routine;

// Each entry starts at 99, so an expected zero shows that mbinfo wrote it. The query leaves
// callstate at 0 and so does not count as initialisation.
TEST_F(ModelTest, InfoBeforeInit) {
    int info[12];
    for (int &x : info) x = 99;
    mbinfo(info);
    const int want[12] = {1, 21, 26, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(info[i], want[i]) << i;
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.callstate, 0);
}

TEST_F(ModelTest, JointFacts) {
    int info[11], tran[6];
    mbjnt(0, info, tran);
    const int want0[11] = {6, 0, -1, 0, 6, 0, 0, 0, 26, -1, -1};
    const int tran0[6] = {1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(info[i], want0[i]) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tran[i], tran0[i]) << i;

    // Entry 0 only pads the table, since the loop starts at joint 1. Joints 1, 2, 7, 8 and 19 hang
    // directly on body 0.
    const int inboard[21] = {-1, 0, 0, 1, 2, 3, 4, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 19};
    for (int j = 1; j <= 20; ++j) {
        SCOPED_TRACE(j);
        mbjnt(j, info, tran);
        // Joint 0 takes axes 0 to 5, so pin joint j has axis j + 5: joint 1 gets 6 and joint 20
        // gets 25.
        const int want[11] = {1, 0, inboard[j], j, 1, 0, 0, j + 5, -104, -1, -1};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(info[i], want[i]) << i;
        EXPECT_EQ(tran[0], 0);
        for (int i = 1; i < 6; ++i) EXPECT_EQ(tran[i], -1) << i;
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(ModelTest, JointFactsAreThoseOfTheTreeRecord) {
    const mbgtopo_t &t = mbgtopo;
    for (int j = 0; j <= 20; ++j) {
        SCOPED_TRACE(j);
        int info[11], tran[6];
        mbjnt(j, info, tran);
        const int want[11] = {t.jkind[j], 0, t.inbody[j], t.outbody[j], t.naxes[j], t.jnt5[j],
                              t.jnt6[j], t.firstax[j], t.eulerq[j], t.jnt9[j], t.jnt10[j]};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(info[i], want[i]) << i;
        // Entries past the joint's own axes must read -1: joint 3 gives axtrans[8], then five
        // times -1.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(tran[i], i < t.naxes[j] ? t.axtrans[t.firstax[j] + i] : -1) << i;
    }
}

TEST_F(ModelTest, JointRefusedWritesNothing) {
    // The nearest values outside the valid range 0 to 20. The reset keeps the error of the first
    // pass from satisfying the checks of the second.
    for (int joint : {21, -1}) {
        testing_support::reset_model();
        int info[11], tran[6];
        for (int &x : info) x = 7;
        for (int &x : tran) x = 7;
        mbjnt(joint, info, tran);
        for (int x : info) EXPECT_EQ(x, 7);
        for (int x : tran) EXPECT_EQ(x, 7);
        EXPECT_EQ(stored_error(), 16);
        EXPECT_EQ(stored_routine(), 48);
    }
}

TEST_F(ModelTest, NoUserConstraints) {
    // With no user constraints even index 0 is refused.
    for (int c : {0, 1, -1}) {
        testing_support::reset_model();
        int info[4] = {5, 5, 5, 5};
        mbcons(c, info);
        for (int x : info) EXPECT_EQ(x, 5);
        EXPECT_EQ(stored_error(), 21);
        EXPECT_EQ(stored_routine(), 49);
    }
}

TEST_F(ModelTest, GenerationStamp) {
    int stamp = 0;
    mbgentime(&stamp);
    EXPECT_EQ(stamp, 152551);
    // Cleared again so that the second call has to write the stamp itself.
    stamp = 0;
    mbgentime(&stamp);
    EXPECT_EQ(stamp, 152551);
    EXPECT_EQ(stored_error(), 0);
}

}  // namespace
