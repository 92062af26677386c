// The compiled-in robot: the tree and parameter records against the
// robot's tables, written out here independently of the model's sources.
#include "model/fixture.h"

namespace {

// Inboard body of each joint: chains 1-3-5, 2-4-6, 7-9-...-17, 8-10-...-18,
// 19-20 from the base.
constexpr int inboard[21] = {-1, 0, 0, 1, 2, 3, 4, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 19};

// Pin rows by speed index.
constexpr double pins[26][3] = {
    {1, 0, 0},  {0, 1, 0},  {0, 0, 1},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, -1, 0},
    {0, -1, 0}, {-1, 0, 0}, {1, 0, 0},  {0, 0, -1}, {0, 0, 1},  {0, 0, -1}, {0, 0, 1},
    {-1, 0, 0}, {1, 0, 0},  {0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0},
    {0, -1, 0}, {-1, 0, 0}, {1, 0, 0},  {0, 0, 1},  {0, -1, 0}};

// Indexed by body. Bodies 1 to 18 come in pairs of equal mass, 1 with 2 up to 17 with 18; the base
// and bodies 19 and 20 have their own values. The comparison is exact, so the digits must match
// those of the model.
constexpr double masses[21] = {0.97559947,  0.025913024, 0.025913024, 0.16837715,  0.16837715,
                               0.059288504, 0.059288504, 0.027069195, 0.027069195, 0.16710792,
                               0.16710792,  0.11904336,  0.11904336,  0.070309794, 0.070309794,
                               0.16710792,  0.16710792,  0.079446226, 0.079446226, 0.024357719,
                               0.15804192};

// The base joint owns six axes and each of the 20 others one, which makes 26. The tables are read
// directly, without mbinit or a stored state.
TEST(CompiledRobot, Tree) {
    const int summary[11] = {1, 21, 26, 0, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(mbgtopo.summary[i], summary[i]);
    for (int j = 0; j < 21; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(mbgtopo.jkind[j], j == 0 ? 6 : 1);
        EXPECT_EQ(mbgtopo.inbody[j], inboard[j]);
        EXPECT_LT(mbgtopo.inbody[j], j);  // parents come first in body order
        EXPECT_EQ(mbgtopo.outbody[j], j);
        EXPECT_EQ(mbgtopo.naxes[j], j == 0 ? 6 : 1);
        // The base takes axes 0 to 5 and joint j the single axis j + 5, so joint 1 has axis 6 and
        // joint 20 axis 25. The other tests use the same offset to go from a body to its speed.
        EXPECT_EQ(mbgtopo.firstax[j], j == 0 ? 0 : j + 5);
        EXPECT_EQ(mbgtopo.eulerq[j], j == 0 ? 26 : -104);
        EXPECT_EQ(mbgtopo.jnt5[j], 0);
        EXPECT_EQ(mbgtopo.jnt6[j], 0);
        EXPECT_EQ(mbgtopo.jnt9[j], -1);
        EXPECT_EQ(mbgtopo.jnt10[j], -1);
    }
    // Only the base's first three axes are translations; its other three and all the pins are
    // rotations.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(mbgtopo.axtrans[i], i < 3 ? 1 : 0);
}

// Reads the record from pristine_input() and not the live mbginput, whose values other tests may
// change through the setters.
TEST(CompiledRobot, PinsAndStatuses) {
    const mbginput_t &in = testing_support::pristine_input();
    for (int s = 0; s < 26; ++s) {
        SCOPED_TRACE(s);
        for (int c = 0; c < 3; ++c) {
            // Rows 3 to 5, the base's rotations, hold zeros. From row 6 on each pin is a
            // coordinate axis with a sign, in body axes.
            EXPECT_EQ(in.pin[s][c], pins[s][c]);
            EXPECT_EQ(in.pinstat[s][c], 0);
        }
        EXPECT_EQ(in.pres[s], 0.0);
        EXPECT_EQ(in.presstat[s], 0);
        // The map is the identity: each speed keeps its own row.
        EXPECT_EQ(in.mmmap[s], s);
    }
    // Gravity, masses, joint vectors, inertias and the two stabilization constants all carry
    // status 3, while the pins and prescribed motions above carry 0.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(in.gravstat[c], 3);
    for (int b = 0; b < 21; ++b) {
        EXPECT_EQ(in.massstat[b], 3);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(in.btjstat[b][c], 3);
            EXPECT_EQ(in.itjstat[b][c], 3);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(in.inerstat[b][c][k], 3);
        }
    }
    EXPECT_EQ(in.stabvelstat, 3);
    EXPECT_EQ(in.stabposstat, 3);
}

