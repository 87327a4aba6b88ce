// Arithmetic, logic, shift and rotate kinds: one body per operand form and
// one operation per kind, each at 8, 16 and 32 bits. All unsigned; every
// result is cut to the handler's width.
#include <bit>

#include "modules/genmod_common.h"

using genmod::cell;
using genmod::cell_t;

namespace {

// Operations on values of one width. Sums and products are taken in 32 bits
// so that no operand is promoted to a signed int that could overflow.
struct op_not_ {
    template <typename T> static T apply(T s) { return static_cast<T>(~s); }
};
struct op_twos {
    template <typename T> static T apply(T s) { return static_cast<T>(0u - s); }
};
struct op_add {
    template <typename T> static T apply(T a, T b) { return static_cast<T>(uint32_t{a} + b); }
};
struct op_sub {
    template <typename T> static T apply(T a, T b) { return static_cast<T>(uint32_t{a} - b); }
};
struct op_mul {
    template <typename T> static T apply(T a, T b) { return static_cast<T>(uint32_t{a} * uint32_t{b}); }
};
// Division by zero gives all ones and the remainder by zero the dividend
// (as if the quotient were "infinite"), so that neither traps.
struct op_div {
    template <typename T> static T apply(T a, T b) { return b == 0 ? static_cast<T>(~T{0}) : static_cast<T>(a / b); }
};
struct op_rem {
    template <typename T> static T apply(T a, T b) { return b == 0 ? a : static_cast<T>(a % b); }
};
struct op_and_ {
    template <typename T> static T apply(T a, T b) { return static_cast<T>(a & b); }
};
struct op_or_ {
    template <typename T> static T apply(T a, T b) { return static_cast<T>(a | b); }
};
struct op_xor_ {
    template <typename T> static T apply(T a, T b) { return static_cast<T>(a ^ b); }
};

// Shifts and rotates by an 8-bit count n at the value's width w.
struct op_rr {
    template <typename T> static T apply(T v, uint8_t n) { return std::rotr(v, n % (8 * sizeof(T))); }
};
struct op_rl {
    template <typename T> static T apply(T v, uint8_t n) { return std::rotl(v, n % (8 * sizeof(T))); }
};
// Right shift: 0 for a count of the width or more.
struct op_sr {
    template <typename T> static T apply(T v, uint8_t n) { return n >= 8 * sizeof(T) ? T{0} : static_cast<T>(v >> n); }
};
// Left shift: the count modulo 32, then cut to the width.
struct op_sl {
    template <typename T> static T apply(T v, uint8_t n) { return static_cast<T>(uint32_t{v} << (n % 32)); }
};

// Operand orders of the constant kinds: a, the cell first; b, the constant first.
struct order_a {
    template <typename Op, typename T> static T apply(T s, T c) { return Op::apply(s, c); }
};
struct order_b {
    template <typename Op, typename T> static T apply(T s, T c) { return Op::apply(c, s); }
};

template <int W, typename Op>
inline void unary(module_data *r) { cell<W>(r, 0) = Op::apply(cell<W>(r, 1)); }

template <int W, typename Op>
inline void pair(module_data *r) { cell<W>(r, 0) = Op::apply(cell<W>(r, 1), cell<W>(r, 2)); }

template <int W, typename Op, typename Order>
inline void with_constant(module_data *r) {
    cell<W>(r, 0) = Order::template apply<Op>(cell<W>(r, 1), genmod::vars<W>(r)[0]);
}

constexpr int count_index(int w) { return w == 8 ? 0 : (w == 16 ? 1 : 2); }

// Value and count in cells: the counts are 8-bit pins 2, 3, 4.
template <int W, typename Op>
inline void shift(module_data *r) {
    cell<W>(r, 0) = Op::apply(cell<W>(r, 1), cell<8>(r, 2 + count_index(W)));
}
// Value in a cell, counts in vars8 slots 0, 1, 2.
template <int W, typename Op>
inline void shift_consta(module_data *r) {
    cell<W>(r, 0) = Op::apply(cell<W>(r, 1), r->vars8[count_index(W)]);
}
// Value the constant, counts in 8-bit pins 1, 2, 3.
template <int W, typename Op>
inline void shift_constb(module_data *r) {
    cell<W>(r, 0) = Op::apply(genmod::vars<W>(r)[0], cell<8>(r, 1 + count_index(W)));
}

}  // namespace

// The three width handlers of a kind from a body and its template arguments,
// then its alloc (variable and pin counts per width), init and the rest.
#define GENMOD_DEFINE_ARITH(kind, body, args, nv8, nv16, nv32, np8, np16, np32, more)                    \
    void kind##_8(module_data *record) { body<8, GENMOD_UNPAREN args>(record); }                        \
    void kind##_16(module_data *record) { body<16, GENMOD_UNPAREN args>(record); }                      \
    void kind##_32(module_data *record) { body<32, GENMOD_UNPAREN args>(record); }                      \
    static const module_fn kind##_handler_table[] = {kind##_8, kind##_16, kind##_32, more};              \
    module_data *kind##_alloc(const char *name) {                                                        \
        return gen_module_data(name, 0, nv8, nv16, nv32, 0, 0, np8, np16, np32,                         \
                               sizeof(kind##_handler_table) / sizeof(module_fn), 0);                    \
    }                                                                                                    \
    int kind##_init(module_data *record) {                                                               \
        return genmod::init_handlers(record, kind##_handler_table);                                      \
    }                                                                                                    \
    GENMOD_DEFINE_PLAIN_LIFECYCLE(kind)
#define GENMOD_UNPAREN(...) __VA_ARGS__

#define GENMOD_DEFINE_UNARY(kind, op) GENMOD_DEFINE_ARITH(kind, unary, (op_##op), 0, 0, 0, 2, 2, 2, )
#define GENMOD_DEFINE_PAIR(kind, op, more) GENMOD_DEFINE_ARITH(kind, pair, (op_##op), 0, 0, 0, 3, 3, 3, more)
#define GENMOD_DEFINE_CONST(kind, op, order) \
    GENMOD_DEFINE_ARITH(kind, with_constant, (op_##op, order_##order), 1, 1, 1, 2, 2, 2, )
#define GENMOD_DEFINE_SHIFT(kind, op) GENMOD_DEFINE_ARITH(kind, shift, (op_##op), 0, 0, 0, 5, 2, 2, )
#define GENMOD_DEFINE_SHIFT_CONSTA(kind, op) GENMOD_DEFINE_ARITH(kind, shift_consta, (op_##op), 3, 0, 0, 2, 2, 2, )
#define GENMOD_DEFINE_SHIFT_CONSTB(kind, op) GENMOD_DEFINE_ARITH(kind, shift_constb, (op_##op), 1, 1, 1, 4, 1, 1, )

void ormod_mix(module_data *record) {
    cell<16>(record, ormod_pin16_dest) =
        static_cast<uint16_t>(cell<16>(record, ormod_pin16_src_a) | cell<8>(record, ormod_pin8_src_b));
}

GENMOD_UNARY_KINDS(GENMOD_DEFINE_UNARY)
GENMOD_PAIR_KINDS(GENMOD_DEFINE_PAIR)
GENMOD_CONST_KINDS(GENMOD_DEFINE_CONST)
GENMOD_SHIFT_KINDS(GENMOD_DEFINE_SHIFT)
GENMOD_SHIFT_CONSTA_KINDS(GENMOD_DEFINE_SHIFT_CONSTA)
GENMOD_SHIFT_CONSTB_KINDS(GENMOD_DEFINE_SHIFT_CONSTB)
