/*
 * Drives the machine's loop pass, its timer callbacks and its whole start-up and shut-down without
 * the real modules. The loop functions are templates over a struct of static functions, so the
 * tests pass in structs that log or count calls and look at the result afterwards. Timing settings
 * and flags are process-wide, which is why the fixtures reset them first and a test then sets what
 * it needs. Passes run on the test's own thread; where one has to wait, a second thread plays the
 * timer. The phase tests call zezi_main with a table of functions that append to an event list.
 */
#include "machine/zezi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <algorithm>

#include "machine/zezi_loop.h"
#include "machine/zezi_timing.h"
#include "param_names.h"
#include "wait_until.h"

namespace {

// ---------------------------------------------------------------------------
// The loop pass against recording stand-ins of the clocked kinds.

struct cycle_call {
    // 'c' for the CPU, 'v' for the CRT controller, 'i' for the host interface.
    char who;
    uint16_t count;
    uint8_t division;
    int sync;
};
// Global because the static functions below have no object to write to; LoopPass empties it before
// each test.
std::vector<cycle_call> calls;
int cpu_resets = 0;
int pio_retis = 0;

// The pass picks these functions at compile time, so a derived struct replaces one of them simply
// by declaring the same name again, as stopping_kinds does with interf_cycle.
struct recording_kinds {
    static void cpu_cycle(module_data *, uint16_t count, uint8_t division, int sync) {
        calls.push_back({'c', count, division, sync});
    }
    static void crtc_cycle(module_data *, uint16_t count, uint8_t division, int sync) {
        calls.push_back({'v', count, division, sync});
    }
    static void interf_cycle(module_data *, uint16_t count, uint8_t division, int sync) {
        calls.push_back({'i', count, division, sync});
    }
};

void count_reset(module_data *) { ++cpu_resets; }
void count_reti(module_data *) { ++pio_retis; }

class LoopPass : public ::testing::Test {
protected:
    // The timing state is reset before anything else, since settings left by an earlier test would
    // change the pass. The null targets are enough here because the recording functions ignore the
    // module pointer; only the CPU and PIO records need handlers to be called.
    void SetUp() override {
        reset_timing_state();
        calls.clear();
        cpu_resets = 0;
        pio_retis = 0;
        cpu = gen_module_data("cpu", 1, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0);
        pio = gen_module_data("pio", 0, 0, 0, 0, 0, 0, 0, 0, 0, 14, 0);
        cpu->handlers[loop_cpu_reset_handler] = count_reset;
        pio->handlers[loop_pio_reti_handler] = count_reti;
        targets = {cpu, nullptr, nullptr, pio, &reti_cell};
    }
    void TearDown() override {
        free_module_record(cpu);
        free_module_record(pio);
    }
    std::vector<cycle_call> crtc_calls() const {
        std::vector<cycle_call> out;
        for (const cycle_call &call : calls)
            if (call.who == 'v') out.push_back(call);
        return out;
    }
    module_data *cpu = nullptr;
    module_data *pio = nullptr;
    // The pass reads and clears this cell through the pointer in targets, so it has to live as
    // long as the fixture.
    uint32_t reti_cell = 0;
    loop_targets targets{};
    // Character clocks not yet handed to the CRT controller, carried from pass to pass. GoogleTest
    // builds a new fixture object for each test, so it starts at 0 without help from SetUp.
    uint32_t char_clocks = 0;
};

TEST_F(LoopPass, ClocksCpuAndHostEveryPassInOrderWithTheSyncFlag) {
    sync_point = 1;
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    // An ASSERT, because the checks below index into calls and order; with another number of calls
    // they would read past an end.
    ASSERT_EQ(calls.size(), 6u);
    const char order[] = {'c', 'v', 'i', 'c', 'v', 'i'};
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].who, order[i]) << i;
    // One pass is four CPU clocks, the unit behind the budget figures in the later tests.
    EXPECT_EQ(calls[0].count, 4);
    EXPECT_EQ(calls[0].division, 1);
    EXPECT_EQ(calls[0].sync, 1);  // the flag taken at the start of the pass
    EXPECT_EQ(calls[2].sync, 1);
    EXPECT_EQ(calls[3].sync, 0);  // and cleared by taking it
    EXPECT_EQ(sync_point.load(), 0);
}

// A pass adds two character clocks. Once the sum is above the granularity, the controller gets the
// sum divided by the division, and the remainder stays for later.
struct batch_case {
    uint32_t granularity;
    uint8_t division;
    std::vector<uint16_t> counts;  // crtc counts over six passes
};
// With granularity 1 and division 4, the first pass has 2 clocks, which make 0 units; the second
// has 4, which make 1. That gives 0, 1, 0, 1. With granularity 5 the sums 2 and 4 are held back
// and 6 is handed over, so six passes make two calls.
const batch_case batch_cases[] = {
    {1, 1, {2, 2, 2, 2, 2, 2}},
    {1, 4, {0, 1, 0, 1, 0, 1}},
    {5, 1, {6, 6}},           // accumulates until above the granularity
    {3, 2, {2, 2, 2}},
};

