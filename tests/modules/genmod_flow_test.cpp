/*
 * Checks the kinds that decide which callbacks run: step lists, do-while loops, a 256-way table,
 * two-way branches and a kind that does nothing. A test makes a record through its kind's alloc
 * and init, wires its callback slots to handlers of a bus record, calls a branch handler and reads
 * the bus cells to see what fired. Step counts go in between alloc and init, because init makes
 * the slots from them; pins, constants and wiring follow init and take effect when a handler runs.
 * The branch tests are table-driven: a row names its kind by index and its width by handler slot.
 */
#include "genmod_fixture.h"
#include "modules/port_table.h"
#include "param_names.h"

namespace {

using genmod_test::make;
using genmod_test::probe;
using genmod_test::record_ptr;

// A step list of `steps` slots, initialised.
record_ptr make_steps(module_data *(*alloc)(const char *), int (*init)(module_data *), void (*remove)(module_data *),
                      uint32_t steps) {
    record_ptr list(alloc("steps"), genmod_test::record_deleter{remove});
    // Has to be set before init, which makes as many callback slots as this count says: 3 gives
    // num_callbacks 3, and 0 gives no slot array.
    list->vars32[0] = steps;
    EXPECT_EQ(init(list.get()), 0);
    return list;
}
record_ptr make_do(uint32_t steps) { return make_steps(domod_alloc, domod_init, domod_remove, steps); }
record_ptr make_dowhile(uint32_t steps) {
    return make_steps(dowhilemod_alloc, dowhilemod_init, dowhilemod_remove, steps);
}

// A step that ends its own list after itself: it lowers the list's num_steps to 1.
void shorten_to_one(module_data *list) { list->vars32[0] = 1; }

TEST(GenmodDo, FiresItsStepsInOrder) {
    record_ptr bus = GENMOD_MAKE(busmod);
    record_ptr list = make_do(3);
    ASSERT_EQ(list->num_callbacks, 3u);
    // The preset overwrites the cell, so the bus needs no clearing first. With the preset last the
    // bus would end at 1, and with the shift last at 2.
    wire_callback(list.get(), 0, bus.get(), busmod_hnd_preset01);
    wire_callback(list.get(), 1, bus.get(), busmod_hnd_sl8);
    wire_callback(list.get(), 2, bus.get(), busmod_hnd_8set0);
    list->handlers[domod_hnd_branch](list.get());
    EXPECT_EQ(*bus->pins8[0], 0x03);  // 1, shifted to 2, bit 0 set; any other order gives another value
}

TEST(GenmodDo, EmptyListHasNoSlotsAndDoesNothing) {
    record_ptr list = make_do(0);
    EXPECT_EQ(list->num_callbacks, 0u);
    EXPECT_EQ(list->callbacks, nullptr);
    // The slot array is null here, so the branch has to find the count 0 before it touches a slot.
    domod_branch(list.get());
}

TEST(GenmodDo, RereadsItsCountAndNeverRunsPastItsSlots) {
    probe p;
    record_ptr list = make_do(3);
    // Placed in the slot by hand, with the list itself as argument, so the step changes the very
    // count that the running branch is working through.
    list->callbacks[0] = shorten_to_one;
    list->callback_args[0] = list.get();
    p.watch(list.get(), 1, 1);
    p.watch(list.get(), 2, 2);
    domod_branch(list.get());
    EXPECT_EQ(p.fired(), 0u);  // the first step ended the list

    list->vars32[domod_var32_num_steps] = 1000;  // raised after init: only the 3 slots run
    // Takes the place of shorten_to_one in slot 0, which would lower the count to 1 again and end
    // this pass before slots 1 and 2.
    p.watch(list.get(), 0, 0);
    domod_branch(list.get());
    EXPECT_EQ(p.fired(), 0x7u);
}

TEST(GenmodDoWhile, RunsOnceBeforeTestingAndRepeatsWhileCondIsNonZero) {
    record_ptr cond = GENMOD_MAKE(busmod, "cond");
    record_ptr count = GENMOD_MAKE(busmod, "count");
    busmod_go(cond.get());
    busmod_go(count.get());
    record_ptr loop = make_dowhile(2);
    loop->pins16[dowhilemod_pin16_cond] = cond->pins16[0];
    // The 8-bit condition is a decoy. The dec16 step leaves it at 0xFF, so a 16-bit branch that
    // tested this cell by mistake would never end.
    loop->pins8[dowhilemod_pin8_cond] = cond->pins8[0];
    wire_callback(loop.get(), 0, cond.get(), busmod_hnd_dec16);
    wire_callback(loop.get(), 1, count.get(), busmod_hnd_inc32);

    *cond->pins16[0] = 1;  // the first pass leaves cond at 0
    *cond->pins8[0] = 0xFF;
    loop->handlers[dowhilemod_hnd_branch16](loop.get());
    EXPECT_EQ(*count->pins32[0], 1u);

    *count->pins32[0] = 0;
    *cond->pins16[0] = 0x0100;  // low byte 0: the whole 16-bit cell is tested
    // The first pass lowers cond from 0x100 to 0xFF and the 256th brings it to 0, so the inc32
    // step has counted 0x100 passes.
    dowhilemod_branch16(loop.get());
    EXPECT_EQ(*count->pins32[0], 0x100u);
    EXPECT_EQ(*cond->pins8[0], 0xFF);

    *count->pins32[0] = 0;
    *cond->pins16[0] = 0;  // tested only after the first pass, which wraps it to 0xFFFF
    // From 0xFFFF it takes another 0xFFFF passes to reach 0, which makes 0x10000 in all. A test of
    // the low byte alone would have stopped at 0xFF00, after 0x100 passes.
    dowhilemod_branch16(loop.get());
    EXPECT_EQ(*count->pins32[0], 0x10000u);
}

TEST(GenmodDoWhile, NoStepsReturnsAtOnceEvenWithCondSet) {
    probe p;
    record_ptr loop = make_dowhile(1);
    uint32_t cond = 1;
    // No step lowers this cell, so a loop that tested it without having run a step would hang the
    // test rather than fail it.
    loop->pins32[dowhilemod_pin32_cond] = &cond;
    p.watch(loop.get(), 0, 0);
    loop->vars32[dowhilemod_var32_num_steps] = 0;
    dowhilemod_branch32(loop.get());
    EXPECT_EQ(p.fired(), 0u);

    // Made with no slots and raised later: returns rather than spinning on cond.
    record_ptr empty = make_dowhile(0);
    empty->pins32[dowhilemod_pin32_cond] = &cond;
    // The count alone now promises three steps, but num_callbacks is still 0. The loop must bound
    // itself by the slots that exist and, finding none, leave before it tests cond.
    empty->vars32[dowhilemod_var32_num_steps] = 3;
    dowhilemod_branch32(empty.get());
    EXPECT_EQ(cond, 1u);
}

TEST(GenmodTable8, FiresTheSlotOfTheSelectorsLowByte) {
    record_ptr table = GENMOD_MAKE(table8mod);
    record_ptr seen = GENMOD_MAKE(busmod, "seen");  // slot n presets the bus to n
    ASSERT_EQ(table->num_callbacks, 256u);
    for (uint64_t n = 0; n < 256; ++n) {
        // Slot 0x99 stays unwired, so 0x99 can serve below as the mark for "nothing fired": no
        // wired slot presets the bus to it.
        if (n != 0x99) wire_callback(table.get(), n, seen.get(), n);
    }
    uint8_t s8 = 0;
    uint16_t s16 = 0;
    uint32_t s32 = 0;
    table->pins8[0] = &s8;
    table->pins16[0] = &s16;
    table->pins32[0] = &s32;
    struct row { module_fn branch; uint32_t selector; uint8_t slot; };
    const row rows[] = {
        {table8mod_branch16, 0x1234, 0x34}, {table8mod_branch32, 256, 0x00},
        {table8mod_branch32, 0xFFFFFF7E, 0x7E}, {table8mod_branch8, 0xC5, 0xC5},
        {table8mod_branch16, 0xFF0C, 0x0C},
    };
    for (const row &r : rows) {
        // The three cells hold the same selector cut to their widths: 0xFFFFFF7E becomes 0x7E,
        // 0xFF7E and 0xFFFFFF7E. The slot is the low byte in each case, so 256 lands on slot 0 and
        // 0x1234 on slot 0x34.
        s8 = static_cast<uint8_t>(r.selector);
        s16 = static_cast<uint16_t>(r.selector);
        s32 = r.selector;
        *seen->pins8[0] = 0x99;
        r.branch(table.get());
        EXPECT_EQ(*seen->pins8[0], r.slot) << std::hex << r.selector;
    }
    // An unwired port does nothing.
    *seen->pins8[0] = 0x11;
    // The low byte 0x99 picks the unwired slot, so the 0x11 put in the cell just before has to
    // stay.
    s16 = 0x0199;
    table8mod_branch16(table.get());
    EXPECT_EQ(*seen->pins8[0], 0x11);
}

// A caller that writes the selector itself may fire the targets at once: the
// table answers only for its 16-bit handler on that very selector cell, and a
// target fired so is the one the handler fires, rewired targets included.
TEST(GenmodTable8, GivesItsTargetsToTheCallerOfItsOwnSelector) {
    record_ptr table = GENMOD_MAKE(table8mod);
    record_ptr seen = GENMOD_MAKE(busmod, "seen");  // slot n presets the bus to n
    for (uint64_t n = 0; n < 256; ++n) wire_callback(table.get(), n, seen.get(), n);
    uint16_t selector = 0, other_cell = 0;
    table->pins16[table8mod_pin16_selector] = &selector;
    EXPECT_EQ(table8mod_direct_targets(table8mod_branch8, table.get(), &selector).fns, nullptr);
    EXPECT_EQ(table8mod_direct_targets(table8mod_branch32, table.get(), &selector).fns, nullptr);
    EXPECT_EQ(table8mod_direct_targets(table8mod_branch16, table.get(), &other_cell).fns, nullptr);
    // The record is null here, so the handler must be compared before the record is looked into.
    EXPECT_EQ(table8mod_direct_targets(global_nothingfn, nullptr, &selector).fns, nullptr);
    const table8mod_targets targets = table8mod_direct_targets(table8mod_branch16, table.get(), &selector);
    ASSERT_NE(targets.fns, nullptr);
    // Rewired after the targets were fetched. For 0xFF0C both ways must now give 0x5A; targets
    // copied at the time of the fetch would still give 0x0C.
    wire_callback(table.get(), 0x0C, seen.get(), 0x5A);
    for (const uint16_t value : {0x1234, 0xFF0C, 0x00FF}) {
        selector = value;
        table8mod_branch16(table.get());
        const uint8_t by_handler = *seen->pins8[0];
        *seen->pins8[0] = 0x99;
        // Takes the whole 16-bit value and must pick the slot by its low byte, as the handler
        // does. The cell was set to 0x99 just before, so a call that fires nothing shows up as a
        // mismatch.
        table8mod_fire_target(targets, value);
        EXPECT_EQ(*seen->pins8[0], by_handler) << std::hex << value;
    }
    // The loop only compares the two ways with each other. This ties the last value, 0x00FF, to a
    // fixed result: slot 0xFF presets 0xFF.
    EXPECT_EQ(*seen->pins8[0], 0xFF);
}

// ---------------------------------------------------------------------------
// Branches: each case fires exactly one slot of its width.

struct branch_kind {
    const char *name;
    genmod_test::alloc_fn alloc;
    genmod_test::init_fn init;
    genmod_test::remove_fn remove;
    int form;  // 0 one cell, 1 two cells, 2 a cell and the constant
    // In handler slot order: the 8, 16 and 32-bit branch.
    module_fn named[3];
};

const branch_kind kinds[] = {
    {"istruemod", istruemod_alloc, istruemod_init, istruemod_remove, 0,
     {istruemod_branch8, istruemod_branch16, istruemod_branch32}},
    {"equalsmod", equalsmod_alloc, equalsmod_init, equalsmod_remove, 1,
     {equalsmod_branch8, equalsmod_branch16, equalsmod_branch32}},
    {"greatermod", greatermod_alloc, greatermod_init, greatermod_remove, 1,
     {greatermod_branch8, greatermod_branch16, greatermod_branch32}},
    {"lessmod", lessmod_alloc, lessmod_init, lessmod_remove, 1, {lessmod_branch8, lessmod_branch16, lessmod_branch32}},
    {"equalsconstmod", equalsconstmod_alloc, equalsconstmod_init, equalsconstmod_remove, 2,
     {equalsconstmod_branch8, equalsconstmod_branch16, equalsconstmod_branch32}},
    {"greaterconstmod", greaterconstmod_alloc, greaterconstmod_init, greaterconstmod_remove, 2,
     {greaterconstmod_branch8, greaterconstmod_branch16, greaterconstmod_branch32}},
    {"lessconstmod", lessconstmod_alloc, lessconstmod_init, lessconstmod_remove, 2,
     {lessconstmod_branch8, lessconstmod_branch16, lessconstmod_branch32}},
};
// Indices into kinds, so the two lists must keep the same order. A kind inserted in one of them
// alone would make branch_rows run against the wrong kind.
enum { k_istrue, k_equals, k_greater, k_less, k_equalsconst, k_greaterconst, k_lessconst };

class GenmodBranchKind : public ::testing::TestWithParam<branch_kind> {};

// Handler slot w serves the width 8 << w, and there are two callback slots per width, hence 3
// handlers and 6 callbacks.
TEST_P(GenmodBranchKind, NamedHandlersSitInTheirSlots) {
    const branch_kind &k = GetParam();
    record_ptr b = make(k.alloc, k.init, k.remove, k.name);
    ASSERT_EQ(b->num_handlers, 3u);
    ASSERT_EQ(b->num_callbacks, 6u);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(b->handlers[w], k.named[w]) << "slot " << w;
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenmodBranchKind, ::testing::ValuesIn(kinds),
                         name_from<&branch_kind::name>());

// One case: a is the tested cell, and b is the second cell or the constant, depending on the
// kind's form; istruemod ignores b. The width_index is 0, 1 or 2 for 8, 16 or 32 bits and is also
// the handler slot. The field holds tells whether the test is true, and so which slot of the pair
// fires.
struct branch_row {
    int kind;
    int width_index;
    uint32_t a, b;
    bool holds;
};
// Equal operands must fail both greater and less. Rows with the top bit set separate unsigned from
// signed compares: 0x80 > 0x7F holds unsigned but not as -128 > 127, and 0xFFFFFFFF < 0 fails
// unsigned but would hold as -1 < 0.
const branch_row branch_rows[] = {
    {k_istrue, 0, 0x01, 0, true},          {k_istrue, 0, 0x00, 0, false},
    {k_istrue, 1, 0x8000, 0, true},        {k_istrue, 2, 0, 0, false},
    {k_equals, 0, 0x42, 0x42, true},       {k_equals, 1, 0x1234, 0x1235, false},
    {k_equals, 2, 0xDEADBEEF, 0xDEADBEEF, true},
    {k_greater, 0, 0x80, 0x7F, true},      {k_greater, 0, 0x7F, 0x7F, false},
    {k_greater, 1, 0xFFFF, 0x0001, true},  {k_greater, 2, 0x7FFFFFFF, 0x80000000, false},
    {k_less, 0, 0x7F, 0x80, true},         {k_less, 1, 0x8000, 0x7FFF, false},
    {k_less, 2, 0xFFFFFFFF, 0, false},     {k_less, 2, 0, 0xFFFFFFFF, true},
    {k_equalsconst, 1, 0x7FFF, 0x7FFF, true}, {k_equalsconst, 1, 0xFFFF, 0x7FFF, false},
    {k_equalsconst, 0, 0x00, 0x00, true},  {k_equalsconst, 2, 0x10000, 0, false},
    {k_greaterconst, 0, 0xFF, 0x7F, true}, {k_greaterconst, 1, 0x7FFF, 0x7FFF, false},
    {k_greaterconst, 2, 0x80000000, 0x7FFFFFFF, true},
    {k_lessconst, 1, 0xF7FF, 0xF800, true}, {k_lessconst, 1, 0xF800, 0xF800, false},
    {k_lessconst, 0, 0x80, 0x81, true},    {k_lessconst, 2, 0xFFFFFFFF, 0x1, false},
};

class GenmodBranch : public ::testing::TestWithParam<branch_row> {};

TEST_P(GenmodBranch, UnsignedTestAtItsWidth) {
    const branch_row &r = GetParam();
    const branch_kind &k = kinds[r.kind];
    record_ptr b = make(k.alloc, k.init, k.remove, k.name);
    probe p;
    for (uint64_t slot = 0; slot < 6; ++slot) p.watch(b.get(), slot, slot);
    // Operands at the tested width; the other widths hold values that would flip the test.
    uint8_t a8 = 0x55, b8 = 0xAA;
    uint16_t a16 = 0x5555, b16 = 0xAAAA;
    uint32_t a32 = 0x55555555, b32 = 0xAAAAAAAA;
    if (r.width_index == 0) a8 = static_cast<uint8_t>(r.a), b8 = static_cast<uint8_t>(r.b);
    if (r.width_index == 1) a16 = static_cast<uint16_t>(r.a), b16 = static_cast<uint16_t>(r.b);
    if (r.width_index == 2) a32 = r.a, b32 = r.b;
    b->pins8[0] = &a8;
    b->pins16[0] = &a16;
    b->pins32[0] = &a32;
    // The form decides where b goes: into a second pin, into the constant, or nowhere for
    // istruemod. The constants are written after init, so the handler has to read them when it is
    // called.
    if (k.form == 1) {
        b->pins8[1] = &b8;
        b->pins16[1] = &b16;
        b->pins32[1] = &b32;
    } else if (k.form == 2) {
        b->vars8[0] = b8;
        b->vars16[0] = b16;
        b->vars32[0] = b32;
    }
    b->handlers[r.width_index](b.get());
    // Slots come in pairs per width, true first. A 32-bit test that fails gives 2 * 2 + 1 = 5, so
    // the probe must read 0x20. Comparing the whole cell also catches a second slot firing.
    const uint32_t slot = 2 * r.width_index + (r.holds ? 0 : 1);
    EXPECT_EQ(p.fired(), uint32_t{1} << slot) << k.name << " width " << 8 * (1 << r.width_index) << " "
                                               << std::hex << r.a << " " << r.b;
}

// GoogleTest needs distinct names, and several rows share kind and width, so the row index is
// added: the first two are istruemod_8_0 and istruemod_8_1.
INSTANTIATE_TEST_SUITE_P(Cases, GenmodBranch, ::testing::ValuesIn(branch_rows), [](const auto &tested) {
    return std::string(kinds[tested.param.kind].name) + "_" + std::to_string(8 << tested.param.width_index) + "_" +
           std::to_string(tested.index);
});

TEST(GenmodBranchSlots, CallbackSlotNamesFollowTheWidthPairs) {
    // The same rule as in the cases above, 2 * width index plus 1 for false: 16 bits gives 2 and
    // 3, and false at 32 bits gives 5.
    EXPECT_EQ(lessconstmod_cb_if_true16, 2);
    EXPECT_EQ(lessconstmod_cb_if_false16, 3);
    EXPECT_EQ(istruemod_cb_if_false32, 5);
}

TEST(GenmodNull, OneHandlerThatDoesNothing) {
    record_ptr n = GENMOD_MAKE(nullmod);
    ASSERT_EQ(n->num_handlers, 1u);
    EXPECT_EQ(n->handlers[nullmod_hnd_nothing], nullmod_nothing);
    n->handlers[0](n.get());
}

}  // namespace
