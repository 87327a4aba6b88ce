// Control flow: the empty kind, step lists, repeated step lists, port tables
// and the seven branch kinds.
#include "modules/genmod_common.h"

using genmod::cell;
using genmod::cell_t;

// ---------------------------------------------------------------------------
// Nothing.

void nullmod_nothing(module_data *) {}

// Every count but the single handler is zero, so the whole record is built in one step and init
// only has the handler table left to fill.
module_data *nullmod_alloc(const char *name) { return gen_module_data(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0); }

int nullmod_init(module_data *record) {
    // A handler's number is its position in this table. wire_callback copies the pointer at wiring
    // time, so init has to run before another record is wired to this one.
    static const module_fn table[] = {nullmod_nothing};
    return genmod::init_handlers(record, table);
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(nullmod)

// ---------------------------------------------------------------------------
// Step lists.

namespace {

// Fires the steps in order, re-reading the step count after each one; never
// beyond the callback slots that init made.
inline void run_steps(module_data *record) {
    for (uint64_t i = 0;; ++i) {
        // Records of dowhilemod come through here too, so both kinds must keep their step count at
        // the same index of vars32. With a count of 3, a step in slot 0 that sets the count to 1
        // ends the list, because i is 1 at the next test.
        const uint64_t steps = record->vars32[domod_var32_num_steps];
        if (i >= steps || i >= record->num_callbacks) return;
        fire_callback(record, i);
    }
}

template <int W>
void run_steps_while(module_data *record) {
    // No steps (or none that init made slots for): nothing could ever clear cond.
    if (record->vars32[dowhilemod_var32_num_steps] == 0 || record->num_callbacks == 0) return;
    // The condition is read after a whole pass, so the steps fire once even when cond is zero on
    // entry. A step has to bring cond to zero for the loop to end.
    do {
        run_steps(record);
    } while (cell<W>(record, dowhilemod_pin8_cond) != 0);
}

}  // namespace

void domod_branch(module_data *record) { run_steps(record); }

// Only the step count exists after alloc. The caller writes it before init, which sizes the
// callback arrays by it.
module_data *domod_alloc(const char *name) { return gen_module_data_varonly(name, 0, 0, 0, 1, 0); }

int domod_init(module_data *record) {
    static const module_fn table[] = {domod_branch};
    if (record == nullptr) return 1;
    // The count read here fixes the number of callback slots: 4 steps make 4 slots. Lowering the
    // variable later shortens the list, but raising it past 4 fires nothing more.
    const uint64_t steps = record->vars32[domod_var32_num_steps];
    if (gen_module_data_nonvaronly(record, 0, 0, 0, 0, 1, steps) == nullptr) return 1;
    return genmod::init_handlers(record, table);
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(domod)

void dowhilemod_branch8(module_data *record) { run_steps_while<8>(record); }
void dowhilemod_branch16(module_data *record) { run_steps_while<16>(record); }
void dowhilemod_branch32(module_data *record) { run_steps_while<32>(record); }

module_data *dowhilemod_alloc(const char *name) {
    module_data *record = gen_module_data_varonly(name, 0, 0, 0, 1, 0);
    // A caller that leaves the count alone gets two slots; any other count must be written before
    // init.
    if (record != nullptr) record->vars32[dowhilemod_var32_num_steps] = 2;
    return record;
}

int dowhilemod_init(module_data *record) {
    static const module_fn table[] = {dowhilemod_branch8, dowhilemod_branch16, dowhilemod_branch32};
    if (record == nullptr) return 1;
    const uint64_t steps = record->vars32[dowhilemod_var32_num_steps];
    // One cond pin per width, and the handler that is fired decides which of the three is tested.
    // All widths use the same slot number for it.
    if (gen_module_data_nonvaronly(record, 0, 1, 1, 1, 3, steps) == nullptr) return 1;
    return genmod::init_handlers(record, table);
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(dowhilemod)

// ---------------------------------------------------------------------------
// Port table: fires the slot numbered by the selector's low byte.

void table8mod_branch8(module_data *record) {
    fire_callback(record, cell<8>(record, table8mod_pin8_selector));
}
void table8mod_branch16(module_data *record) {
    // Selector 0x1203 fires slot 3, the same slot that an 8-bit selector of 3 picks.
    fire_callback(record, cell<16>(record, table8mod_pin16_selector) & 0xFFu);
}
void table8mod_branch32(module_data *record) {
    fire_callback(record, cell<32>(record, table8mod_pin32_selector) & 0xFFu);
}

module_data *table8mod_alloc(const char *name) {
    // The slots must cover 0 to 255, since fire_callback checks its slot by assert only. Slots
    // left unwired hold the empty function, so their selector values do nothing.
    return gen_module_data(name, 0, 0, 0, 0, 0, 0, 1, 1, 1, 3, table8mod_num_targets);
}

int table8mod_init(module_data *record) {
    static const module_fn table[] = {table8mod_branch8, table8mod_branch16, table8mod_branch32};
    return genmod::init_handlers(record, table);
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(table8mod)

// ---------------------------------------------------------------------------
// Branches: fire the true or the false slot of the handler's width.

namespace {

struct test_nonzero {
    // The second operand is ignored, which lets this test share one signature with the two-operand
    // tests.
    template <typename T> static bool holds(T a, T) { return a != 0; }
};
struct test_equal {
    template <typename T> static bool holds(T a, T b) { return a == b; }
};
struct test_greater {
    // Pins and variables are unsigned, so at width 8 the value 0xFF is greater than 1.
    template <typename T> static bool holds(T a, T b) { return a > b; }
};
struct test_less {
    template <typename T> static bool holds(T a, T b) { return a < b; }
};

// Operand forms: the first operand and the second one at width W.
struct form_src {
    template <int W> static cell_t<W> first(module_data *r) { return cell<W>(r, 0); }
    template <int W> static cell_t<W> second(module_data *) { return 0; }
    // Counts per width, used by branch_alloc for all three widths alike. They must cover each slot
    // that first and second read.
    static constexpr int vars = 0, pins = 1;
};
struct form_pair {
    template <int W> static cell_t<W> first(module_data *r) { return cell<W>(r, 0); }
    template <int W> static cell_t<W> second(module_data *r) { return cell<W>(r, 1); }
    static constexpr int vars = 0, pins = 2;
};
struct form_const {
    template <int W> static cell_t<W> first(module_data *r) { return cell<W>(r, 0); }
    // The constant is read from the variable at each firing, so a new value counts from the next
    // branch on.
    template <int W> static cell_t<W> second(module_data *r) { return genmod::vars<W>(r)[0]; }
    static constexpr int vars = 1, pins = 1;
};

template <int W, typename Form, typename Test>
inline void branch(module_data *record) {
    // Slots go in pairs, true before false: width index 1 uses slot 2 when the test holds and slot
    // 3 when it does not.
    const uint64_t true_slot = 2 * genmod::width_index<W>;
    const bool holds = Test::holds(Form::template first<W>(record), Form::template second<W>(record));
    fire_callback(record, holds ? true_slot : true_slot + 1);
}

template <typename Form>
module_data *branch_alloc(const char *name) {
    // Three handlers, one per width, and six callbacks, a pair per width. A side left unwired
    // fires the empty function, so the branch simply ends there.
    return gen_module_data(name, 0, Form::vars, Form::vars, Form::vars, 0, 0, Form::pins, Form::pins, Form::pins,
                           3, 6);
}

}  // namespace

// The form and test arguments are pasted onto form_ and test_, so a list entry must name structs
// defined above.
#define GENMOD_DEFINE_BRANCH(kind, form, test)                                                       \
    void kind##_branch8(module_data *record) { branch<8, form_##form, test_##test>(record); }       \
    void kind##_branch16(module_data *record) { branch<16, form_##form, test_##test>(record); }     \
    void kind##_branch32(module_data *record) { branch<32, form_##form, test_##test>(record); }     \
    module_data *kind##_alloc(const char *name) { return branch_alloc<form_##form>(name); }          \
    int kind##_init(module_data *record) {                                                           \
        static const module_fn table[] = {kind##_branch8, kind##_branch16, kind##_branch32};         \
        return genmod::init_handlers(record, table);                    \
    }                                                                                                \
    GENMOD_DEFINE_PLAIN_LIFECYCLE(kind)
GENMOD_BRANCH_KINDS(GENMOD_DEFINE_BRANCH)