TEST(CompiledRobot, ParametersAndCallingOrder) {
    const mbginput_t &in = testing_support::pristine_input();
    EXPECT_EQ(in.grav[0], 0.0);
    EXPECT_EQ(in.grav[1], 0.0);
    // Gravity acts along the ground's negative z axis.
    EXPECT_EQ(in.grav[2], -9.8);
    for (int b = 0; b < 21; ++b) EXPECT_EQ(in.mass[b], masses[b]) << b;

    struct Vec {
        int joint;
        double btj[3], itj[3];
    };
    // A sample of joints: the base, joints in the chains and both joints of the 19-20 branch. The
    // base's itj is zero, so its joint position in the ground equals the first three coordinates.
    // The itj of joint 20 equals the btj of joint 19, so both joints sit at the same point of body
    // 19.
    const Vec vecs[] = {
        {0, {0.014663084, 0.0031158909, -0.082756305}, {0.0, 0.0, 0.0}},
        {1, {-0.0013935747, -0.013522619, 0.00573595}, {0.019663084, -0.0851158909, 0.039443695}},
        {9, {0.018242402, 7.9982774e-5, 0.013873116}, {-0.00048013477, 0.0, -0.018437244}},
        {16, {0.018536116, 0.00021373151, -0.013873116}, {-0.0065476317, 0.00059246918, -0.053954532}},
        {19, {0.00071281068, -0.0014242818, 0.016567586}, {0.019663084, 0.0031158909, 0.089943695}},
        {20, {-0.0076666217, -6.3919849e-5, -0.018564541}, {0.00071281068, -0.0014242818, 0.016567586}},
    };
    for (const Vec &v : vecs)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(in.btj[v.joint][c], v.btj[c]) << v.joint;
            EXPECT_EQ(in.itj[v.joint][c], v.itj[c]) << v.joint;
        }

    // Six numbers are enough for a symmetric matrix.
    struct Iner {
        int body;
        double xx, yy, zz, xy, xz, yz;
    };
    const Iner iners[] = {
        {0, 0.0053316425, 0.00310818, 0.0063787776, 0.0020318174, 0.00016417863, -0.00025460189},
        {7, 6.182553e-6, 1.5019148e-5, 1.1328768e-5, 0.0, -7.335e-7, 0.0},
        {13, 0.00011351516, 9.3369608e-5, 4.6295534e-5, -2.39921e-7, -1.2858493e-5, -9.35674e-7},
        {20, 0.00011583601, 0.0001239683, 0.00011783781, -7.646e-8, 1.2199205e-5, 7.84944e-7},
    };
    for (const Iner &e : iners) {
        const double(&m)[3][3] = in.iner[e.body];
        // The off-diagonal values enter both mirrored places with their sign unchanged: for body 0
        // the xy value 0.0020318174 is expected at [0][1] and at [1][0].
        const double want[3][3] = {{e.xx, e.xy, e.xz}, {e.xy, e.yy, e.yz}, {e.xz, e.yz, e.zz}};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(m[i][k], want[i][k]) << e.body;
    }
    // Symmetry is checked exactly for all 21 bodies, including those whose values are not listed
    // above.
    for (int b = 0; b < 21; ++b)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(in.iner[b][i][k], in.iner[b][k][i]);

    EXPECT_EQ(in.stabvel, 0.0);
    EXPECT_EQ(in.stabpos, 0.0);
    // The calling state starts at 0 and the flags of the cached passes are all clear, so nothing
    // counts as computed yet.
    EXPECT_EQ(in.callstate, 0);
    EXPECT_EQ(in.vpkdone + in.inerdone + in.mmdone + in.mmldudone + in.wwdone + in.fs0done, 0);
    // Zero although the body masses are already filled in: the total is not part of the
    // compiled-in data.
    EXPECT_EQ(in.totmass, 0.0);
}

}  // namespace
