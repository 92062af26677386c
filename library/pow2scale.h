// Internal to the support library and the model: bringing a vector whose sum
// of squares left the normal range back to ordinary size before it is
// normalised.
#ifndef MB_POW2SCALE_H
#define MB_POW2SCALE_H

#include <cfloat>
#include <cmath>

namespace {

// Given x[0..n) and sq, its plain sum of squares: when sq has overflowed or
// fallen below the normal range (losing bits, or to zero), multiplies x by the
// power of two that brings its largest magnitude into [1, 2). Such a scaling
// is exact, but for parts too small to count beside the largest, so x keeps
// its direction and later steps give exactly what they give for the vector at
// an ordinary size. A zero vector, or one with an infinite or NaN component,
// is left as it is. Returns whether x was scaled, and then the power in
// *exponent when given (x was multiplied by 2^-*exponent).
inline bool rescale_if_extreme(double sq, double x[], int n, int *exponent = nullptr) {
    if (sq >= DBL_MIN && sq <= DBL_MAX) return false;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) return false;
        largest = std::fmax(largest, std::fabs(x[i]));
    }
    if (largest == 0.0) return false;
    const int e = std::ilogb(largest);
    for (int i = 0; i < n; ++i) x[i] = std::scalbn(x[i], -e);
    if (exponent) *exponent = e;
    return true;
}

}  // namespace

#endif  // MB_POW2SCALE_H
