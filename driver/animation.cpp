// The animation frame: the two ground end points of each body's segment,
// to data.txt (one line for the whole run) and to standard output (one line
// per segment).
#include "robot_sim.h"

#include <cstdio>
#include <cstring>

#include "mbmodel.h"
#include "segment_format.h"

extern "C" {

// Column 0 is reached when the sine is +1, column 1 when it is -1.
double joint_limits_rad[20][2] = {
    {-4.3633, 4.3633},  {-4.3633, 4.3633},  {-1.7453, 1.7453}, {-1.7453, 1.7453},
    {0.0, 2.7925},      {0.0, 2.7925},      {-2.618, 0.7854},  {-2.618, 0.7854},
    {0.0, 1.0472},      {0.0, 1.0472},      {-0.5236, 1.7453}, {-0.5236, 1.7453},
    {-2.2689, 0.0},     {-2.2689, 0.0},     {-1.0472, 1.0472}, {-1.0472, 1.0472},
    {0.5236, -1.0472},  {0.5236, -1.0472},  {-2.618, 2.618},   {-1.0472, 0.5236},
};

int HEAD_HEIGHT = 1;

FILE *fid = nullptr;

}  // extern "C"

namespace {

// The head end point moves out by the amount main lowers the head joint.
constexpr double kHeadOffsetRaised = 0.059250000000000004;
static_assert(kHeadOffsetRaised == 0.034 + 0.02525, "raised head offset");

// End-point offset, from the body's own joint point in body axes, of a body
// without a child joint; false for every other body.
bool leaf_offset(int body, double offset[3]) {
    double x = 0.0, y = 0.0, z = 0.0;
    switch (body) {
    case 5: y = -0.129; break;
    case 6: y = 0.129; break;
    case 17:
    case 18: z = -0.0335; break;
    case 20: z = HEAD_HEIGHT == 1 ? kHeadOffsetRaised : 0.034; break;
    default: return false;
    }
    offset[0] = x;
    offset[1] = y;
    offset[2] = z;
    return true;
}

// The record prints nothing while no error is stored; the frame's 443
// prints then cost no call.
void print_error() {
    if (mbgerror.errorcode != 0) mbprinterr(stderr);
}

// The frame's text for the two streams, each written with one call at the
// end of the frame: the segments of data.txt follow one another, those of
// standard output end with a line break.
struct FrameText {
    static constexpr std::size_t kSize = 21 * robot_sim::kSegmentTextSize;
    char file[kSize];
    char out[kSize];
    std::size_t file_len = 0;
    std::size_t out_len = 0;

    // Both streams get the same bytes: format the segment once.
    void add_segment(const double p1[3], const double p2[3]) {
        char *text = out + out_len;
        const std::size_t len = robot_sim::format_segment(p1, p2, text);
        if (len == 0) return;
        std::memcpy(file + file_len, text, len);
        file_len += len;
        text[len] = '\n';
        out_len += len + 1;
    }

    void write() const {
        if (fid != nullptr) std::fwrite(file, 1, file_len, fid);
        std::fwrite(out, 1, out_len, stdout);
    }
};

}  // namespace

extern "C" {

int save_data_for_animation(void) {
    // Zero end points: a refused model call never prints stale or unset memory.
    double p1[3] = {0.0, 0.0, 0.0};
    double p2[3] = {0.0, 0.0, 0.0};
    double a[3] = {0.0, 0.0, 0.0};
    double b[3] = {0.0, 0.0, 0.0};
    double offset[3] = {0.0, 0.0, 0.0};
    int info[11] = {};
    int tran[6] = {};
    FrameText text;

    // The base: from the joint-0 point to the point of joint 19.
    mbgetbtj(0, a);
    print_error();
    mbpos(0, a, p1);
    print_error();
    mbgetitj(19, b);
    print_error();
    mbpos(0, b, p2);
    text.add_segment(p1, p2);

    for (int i = 1; i <= 20; ++i) {
        // First end point: the joint that carries body i.
        for (int j = 1; j <= 20; ++j) {
            mbjnt(j, info, tran);
            print_error();
            if (info[3] == i) {
                mbgetbtj(info[3], a);
                print_error();
                mbpos(info[3], a, p1);
                print_error();
            }
        }
        // Second end point: the fixed offset of a leaf, else the child joint's
        // point (the highest-numbered child wins).
        if (leaf_offset(i, offset)) {
            for (int c = 0; c < 3; ++c) offset[c] = a[c] + offset[c];
            mbpos(i, offset, p2);
        } else {
            for (int j = 1; j <= 20; ++j) {
                mbjnt(j, info, tran);
                if (info[2] == i) {
                    mbgetitj(info[3], b);
                    mbpos(info[2], b, p2);
                }
            }
        }
        text.add_segment(p1, p2);
    }
    text.write();
    return 0;
}

}  // extern "C"