// Names a case of the CRT controller's batching after its granularity and division.
template <class Case>
std::string granularity_division_name(const ::testing::TestParamInfo<Case> &tested) {
    // Gives names such as Granularity5Division1. GoogleTest wants the names within one suite to be
    // unique, so two cases of a table must not share both numbers.
    return "Granularity" + std::to_string(tested.param.granularity) + "Division" +
           std::to_string(int{tested.param.division});
}

class LoopPassCrtcBatch : public LoopPass, public ::testing::WithParamInterface<batch_case> {};

TEST_P(LoopPassCrtcBatch, FollowsGranularityAndDivision) {
    const batch_case &c = GetParam();
    char_clocks = 0;
    crtc_granularity = c.granularity;
    crtc_clock_division = c.division;
    for (int pass = 0; pass < 6; ++pass) sync_clock_pass<recording_kinds>(targets, char_clocks);
    std::vector<uint16_t> counts;
    for (const cycle_call &call : crtc_calls()) {
        counts.push_back(call.count);
        EXPECT_EQ(call.division, c.division);
    }
    // Calls with a count of 0 are compared too: a batch too small for one unit still reaches the
    // controller as a call.
    EXPECT_EQ(counts, c.counts);
}

INSTANTIATE_TEST_SUITE_P(Settings, LoopPassCrtcBatch, ::testing::ValuesIn(batch_cases),
                         granularity_division_name<batch_case>);

struct run_case {
    const char *what;
    uint32_t granularity;
    uint8_t division;
    // Clocks already pending before the first run, so that a run can begin in the middle of a
    // batch.
    uint32_t start_clocks;
    std::vector<uint32_t> runs;  // passes handed over in one go, one after another
};
// The starts and lengths put the end of a run before, at and beyond a batch's end. From 127 clocks
// one pass gives 129, above 128, so the very first pass runs the controller; 64 passes from 0 give
// exactly 128, which is not yet above it.
const run_case run_cases[] = {
    {"every clock", 1, 1, 0, {1, 7, 64}},
    {"coarsest", 128, 16, 0, {63, 1, 200, 3}},
    {"coarsest, one clock short", 128, 16, 127, {1, 1, 300}},
    {"granularity 5, division 4", 5, 4, 3, {2, 9, 1, 40}},
    {"granularity 3, division 2", 3, 2, 9, {5, 5}},
    {"division 8", 1, 8, 0, {33, 1, 17}},
    {"granularity 128 from 200 clocks", 128, 1, 200, {1, 500}},
    {"coarsest, whole batches", 128, 16, 0, {64, 64}},
    {"granularity 128 across batches", 128, 1, 0, {64, 65, 1, 130}},
    {"granularity 2", 2, 1, 1, {1, 2, 3, 4}},
    {"granularity 7", 7, 1, 6, {3, 4, 11}},
};

class LoopPassCrtcRun : public LoopPass, public ::testing::WithParamInterface<run_case> {
protected:
    // Returns the units handed over in each run, followed by the clocks left at the end. Two equal
    // results therefore mean the same progress after every run and the same remainder to go on
    // with.
    std::vector<uint32_t> units_after_each_run(bool one_by_one) {
        const run_case &c = GetParam();
        std::vector<uint32_t> units;
        // Set afresh on each call, so the two ways of running do not influence each other,
        // whichever the comparison evaluates first.
        char_clocks = c.start_clocks;
        for (uint32_t run : c.runs) {
            calls.clear();
            if (one_by_one) {
                for (uint32_t pass = 0; pass < run; ++pass) sync_clock_crtc<recording_kinds>(targets, char_clocks, 0);
            } else {
                sync_clock_crtc_passes<recording_kinds>(targets, char_clocks, run);
                // Passes taken in one go must be merged into a single call, or none if no batch is
                // complete.
                EXPECT_LE(calls.size(), 1u);
            }
            // Summed up, because pass by pass the same units may come in several smaller calls.
            uint32_t sum = 0;
            for (const cycle_call &call : calls) {
                EXPECT_EQ(call.division, c.division);
                sum += call.count;
            }
            units.push_back(sum);
        }
        units.push_back(char_clocks);
        return units;
    }
};

// Passes run as one hand the CRT controller the steps of passes run one by one.
TEST_P(LoopPassCrtcRun, ShareOfManyPassesInOneGoEqualsPassByPass) {
    const run_case &c = GetParam();
    crtc_granularity = c.granularity;
    crtc_clock_division = c.division;
    EXPECT_EQ(units_after_each_run(false), units_after_each_run(true));
}

