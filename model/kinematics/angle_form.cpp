// Conversions between the coordinates (body 0's rotation as four Euler
// parameters) and the angle form (the same rotation as body-fixed 1-2-3
// angles). Input and output may be the same array: every entry that a
// conversion reads is read before the entry in its place is written.
#include "mbmodel.h"

namespace {

constexpr int ntransl_and_pins = 26;  // entries 0-25 are shared by both forms

}  // namespace

extern "C" {

void mbst2ang(double y[27], double angform[26]) {
    for (int i = 0; i < ntransl_and_pins; ++i) angform[i] = y[i];
    double dc[9];
    mbquat2dc(y[3], y[4], y[5], y[26], dc);
    mbdc2ang(dc, &angform[3], &angform[4], &angform[5]);
}

void mbang2st(double angform[26], double y[27]) {
    for (int i = 0; i < ntransl_and_pins; ++i) y[i] = angform[i];
    double dc[9];
    mbang2dc(angform[3], angform[4], angform[5], dc);
    mbdc2quat(dc, &y[3], &y[4], &y[5], &y[26]);
}

}  // extern "C"
