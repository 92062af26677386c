// Compile-time loops over the bodies of the tree, so that every pin, parent
// and frame index is a constant inside the loop body and the passes come out
// as straight-line code.
#ifndef MB_KINEMATICS_UNROLL_H
#define MB_KINEMATICS_UNROLL_H

#include <type_traits>
#include <utility>

namespace mb::kin {

template <int N>
using Const = std::integral_constant<int, N>;

namespace detail {
template <int First, class F, int... I>
inline void unroll_seq(F &&f, std::integer_sequence<int, I...>) {
    (f(Const<First + I>{}), ...);
}
}  // namespace detail

// f(Const<i>{}) for i = First .. Last, in increasing order.
template <int First, int Last, class F>
inline void unroll(F &&f) {
    static_assert(First <= Last + 1, "empty or reversed range");
    detail::unroll_seq<First>(f, std::make_integer_sequence<int, Last - First + 1>{});
}

}  // namespace mb::kin

#endif