// Until the pass in which the CRT controller next runs, passes only add to its
// count: the run ahead leaves it behind over exactly those.
TEST_P(LoopPassCrtcRun, IdlePassesEndJustBeforeTheControllerRuns) {
    const run_case &c = GetParam();
    crtc_granularity = c.granularity;
    crtc_clock_division = c.division;
    // Tries each pending count from zero to beyond two batches. For granularity 5 and division 4
    // these are the 22 starts from 0 to 21.
    for (uint32_t start = 0; start < 2 * c.granularity + 2 * c.division + 4; ++start) {
        char_clocks = start;
        uint32_t passes = 0;
        // The log is emptied in each round, so the condition looks at this pass alone; it asks for
        // an empty log first because back() needs an element.
        do {  // a batch of no units does nothing
            calls.clear();
            sync_clock_crtc<recording_kinds>(targets, char_clocks, 0);
            ++passes;
        } while (calls.empty() || calls.back().count == 0);
        // The last pass counted did the work, so one less were idle. With granularity 1 and
        // division 1 from 0 clocks, the first pass already hands over 2 units and the answer is 0.
        // The function gets start, as char_clocks has moved on by now.
        EXPECT_EQ(sync_clock_crtc_idle_passes(start), passes - 1) << "from " << start << " clocks";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LoopPassCrtcRun, ::testing::ValuesIn(run_cases), name_from_what());

// How many passes may run as one: as many as the host interface stays quiet
// for, ending with the pass in which the throttle would begin to wait.
uint64_t quiet_clocks_now = 0;
// Adds what the run-ahead length needs: a CPU that claims to have run the full count and a host
// interface whose quiet time the test sets. SetUp does not reset quiet_clocks_now, so each test
// that uses this struct sets it first.
struct ahead_kinds : recording_kinds {
    static uint32_t cpu_run_ahead(module_data *, uint32_t count, z80_run_ahead_fn, void *) { return count; }
    static uint64_t interf_quiet_clocks() { return quiet_clocks_now; }
    static void interf_count_quiet_clocks(module_data *, uint16_t) {}
};

// The budget counts only while the throttle is on; most is the caller's own upper limit for the
// run.
struct length_case {
    const char *what;
    uint64_t quiet_clocks;
    int throttle;
    int64_t budget;
    uint64_t most;
    uint32_t passes;
};
// The quiet clocks are divided by the four of a pass, and the pass in which the host has work is
// added: 400 / 4 + 1 = 101, while 3 / 4 + 1 = 1. From a budget of -498 one pass leads to -502,
// below -500, so the run ends there. Even a budget already below the point gives one pass, never
// zero.
const length_case length_cases[] = {
    {"host busy in the next pass", 0, 0, 0, 1000, 1},
    {"not one pass of four clocks quiet", 3, 0, 0, 1000, 1},
    {"one quiet pass, then one with work", 4, 0, 0, 1000, 2},
    {"hundred quiet passes", 400, 0, 0, 1000, 101},
    {"never past the passes asked for", 400, 0, 0, 50, 50},
    {"never past the most passes", 1000000, 0, 0, 100000, run_ahead_max_passes},
    // Budget 0, catch-up point 500: pass 126 goes below -500.
    {"throttle with budget 0", 1000000, 1, 0, 1000, 126},
    {"throttle waits in the next pass", 1000000, 1, -498, 1000, 1},
    {"throttle below the catch-up point", 1000000, 1, -501, 1000, 1},
};

class LoopPassRunAhead : public LoopPass, public ::testing::WithParamInterface<length_case> {};

TEST_P(LoopPassRunAhead, LengthFollowsTheQuietHostAndTheThrottle) {
    const length_case &c = GetParam();
    quiet_clocks_now = c.quiet_clocks;
    do_throttle = c.throttle;
    actual_clocks = c.budget;
    EXPECT_EQ(sync_clock_run_length<ahead_kinds>(c.most), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LoopPassRunAhead, ::testing::ValuesIn(length_cases), name_from_what());

// The host is quiet and the throttle off, so only the pending sync flag can bring the length down
// to one.
TEST_F(LoopPass, ATicksPassRunsAlone) {
    sync_point = 1;
    quiet_clocks_now = 1000000;
    do_throttle = 0;
    EXPECT_EQ(sync_clock_run_length<ahead_kinds>(1000), 1u);
}

// The reset flag is a level, not an edge: while it is set, each pass calls the CPU's reset handler
// again, until it is cleared.
TEST_F(LoopPass, ResetFlagHoldsCpuResetEveryPass) {
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(cpu_resets, 0);
    set_reset_flag(nullptr);
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(cpu_resets, 2);
    clear_reset_flag(nullptr);
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(cpu_resets, 2);
}

// The cell holds a count, but a pass turns any number of pending ones into one handler call: 3
// gives 1. As the pass clears the cell, the next has nothing to signal.
TEST_F(LoopPass, RetiCountIsClearedAndSignalledOnce) {
    reti_cell = 3;
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(reti_cell, 0u);
    EXPECT_EQ(pio_retis, 1);
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(pio_retis, 1);
}

int passes_before_stop = 0;
struct stopping_kinds : recording_kinds {
    static void interf_cycle(module_data *, uint16_t, uint8_t, int) {
        // Switches the power off from inside the third pass. The host interface comes last in a
        // pass, so the loop must not begin a fourth.
        if (++passes_before_stop == 3) stop_emulator(nullptr);
    }
};

TEST_F(LoopPass, LoopEndsWhenPowerIsSwitchedOff) {
    // Not part of the fixture's reset, so it is cleared here; the equality test above would never
    // match if the count started beyond 3.
    passes_before_stop = 0;
    sync_clock_loop<stopping_kinds>(targets, char_clocks);
    EXPECT_EQ(passes_before_stop, 3);
}

TEST_F(LoopPass, NoWaitWhileBudgetIsWithinCatchupPoint) {
    timer_speed_emul_on(nullptr);
    // Must come after speed emulation is switched on, since that sets the budget back to 0. No
    // other thread sends ticks here, so a pass that waited would not return.
    actual_clocks = -496;  // becomes -500 in the pass: not below -500
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(loop_budget(), -500);
    EXPECT_EQ(is_wait.load(), 0u);
}

TEST_F(LoopPass, WaitsBelowCatchupPointUntilATickRefillsTheBudget) {
    timer_speed_emul_on(nullptr);
    timer_period_x = 1000000;
    actual_clocks = -497;  // becomes -501
    std::atomic<bool> ticked{false};
    std::thread ticker([&] {
        // EXPECT rather than ASSERT: an ASSERT would leave the lambda without the tick below, and
        // a pass that began to wait late would then hang.
        EXPECT_TRUE(wait_until([] { return is_wait.load() == 1u; })) << "the pass did not wait";
        ticked = true;
        speed_throttle();
    });
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    ticker.join();
    EXPECT_TRUE(ticked.load());
    // One tick is worth 1000000 / 296 = 3378 clocks, rounded down, so the budget ends at 2877.
    EXPECT_EQ(actual_clocks.load(), -501 + 1000000 / 296);
    // The tick may count the wait once more after the loop has stopped
    // waiting; the next pass sets it back.
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(is_wait.load(), 0u);
}

// The state of a thread: 'S' while it sleeps, 'R' while it runs (or spins).
char thread_state(pid_t tid) {
    // The second field is the thread's name in brackets, which may itself hold blanks and
    // brackets. So the search is for the last ')', and the state is two characters after it. A
    // file that cannot be read gives an empty line and '?', which a caller waiting for 'S' takes
    // as not yet asleep.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

// One way to end a wait, and the budget, throttle and power flags that must be found afterwards.
struct end_case {
    const char *what;
    void (*end)();
    int64_t budget;
    int32_t throttle;
    int32_t power;
};
// A tick adds its 3378 clocks, switching emulation off starts the budget again at 0, and a stop
// leaves it at -501 and only clears the power flag.
const end_case end_cases[] = {
    {"tick", [] { speed_throttle(); }, -501 + 1000000 / 296, 1, 1},
    {"speed emulation off", [] { timer_speed_emul_off(nullptr); }, 0, 0, 1},
    {"stop", [] { stop_emulator(nullptr); }, -501, 1, 0},
};

class LoopPassWait : public LoopPass, public ::testing::WithParamInterface<end_case> {};

TEST_P(LoopPassWait, SleepsUntilItsEnd) {
    const end_case &c = GetParam();
    timer_speed_emul_on(nullptr);
    timer_period_x = 1000000;
    actual_clocks = -497;  // becomes -501 in the pass
    // Taken on this thread, because it is the one that runs the pass and goes to sleep.
    const pid_t loop_thread = ::gettid();
    std::atomic<bool> returned{false};
    bool slept = false;
    std::thread other([&] {
        // Bounded, so that a wait that never sleeps fails instead of hanging.
        slept = wait_until([&] { return is_wait.load() == 1 && thread_state(loop_thread) == 'S'; }, wait_limit_seconds,
                           1);
        c.end();
        if (!wait_until([&] { return returned.load(); }, wait_limit_seconds, 1)) {
            // The way out failed: release the loop so the test ends.
            actual_clocks = 1 << 20;
            // The large budget alone would not wake a sleeping thread; the tick after it does.
            speed_throttle();
        }
    });
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    returned = true;
    other.join();
    // A plain bool is enough for slept, as it is read only after join.
    EXPECT_TRUE(slept);
    EXPECT_EQ(loop_budget(), c.budget);
    EXPECT_EQ(do_throttle.load(), c.throttle);
    EXPECT_EQ(zezi_power_flag.load(), c.power);
}

INSTANTIATE_TEST_SUITE_P(Ends, LoopPassWait, ::testing::ValuesIn(end_cases), name_from_what());

// Counts instead of recording, as the test below runs very many passes and a log of them would
// only grow.
struct idle_kinds {
    static inline uint64_t passes = 0;
    static void cpu_cycle(module_data *, uint16_t, uint8_t, int) { ++passes; }
    static void crtc_cycle(module_data *, uint16_t, uint8_t, int) {}
    static void interf_cycle(module_data *, uint16_t, uint8_t, int) {}
};

// Checks that no credit is lost when ticks and passes change the budget from two threads. The sum
// holds for whatever number of passes the threads happen to run, because those are counted.
TEST_F(LoopPass, EveryTickCreditReachesTheBudgetWhileTheLoopRunsAndWaits) {
    timer_speed_emul_on(nullptr);
    timer_period_x = 1000000;
    idle_kinds::passes = 0;
    constexpr int ticks = 2000;
    std::thread ticker([] {
        // A tick whenever the loop has run ahead and waits, then a stop.
        for (int tick = 0; tick < ticks;) {
            // The wait counter can stay set for a moment after a tick, so the sign of the budget
            // is asked as well: the next tick comes only when the last credit is used up. This
            // also keeps the budget far below the limit at which a tick would cut it and spoil the
            // sum.
            if (is_wait.load() != 0 && actual_clocks.load() < 0) {
                speed_throttle();
                ++tick;
            } else {
                std::this_thread::yield();
            }
        }
        stop_emulator(nullptr);
    });
    sync_clock_loop<idle_kinds>(targets, char_clocks);
    ticker.join();
    // The brackets matter: each tick credits the rounded-down 3378, so the division comes before
    // the multiplication.
    EXPECT_EQ(loop_budget(), int64_t{ticks} * (1000000 / 296) - 4 * static_cast<int64_t>(idle_kinds::passes));
}

TEST_F(LoopPass, SwitchingSpeedEmulationStartsTheBudgetAfresh) {
    timer_speed_emul_on(nullptr);
    // A hundred passes use 400 clocks, which stays within the catch-up point of 500, so none of
    // them waits for a tick that nobody sends.
    for (int pass = 0; pass < 100; ++pass) sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(loop_budget(), -400);
    timer_speed_emul_off(nullptr);
    timer_speed_emul_on(nullptr);
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    // Only the one pass since switching on counts; a budget carried over would show -404.
    EXPECT_EQ(loop_budget(), -4);
}

TEST_F(LoopPass, NeverWaitsWithSpeedEmulationOff) {
    timer_speed_emul_off(nullptr);
    actual_clocks = -100000;
    sync_clock_pass<recording_kinds>(targets, char_clocks);
    EXPECT_EQ(actual_clocks.load(), -100000);  // the budget is not touched either
}

// ---------------------------------------------------------------------------
// The timer callbacks called directly.

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        reset_timing_state();
        timer_period_x = 1000000;  // 1 ms in ns, as after start-up
        // Set directly instead of through timer_speed_emul_on, which would also change the budget
        // and the CRT controller's settings.
        do_throttle = 1;
    }
};

TEST_F(Timers, TickCreditsOneTicksClocksAndSetsSync) {
    speed_throttle();
    // 1000000 ns divided by the clock period of 296 is 3378 and a rest, which is dropped.
    EXPECT_EQ(actual_clocks.load(), 3378);
    EXPECT_EQ(sync_point.load(), 1);
    EXPECT_EQ(throttle_call_count.load(), 1u);
}

// A paused tick is left out of the call count as well as the budget, while the sync flag still
// goes up for the next pass.
TEST_F(Timers, PausedTickOnlySetsSync) {
    pause_emulation(nullptr);
    speed_throttle();
    EXPECT_EQ(sync_point.load(), 1);
    EXPECT_EQ(throttle_call_count.load(), 0u);
    EXPECT_EQ(actual_clocks.load(), 0);
    restart_emulation(nullptr);
    speed_throttle();
    EXPECT_EQ(throttle_call_count.load(), 1u);
}

// The count goes on without the throttle because overlook_timer works out the timer's real period
// from it.
TEST_F(Timers, TickWithoutThrottleCountsButCreditsNothing) {
    do_throttle = 0;
    speed_throttle();
    EXPECT_EQ(throttle_call_count.load(), 1u);
    EXPECT_EQ(actual_clocks.load(), 0);
}

// Settings before the tick and those wanted after it. Higher numbers are coarser: the CRT
// controller is called less often or gets fewer units.
struct fidelity_case {
    uint32_t granularity;
    uint8_t division;
    uint32_t want_granularity;
    uint8_t want_division;
};
// Granularity grows by one up to 128; then it starts again at 1 with the division doubled, up to
// 16.
const fidelity_case behind_cases[] = {
    {5, 1, 6, 1},
    {128, 4, 1, 8},    // granularity at its maximum: the division doubles
    {128, 16, 128, 16} // both at their maxima: nothing changes
};

class TimersBehind : public Timers, public ::testing::WithParamInterface<fidelity_case> {};

TEST_P(TimersBehind, FallingBehindCutsBudgetAndLowersFidelity) {
    const fidelity_case &c = GetParam();
    crtc_granularity = c.granularity;
    crtc_clock_division = c.division;
    // Starts at 56623, so that the credit of 3378 leads to 60001, just one clock over the limit.
    actual_clocks = 60001 - 3378;  // max_clockovr + 1 after the tick's credit
    speed_throttle();
    EXPECT_EQ(actual_clocks.load(), 50000);
    EXPECT_EQ(crtc_granularity.load(), c.want_granularity);
    EXPECT_EQ(crtc_clock_division.load(), c.want_division);
}

INSTANTIATE_TEST_SUITE_P(Settings, TimersBehind, ::testing::ValuesIn(behind_cases),
                         granularity_division_name<fidelity_case>);

// Here the value to cut back to, 5000, is higher than the limit of 1000. The tick brings 2000 to
// 5378, and cutting to 5000 would leave the budget over its limit, so the lower of the two has to
// win.
TEST_F(Timers, CutBackAboveTheLimitStillThrottles) {
    max_clockovr = 1000;
    max_clockovr_pb = 5000;
    actual_clocks = 2000;
    speed_throttle();
    EXPECT_LE(actual_clocks.load(), 1000);
}

// The reverse of falling behind: granularity shrinks by one, and from 1 it jumps to 128 with the
// division halved. At 1 and 1 there is nothing finer left.
const fidelity_case ahead_cases[] = {
    {5, 1, 4, 1},
    {1, 8, 128, 4},
    {1, 1, 1, 1},
};

class TimersAhead : public Timers, public ::testing::WithParamInterface<fidelity_case> {};

TEST_P(TimersAhead, WaitingLagPointTicksRaisesFidelity) {
    const fidelity_case &c = GetParam();
    crtc_granularity = c.granularity;
    crtc_clock_division = c.division;
    // So far below the catch-up point that two credits of 3378 do not end the wait.
    actual_clocks = -100000;
    is_wait = 1;
    speed_throttle();  // first tick of the wait only counts it
    EXPECT_EQ(is_wait.load(), 2u);
    EXPECT_EQ(crtc_granularity.load(), c.granularity);
    // The second tick reaches the lag point of 2: the settings get finer and the wait counter goes
    // back to 1, so a further step needs another full lag.
    speed_throttle();
    EXPECT_EQ(crtc_granularity.load(), c.want_granularity);
    EXPECT_EQ(crtc_clock_division.load(), c.want_division);
    EXPECT_EQ(is_wait.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Settings, TimersAhead, ::testing::ValuesIn(ahead_cases),
                         granularity_division_name<fidelity_case>);

// The period is the window of 2000000000 ns divided by the ticks counted in it. 2000 ticks give
// 1000000 ns, and 1999 give 1000500.
TEST_F(Timers, RecalibrationMeasuresWholeUndisturbedWindows) {
    throttle_call_count = 2000;
    overlook_timer();  // the first window after start is discarded
    EXPECT_EQ(timer_period_x.load(), 1000000u);
    // The count is cleared even when the window is discarded, so that the next one starts from
    // zero.
    EXPECT_EQ(throttle_call_count.load(), 0u);

    throttle_call_count = 1999;
    overlook_timer();
    EXPECT_EQ(timer_period_x.load(), 2000000000u / 1999);  // not rounded to hundreds

    pause_emulation(nullptr);
    // 500 ticks would give a period of 4000000 ns, so a window wrongly used, during the pause or
    // just after it, would show at once.
    throttle_call_count = 500;
    overlook_timer();
    restart_emulation(nullptr);
    throttle_call_count = 500;
    overlook_timer();  // first window after the pause: discarded
    EXPECT_EQ(timer_period_x.load(), 2000000000u / 1999);
    throttle_call_count = 2000;
    overlook_timer();
    EXPECT_EQ(timer_period_x.load(), 1000000u);
}

TEST_F(Timers, RecalibrationWithTooFewTicksKeepsThePeriod) {
    // Marks the first window as already past. Otherwise it would be discarded anyway and the low
    // counts would not be tested.
    overlook_timer_firstcall = 0;
    // A count of 0 cannot be divided by, and 1 or 19 would stretch the period to 2 s or about 105
    // ms.
    for (uint64_t ticks : {0u, 1u, 19u}) {
        throttle_call_count = ticks;
        overlook_timer();
        EXPECT_EQ(timer_period_x.load(), 1000000u) << ticks;
    }
}

// Switching off saves the present settings and then goes to the maxima. A second off therefore
// saves 128 and 16 over the 7 and 1 of the first, and switching on brings those back. The budget
// of 99 has to be gone as well.
TEST(SpeedHooks, OffTwiceSavesTheMaximaSoOnRestoresThem) {
    reset_timing_state();
    timer_speed_emul_on(nullptr);  // before any off: granularity 1, division 1
    EXPECT_EQ(crtc_granularity.load(), 1u);
    EXPECT_EQ(crtc_clock_division.load(), 1);
    crtc_granularity = 7;
    timer_speed_emul_off(nullptr);
    EXPECT_EQ(crtc_granularity.load(), 128u);
    EXPECT_EQ(crtc_clock_division.load(), 16);
    timer_speed_emul_off(nullptr);
    actual_clocks = 99;
    timer_speed_emul_on(nullptr);
    EXPECT_EQ(do_throttle.load(), 1);
    EXPECT_EQ(actual_clocks.load(), 0);
    EXPECT_EQ(crtc_granularity.load(), 128u);
    EXPECT_EQ(crtc_clock_division.load(), 16);
}

// ---------------------------------------------------------------------------
// The start-up and shut-down phases against a machine of stand-in kinds.

std::vector<std::string> events;
// Start-up stores the created records here through the addresses in fake_instances, and shut-down
// has to set them back to null.
module_data *first_instance = nullptr;
module_data *second_instance = nullptr;
// The index of the instance that is to fail, counted from 0 in order of creation; -1 means none.
int fail_alloc_at = -1;
int fail_init_at = -1;
int fail_timer = 0;  // 1: the throttle timer, 2: the recalibration timer
int created = 0;

module_data *fake_alloc(const char *name) {
    events.push_back(std::string("alloc ") + name);
    // The event is logged before the failure, so a failed creation also shows in the list. The old
    // value of created is compared: 0 for the first instance, 1 for the second.
    if (created++ == fail_alloc_at) return nullptr;
    return gen_module_data(name, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}
int signal_in_init = 0;  // a stop signal that comes while the first instance initialises
int fake_init(module_data *record) {
    events.push_back(std::string("init ") + record->name);
    // raise returns only after a handler in this thread has run, so the stop request is in place
    // while start-up still has steps to do.
    if (signal_in_init != 0 && record == first_instance) ::raise(signal_in_init);
    // The mark in vars8[0] is set by the parameters step of fake_machine, which runs between
    // creation and initialising.
    return record->vars8[0] == 1 ? 1 : 0;
}
void fake_go(module_data *record) { events.push_back(std::string("go ") + record->name); }
void fake_stop(module_data *record) { events.push_back(std::string("stop ") + record->name); }
void fake_remove(module_data *record) {
    // The name is read before the record is freed.
    events.push_back(std::string("remove ") + record->name);
    free_module_record(record);
}

const kind_functions fake_kind = {fake_alloc, fake_init, fake_go, fake_stop, fake_remove};
// The long name appears in error messages, the short one is handed to the create function and so
// ends up in the events.
const netlist_instance fake_instances[] = {
    {&first_instance, "first_instance", "first", &fake_kind},
    {&second_instance, "second_instance", "second", &fake_kind},
};
std::string parameters_path;

const machine_netlist fake_machine = {
    fake_instances,
    2,
    [](const char *control_file) {
        parameters_path = control_file;
        events.push_back("parameters");
        // Both records exist by now and neither is initialised, so the chosen one can be marked to
        // fail.
        if (fail_init_at >= 0) (fail_init_at == 0 ? first_instance : second_instance)->vars8[0] = 1;
    },
    [] { events.push_back("wire"); },
    [] { events.push_back("run"); },
    [](void (*callback)(), long ticks) {
        const bool throttle = callback == speed_throttle;
        events.push_back(std::string("install ") + (throttle ? "throttle " : "overlook ") + std::to_string(ticks));
        // The attempt is logged first; a timer that answers -1 counts as not installed and must
        // not be removed later.
        return (fail_timer == 1 && throttle) || (fail_timer == 2 && !throttle) ? -1 : 0;
    },
    [](void (*callback)()) { events.push_back(callback == speed_throttle ? "remove throttle" : "remove overlook"); },
};

class Phases : public ::testing::Test {
protected:
    void SetUp() override {
        reset_timing_state();
        events.clear();
        fail_alloc_at = fail_init_at = -1;
        fail_timer = 0;
        created = 0;
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("vantroop_phases_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        old_dir = std::filesystem::current_path();
        // The default control file is looked up by its bare name, so the tests need a working
        // directory of their own.
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        // Leaves the directory before it is deleted.
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
    static void write_file(const std::string &name, const std::string &text) { std::ofstream(name) << text; }
    // Takes the arguments by value, as argv needs writable characters that stay in place until
    // zezi_main returns.
    int run(std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        return zezi_main(static_cast<int>(argv.size()), argv.data(), fake_machine);
    }
    std::filesystem::path dir, old_dir;
};

TEST_F(Phases, TooManyArgumentsPrintUsage) {
    // The file exists, so that the usage text can only come from the number of arguments.
    write_file("a", "");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run({"kelvane", "a", "b"}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Usage: kelvane {control_file}\n");
    EXPECT_TRUE(events.empty());
}

TEST_F(Phases, MissingControlFileIsReported) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run({"kelvane"}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Control file kelvane.ini reports error 1.\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run({"kelvane", "other.ini"}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Control file other.ini reports error 1.\n");
    EXPECT_TRUE(events.empty());
}

// Timers go on last and come off first, in reverse order, so no tick arrives while instances are
// stopped. All instances stop before the first one is removed.
TEST_F(Phases, FullRunVisitsPhasesInOrder) {
    write_file("kelvane.ini", "timer_period = 5\n");
    EXPECT_EQ(run({"kelvane"}), 0);
    const std::vector<std::string> want = {
        "alloc first",   "alloc second",   "parameters",      "init first",      "init second",
        "wire",          "go first",       "go second",       "install throttle 5965",
        "install overlook 2386362",        "run",             "remove overlook", "remove throttle",
        "stop first",    "stop second",    "remove first",    "remove second",
    };
    EXPECT_EQ(events, want);
    EXPECT_EQ(parameters_path, "kelvane.ini");
    // The file gives milliseconds and the setting holds nanoseconds. The throttle's tick value
    // scales along, 5 * 1193 = 5965, while that of the recalibration timer is the same for either
    // period.
    EXPECT_EQ(timer_period_x.load(), 5000000u);
}

TEST_F(Phases, DefaultTimerPeriodIsOneMillisecond) {
    // Neither the % line nor the unknown key may change the period or end the run.
    write_file("machine.ini", "% no timing keys here\nsome_other_key = 3\n");
    EXPECT_EQ(run({"kelvane", "machine.ini"}), 0);
    EXPECT_NE(std::find(events.begin(), events.end(), "install throttle 1193"), events.end());
    EXPECT_EQ(parameters_path, "machine.ini");
}

// Which step fails, the exit code, the end of the event list and the text on standard error.
struct failure_case {
    const char *what;
    int alloc_at, init_at, timer, code;
    std::vector<std::string> last_events;
    const char *message;
};

// The events that take down both instances, after `head`.
std::vector<std::string> then_takedown(std::vector<std::string> head) {
    for (const char *event : {"stop first", "stop second", "remove first", "remove second"}) head.push_back(event);
    return head;
}

// If creating or initialising fails, nothing was started, so the instances that exist are removed
// without a stop. Once the timers are due, both are running and are stopped first. When the second
// timer fails, only the throttle timer is taken off.
const failure_case failure_cases[] = {
    {"alloc", 1, -1, 0, 10, {"alloc second", "remove first"}, "Creating second_instance (second) failed.\n"},
    {"init", -1, 1, 0, 11, {"init second", "remove first", "remove second"},
     "Initialising second_instance (second) failed with code 1.\n"},
    {"throttle timer", -1, -1, 1, 14, then_takedown({"install throttle 1193"}), ""},
    {"overlook timer", -1, -1, 2, 15, then_takedown({"install overlook 2386362", "remove throttle"}), ""},
};

class PhasesFailure : public Phases, public ::testing::WithParamInterface<failure_case> {};

TEST_P(PhasesFailure, EndsStartUpWithItsCodeAndTakesDownWhatWasBuilt) {
    const failure_case &c = GetParam();
    write_file("kelvane.ini", "");
    fail_alloc_at = c.alloc_at;
    fail_init_at = c.init_at;
    fail_timer = c.timer;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"kelvane"}), c.code);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    // An ASSERT, since the subtraction below would otherwise step in front of the list's
    // beginning.
    ASSERT_GE(events.size(), c.last_events.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<std::ptrdiff_t>(c.last_events.size()),
                                       events.end()),
              c.last_events);
    // Null again even for an instance that was created, so nothing points to a freed record.
    EXPECT_EQ(first_instance, nullptr);
    EXPECT_EQ(second_instance, nullptr);
}

INSTANTIATE_TEST_SUITE_P(StartUp, PhasesFailure, ::testing::ValuesIn(failure_cases), name_from_what());

// A number out of range is moved to the nearer bound and the run goes on: 80 ms becomes 50, a
// clock period of 3 becomes 10 and a lag of 1000 becomes 100.
TEST_F(Phases, TimingSettingsAreClampedIntoTheirRanges) {
    write_file("kelvane.ini",
               "timer_period = 80\nmax_crtc_clock_div = 256\nclock_period = 3\nlag_point = 1000\n"
               "max_crtc_granularity = 0\n");
    EXPECT_EQ(run({"kelvane"}), 0);
    EXPECT_EQ(timer_period_x.load(), 50000000u);
    EXPECT_EQ(max_crtc_clock_division.load(), 128);  // never 0, never doubled past 255
    EXPECT_EQ(clock_period.load(), 10u);
    EXPECT_EQ(lag_point.load(), 100u);
    EXPECT_EQ(max_crtc_granularity.load(), 1u);
}

// A stop signal while start-up waits (for the banner's key): nothing is
// powered on, no timer runs, every instance is stopped and removed, and the
// exit code is the signal's. In a child process, whose signal state it may spoil.
TEST_F(Phases, StopSignalDuringStartUpEndsThroughShutDownWithoutPowerOn) {
    write_file("kelvane.ini", "");
    // The child's event list is lost when it exits, so it is printed to standard error for the
    // pattern. The ^ and $ make any extra event fail the test, such as a "go" or an "install".
    EXPECT_EXIT(
        {
            signal_in_init = SIGTERM;
            const int code = run({"kelvane"});
            for (const std::string &event : events) std::fprintf(stderr, "%s;", event.c_str());
            std::exit(code);
        },
        ::testing::ExitedWithCode(128 + SIGTERM),
        "^alloc first;alloc second;parameters;init first;init second;wire;stop first;stop second;remove first;"
        "remove second;$");
}

TEST_F(Phases, TimingValuesThatAreNoNumbersOfTheirKeyKeepTheDefaultsAndAreTold) {
    // Three lines, each wrong in its own way, and then a good one, which shows that reading goes
    // on after an ignored line. Its 50000 differs from the default limit of 60000, so it must come
    // from the file.
    write_file("kelvane.ini", "clock_period = 0x7fffffff\ntimer_period=5\nlag_point = -1\nmax_clockovr = 50000\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"kelvane"}), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Control file kelvane.ini, line 1: clock_period: \"0x7fffffff\" is not a decimal number; the line is ignored.\n"
              "Control file kelvane.ini, line 2: timer_period: a blank must follow the key; the line is ignored.\n"
              "Control file kelvane.ini, line 3: lag_point: \"-1\" is negative; the line is ignored.\n");
    EXPECT_EQ(clock_period.load(), 296u);
    EXPECT_EQ(timer_period_x.load(), 1000000u);
    EXPECT_EQ(lag_point.load(), 2u);
    EXPECT_EQ(max_clockovr.load(), 50000u);
}

}  // namespace
