// The printer port against files and stand-in devices: the handshake timed in
// emulated clocks, the bytes that reach each output, and the bytes an input
// file delivers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "full_disk.h"
#include "host/interf_para.h"
#include "host/interf_steps.h"
#include "interf_fixture.h"
#include "param_names.h"
#include "platform/lpt.h"

namespace interf_test {
namespace {

std::string read_file(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A parallel port that records what is written to its registers and answers
// reads from its `status` and `data` fields.
struct port_recorder {
    struct access {
        char reg;  // 'd' data, 'c' control
        uint8_t value;
        bool operator==(const access &) const = default;
    };
    std::vector<access> writes;
    std::vector<int> opened;
    int status_reads = 0;
    uint8_t status = 0xC0;  // not busy, not acknowledging
    uint8_t data = 0;

    std::vector<uint8_t> controls() const {
        std::vector<uint8_t> values;
        for (const access &a : writes)
            if (a.reg == 'c') values.push_back(a.value);
        return values;
    }
};
port_recorder recorder;

const lpt_port_ops recording_ops = {
    [](int index) {
        recorder.opened.push_back(index);
        return 7;
    },
    [](int) {},
    [](int, uint8_t value) {
        recorder.writes.push_back({'d', value});
        return 0;
    },
    [](int, uint8_t value) {
        recorder.writes.push_back({'c', value});
        return 0;
    },
    [](int, uint8_t *value) {
        *value = recorder.data;
        return 0;
    },
    [](int, uint8_t *value) {
        ++recorder.status_reads;
        *value = recorder.status;
        return 0;
    },
};

class ParaPort;
ParaPort *current = nullptr;

// The interface with port A's cells and a PIO stand-in behind its strobe.
class ParaPort : public HeadlessInterf {
protected:
    // Port A's three buses, as the PIO and the interface share them.
    uint8_t data = 0, rdy = 0, strb = 1;
    // One entry per strobe that changed the level: the clock and the data then.
    struct edge {
        uint64_t clock;
        uint8_t level;
        uint8_t data;
    };
    std::vector<edge> edges;
    int strobe_calls = 0;
    uint64_t now = 0;
    bool output_pio = true;  // the stand-in ends an output handshake on a rising strobe
    std::vector<uint8_t> latched;  // input: bytes taken on a rising strobe
    uint8_t last_level = 1;

    lpt_device_paths paths{};
    std::string printer_pattern, parport_pattern, base_pattern;

    void SetUp() override {
        HeadlessInterf::SetUp();
        current = this;
        recorder = port_recorder{};
        for (uint64_t slot : {interf_pin8_para_wr_data, interf_pin8_para_data}) record->pins8[slot] = &data;
        for (uint64_t slot : {interf_pin8_para_wr_rdy, interf_pin8_para_rdy}) record->pins8[slot] = &rdy;
        for (uint64_t slot : {interf_pin8_para_wr_strb, interf_pin8_para_strb}) record->pins8[slot] = &strb;
        wire_hook(record, interf_cb_para_strobe, [](module_data *) { current->on_strobe(); });
        printer_pattern = (scratch.path() / "lp%d").string();
        parport_pattern = (scratch.path() / "parport%d").string();
        base_pattern = (scratch.path() / "base%d").string();
        paths = {printer_pattern.c_str(), parport_pattern.c_str(), base_pattern.c_str()};
        lpt_use_device_paths(&paths);
        interf_para_clear_error();
    }

    void TearDown() override {
        HeadlessInterf::TearDown();
        lpt_use_device_paths(nullptr);
        lpt_use_port_ops(nullptr);
        current = nullptr;
    }

    void on_strobe() {
        ++strobe_calls;
        if (strb != last_level) edges.push_back({now, strb, data});
        const bool rising = last_level == 0 && strb == 1;
        last_level = strb;
        if (!rising) return;
        if (output_pio) {
            rdy = 0;
            interf_para_data_written(record);
        } else {
            latched.push_back(data);
            rdy = 1;
            interf_para_data_written(record);
        }
    }

    // A byte written to a PIO port in output mode: ARDY 0, then ARDY 1.
    void offer(uint8_t byte) {
        data = byte;
        rdy = 0;
        interf_para_data_written(record);
        rdy = 1;
        interf_para_data_written(record);
    }

    // An input port asking for a byte: ARDY 1, then ARDY 0.
    void request() {
        rdy = 1;
        interf_para_data_written(record);
        rdy = 0;
        interf_para_data_written(record);
    }

    void pass(uint16_t clocks = 4, int sync = 0) {
        now += clocks;
        interf_para_pass_step(clocks, sync);
    }
    void passes(int n, uint16_t clocks = 4, int sync = 0) {
        for (int i = 0; i < n; ++i) pass(clocks, sync);
    }

    std::filesystem::path at(const char *name) const { return scratch.path() / name; }
};

// The first multiple of `step` clocks that reaches `limit` (at least one pass).
uint64_t first_pass_reaching(uint64_t limit, uint64_t step) {
    const uint64_t passes = limit == 0 ? 1 : (limit + step - 1) / step;
    return passes * step;
}

struct output_case {
    int mode;
    uint32_t response, strobe_time;
    uint16_t clocks;
};

class ParaOutputHandshake : public ParaPort, public ::testing::WithParamInterface<output_case> {};

// In every output mode each byte is taken once, answered with ASTB low after the
// response time and high after the strobe time, and only then is the next taken.
TEST_P(ParaOutputHandshake, EachByteIsTakenOnceAndAnsweredInTime) {
    const output_case c = GetParam();
    interf_para_responsetime_out = c.response;
    interf_para_strobe_time = c.strobe_time;
    switch (c.mode) {
        case interf_para_mode_file: ASSERT_EQ(interf_para_set_mode1(at("out.prn").c_str()), 0); break;
        case interf_para_mode_null: interf_para_set_mode2(); break;
        default:
            write_file(at("lp0"), "");
            ASSERT_EQ(interf_para_set_mode5(), 0);
            break;
    }
    ASSERT_EQ(interf_para_mode, c.mode);

    const std::string text = "Hi\r\n";
    for (char ch : text) {
        const uint64_t start = now;
        edges.clear();
        offer(static_cast<uint8_t>(ch));
        offer('X');  // a byte offered while the handshake runs is not taken
        passes(static_cast<int>((c.response + c.strobe_time) / c.clocks + 4), c.clocks);
        ASSERT_EQ(edges.size(), 2u) << "byte " << int(ch);
        const uint64_t low = start + first_pass_reaching(c.response, c.clocks);
        EXPECT_EQ(edges[0].level, 0);
        EXPECT_EQ(edges[0].clock, low);
        EXPECT_EQ(edges[1].level, 1);
        EXPECT_EQ(edges[1].clock, low + first_pass_reaching(c.strobe_time, c.clocks));
        EXPECT_EQ(interf_para_state, interf_para_idle);
    }
    // Each byte reaches the file as it is taken, not when the file is closed.
    const char *output = c.mode == interf_para_mode_file   ? "out.prn"
                         : c.mode == interf_para_mode_bios ? "lp0"
                                                           : nullptr;
    if (output != nullptr) {
        EXPECT_EQ(read_file(at(output)), text);
    }
    interf_para_set_mode4();
    if (output != nullptr) {
        EXPECT_EQ(read_file(at(output)), text);
    }
    EXPECT_STREQ(interf_para_last_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, ParaOutputHandshake,
                         ::testing::Values(output_case{interf_para_mode_file, 5, 15, 4},
                                           output_case{interf_para_mode_null, 0, 0, 4},
                                           output_case{interf_para_mode_bios, 100, 3, 4},
                                           output_case{interf_para_mode_file, 7, 1, 3}));

using ParaFile = ParaPort;

TEST_F(ParaFile, ByteWaitingAtSetUpIsAnsweredWithoutBeingWritten) {
    data = 'W';
    rdy = 1;
    ASSERT_EQ(interf_para_set_mode1(at("out.prn").c_str()), 0);
    EXPECT_EQ(interf_para_state, interf_para_waiting);
    passes(10);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].level, 0);
    EXPECT_EQ(edges[1].level, 1);
    offer('A');
    passes(10);
    interf_para_set_mode4();
    EXPECT_EQ(read_file(at("out.prn")), "A");
}

TEST_F(ParaFile, StopReleasesAHeldStrobeAndClosesTheFile) {
    ASSERT_EQ(interf_para_set_mode1(at("out.prn").c_str()), 0);
    offer('A');
    passes(2);
    ASSERT_EQ(interf_para_state, interf_para_strobe_low);
    ASSERT_EQ(strb, 0);
    interf_stop(record);
    EXPECT_EQ(strb, 1);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_EQ(interf_para_state, interf_para_idle);
    EXPECT_EQ(interf_para_dest_fp, nullptr);
    EXPECT_EQ(read_file(at("out.prn")), "A");
}

// A byte that cannot be written is never answered as if printed: the failure is
// told and the machine finds the printer gone.
TEST_F(ParaFile, FailedWriteIsReportedAndDisconnects) {
    for (int mode : {interf_para_mode_file, interf_para_mode_bios}) {
        SCOPED_TRACE(mode);
        interf_para_clear_error();
        edges.clear();
        rdy = 0;
        if (mode == interf_para_mode_file) {
            ASSERT_EQ(interf_para_set_mode1(at("full.prn").c_str()), 0);
            ASSERT_TRUE(fill_disk_under(interf_para_dest_fp));
        } else {
            std::filesystem::create_symlink("/dev/full", at("lp0"));
            ASSERT_EQ(interf_para_set_mode5(), 0);
        }
        offer('A');
        passes(20);
        EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
        EXPECT_TRUE(edges.empty());
        EXPECT_NE(std::strstr(interf_para_last_error(), "unconnected"), nullptr) << interf_para_last_error();
    }
}

TEST_F(ParaFile, WhatCannotBeOpenedLeavesThePortUnconnected) {
    lpt_use_port_ops(&recording_ops);
    interf_para_lptport = 0;
    const std::string missing = at("no_such_dir/file").string();
    const int results[] = {interf_para_set_mode1(missing.c_str()), interf_para_set_mode3(missing.c_str()),
                           interf_para_set_mode5(), interf_para_set_mode0()};
    for (int result : results) EXPECT_EQ(result, 1);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_STRNE(interf_para_last_error(), "");
    EXPECT_FALSE(std::filesystem::exists(at("lp0")));  // a missing printer device is not created
    EXPECT_TRUE(recorder.opened.empty());               // and no port is touched without a base
}

TEST_F(ParaFile, MenuFileItemsKeepTheChosenPath) {
    const std::string out = at("out.prn").string(), in = at("in.prn").string();
    write_file(in, "x");
    EXPECT_EQ(interf_para_menu_output_to_file(out.c_str()), 0);
    EXPECT_STREQ(interf_para_filename_dest, out.c_str());
    EXPECT_EQ(interf_para_mode, interf_para_mode_file);
    EXPECT_EQ(interf_para_menu_input_from_file(in.c_str()), 0);
    EXPECT_STREQ(interf_para_filename_src, in.c_str());
    EXPECT_EQ(interf_para_mode, interf_para_mode_input);
    // A path longer than the selector holds is refused, not cut short into another name.
    std::string long_path;
    while (long_path.size() < 120) long_path += "./";
    long_path += std::string(200, 'a');
    EXPECT_EQ(interf_para_menu_output_to_file(long_path.c_str()), 1);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_STREQ(interf_para_filename_dest, out.c_str());
    for (const auto &entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_NE(entry.path().filename().string()[0], 'a') << entry.path();
}

class ParaInput : public ParaPort {
protected:
    void SetUp() override {
        ParaPort::SetUp();
        output_pio = false;
        interf_para_responsetime_in = 100;
        interf_para_strobe_time = 15;
    }
    // Asks for one byte and runs until it is latched or the port gives up.
    void take_one() {
        request();
        const size_t before = latched.size();
        for (int i = 0; i < 100 && latched.size() == before && interf_para_mode == interf_para_mode_input; ++i)
            pass();
    }
};

TEST_F(ParaInput, FileDeliversExactlyItsBytes) {
    const std::string bytes("A\0\xFF\n", 4);
    write_file(at("in.prn"), bytes);
    rdy = 1;
    ASSERT_EQ(interf_para_set_mode3(at("in.prn").c_str()), 0);
    EXPECT_EQ(interf_para_state, interf_para_idle);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t start = now;
        edges.clear();
        take_one();
        ASSERT_EQ(edges.size(), 2u) << i;
        EXPECT_EQ(edges[0].level, 0);
        EXPECT_EQ(edges[0].clock, start + 100);
        EXPECT_EQ(edges[0].data, static_cast<uint8_t>(bytes[i]));
        EXPECT_EQ(edges[1].clock, start + 100 + 16);
    }
    EXPECT_EQ(interf_para_mode, interf_para_mode_input);
    edges.clear();
    take_one();  // nothing left: the port disconnects at the request
    EXPECT_TRUE(edges.empty());
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_EQ(std::string(latched.begin(), latched.end()), bytes);
}

TEST_F(ParaInput, EmptyFileDeliversNothing) {
    write_file(at("empty.prn"), "");
    // Asked for at the first request.
    rdy = 1;
    ASSERT_EQ(interf_para_set_mode3(at("empty.prn").c_str()), 0);
    take_one();
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_TRUE(edges.empty());
    // Already asked for at set-up: the strobe falls with no byte and stays low.
    rdy = 0;
    ASSERT_EQ(interf_para_set_mode3(at("empty.prn").c_str()), 0);
    EXPECT_EQ(interf_para_state, interf_para_waiting);
    passes(100);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].level, 0);
    EXPECT_TRUE(latched.empty());
}

class ParaDirect : public ParaPort {
protected:
    void SetUp() override {
        ParaPort::SetUp();
        lpt_use_port_ops(&recording_ops);
        write_file(at("base0"), "888\t1912\n");
        write_file(at("base1"), "632\t1656\n");
        write_file(at("base3"), "956\n");
    }
    void connect() {
        interf_para_lptport = 888;
        ASSERT_EQ(interf_para_set_mode0(), 0);
        recorder.writes.clear();
    }
};

struct lookup_case {
    const char *settings;
    int port;   // pc_lpt_port after init
    int index;  // parallel port opened, -1 none
};

class ParaDirectLookup : public ParaDirect, public ::testing::WithParamInterface<lookup_case> {};

TEST_P(ParaDirectLookup, PortIsFoundByNumberOrBase) {
    const lookup_case c = GetParam();
    control_text += c.settings;
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(interf_para_lptport, c.port);
    EXPECT_EQ(interf_para_set_mode0(), c.index < 0 ? 1 : 0);
    if (c.index < 0) {
        EXPECT_TRUE(recorder.opened.empty());
        EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
        return;
    }
    EXPECT_EQ(recorder.opened, std::vector<int>{c.index});
    EXPECT_EQ(interf_para_mode, interf_para_mode_direct);
    const std::vector<port_recorder::access> setup = {{'c', 0x08}, {'c', 0x0C}, {'d', 0}};
    EXPECT_EQ(recorder.writes, setup);
}

INSTANTIATE_TEST_SUITE_P(Settings, ParaDirectLookup,
                         ::testing::Values(lookup_case{"pc_lpt_num = 2\n", 632, 1},
                                           lookup_case{"", 888, 0},
                                           lookup_case{"pc_lpt_num = 0\n", 888, 0},    // clamped to LPT1
                                           lookup_case{"pc_lpt_num = 9\n", 956, 3},    // clamped to LPT4
                                           lookup_case{"pc_lpt_num = 3\n", 0, -1},     // LPT3 has no port
                                           lookup_case{"pc_lpt_port = 632\n", 632, 1},
                                           lookup_case{"pc_lpt_port = 768\n", 768, -1}));

// While the reset key is held the machine resets its PIO in every pass, and
// each reset raises ARDY with whatever port A's pins still hold. None of that
// is a byte: nothing reaches a file, the printer device or the PC's port.
struct reset_case {
    const char *what;
    int mode;
    int sim_pulse;
};
const reset_case reset_cases[] = {
    {"file", interf_para_mode_file, 0},
    {"printer device", interf_para_mode_bios, 0},
    {"direct", interf_para_mode_direct, 0},
    {"direct, pulsed", interf_para_mode_direct, 1},
};

class ParaResetKey : public ParaDirect, public ::testing::WithParamInterface<reset_case> {};

TEST_P(ParaResetKey, PrintsNothing) {
    const reset_case &c = GetParam();
    auto reset_key = [this](std::atomic<int> &flag) {
        interf_signal_event(flag);
        interf_cycle(record, 4, 1, 0);
    };
    interf_para_sim_pulse = c.sim_pulse;
    write_file(at("lp0"), "");
    switch (c.mode) {
        case interf_para_mode_file: ASSERT_EQ(interf_para_set_mode1(at("out.prn").c_str()), 0); break;
        case interf_para_mode_bios: ASSERT_EQ(interf_para_set_mode5(), 0); break;
        default: connect(); break;
    }
    offer('A');
    passes(40);
    rdy = 0;  // the handshake is complete
    interf_para_data_written(record);
    recorder.writes.clear();
    fired.clear();
    reset_key(interf_sig_rsetdwn_flag);
    ASSERT_EQ(fired, std::vector<uint64_t>{interf_cb_reset_down});
    for (int i = 0; i < 100; ++i) {
        data = 0x0A;
        rdy = 1;
        interf_para_data_written(record);
        pass();
    }
    reset_key(interf_sig_rsetup_flag);
    EXPECT_TRUE(recorder.writes.empty());
    offer('B');
    passes(40);
    interf_para_set_mode4();
    if (c.mode == interf_para_mode_direct) {
        EXPECT_EQ(recorder.writes.front(), (port_recorder::access{'d', 'B'}));
    } else {
        EXPECT_EQ(read_file(at(c.mode == interf_para_mode_file ? "out.prn" : "lp0")), "AB");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ParaResetKey, ::testing::ValuesIn(reset_cases), name_from_what());

struct pulse_case {
    int asked;   // pc_lpt_pulse_len
    int lasted;  // sync points the strobe lasts
};
const pulse_case pulse_cases[] = {{2, 2}, {5, 5}, {0, 1}};

class ParaStrobePulse : public ParaDirect, public ::testing::WithParamInterface<pulse_case> {};

TEST_P(ParaStrobePulse, LastsItsSyncPoints) {
    const pulse_case &c = GetParam();
    interf_para_sim_pulse = 1;
    interf_para_readgranularity = 1024;
    interf_para_pulse_len = c.asked;
    connect();
    offer(0x41);
    const std::vector<port_recorder::access> written = {{'d', 0x41}, {'c', 0x0C}, {'d', 0x41}, {'c', 0x0D}};
    EXPECT_EQ(recorder.writes, written);
    passes(50);  // passes that are no sync points do not count
    EXPECT_EQ(recorder.controls().back(), 0x0D);
    int lasted = 0;
    while (recorder.controls().back() == 0x0D && lasted < 10) {
        pass(4, 1);
        ++lasted;
    }
    EXPECT_EQ(lasted, c.lasted);
    EXPECT_EQ(recorder.controls().back(), 0x0C);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ParaStrobePulse, ::testing::ValuesIn(pulse_cases),
                         [](const ::testing::TestParamInfo<pulse_case> &tested) {
                             return "Length" + std::to_string(tested.param.asked);
                         });

TEST_F(ParaDirect, WithoutPulseThePrinterStrobeFollowsArdy) {
    interf_para_sim_pulse = 0;
    connect();
    offer(0x42);
    EXPECT_EQ(recorder.controls(), (std::vector<uint8_t>{0x0C, 0x0D}));
    rdy = 0;
    interf_para_data_written(record);
    EXPECT_EQ(recorder.controls().back(), 0x0C);
}

TEST_F(ParaDirect, RegistersAreReadEveryGranularityPassesAndAstbFiresEveryPass) {
    interf_para_readgranularity = 300;
    connect();
    recorder.data = 0x5A;
    passes(299);
    EXPECT_EQ(recorder.status_reads, 0);
    EXPECT_EQ(data, 0);
    pass();
    EXPECT_EQ(recorder.status_reads, 1);
    EXPECT_EQ(data, 0x5A);
    passes(600);
    EXPECT_EQ(recorder.status_reads, 3);
    EXPECT_EQ(strobe_calls, 900);
}

// With the pulse simulated, each byte gives the machine one ASTB pulse once the
// printer is ready, also from a printer too quick ever to be seen busy.
TEST_F(ParaDirect, EachPulsedByteGivesOneAstbPulse) {
    interf_para_sim_pulse = 1;
    interf_para_readgranularity = 1;
    connect();
    for (uint8_t status : {uint8_t{0xC0}, uint8_t{0xC0}, uint8_t{0x40}}) {
        SCOPED_TRACE(int(status));
        edges.clear();
        recorder.status = status;
        offer(0x43);
        passes(5);
        if (status == 0x40) {  // busy: no answer yet
            EXPECT_TRUE(edges.empty());
            recorder.status = 0xC0;
            passes(5);
        }
        ASSERT_EQ(edges.size(), 2u);
        EXPECT_EQ(edges[0].level, 0);
        EXPECT_EQ(edges[1].clock, edges[0].clock + 4);
        EXPECT_EQ(rdy, 0);  // the stand-in PIO finished the handshake
    }
}

TEST_F(ParaDirect, WithoutPulseAstbFollowsTheAcknowledgeLine) {
    interf_para_sim_pulse = 0;
    interf_para_readgranularity = 1;
    connect();
    for (uint8_t status : {uint8_t{0x80}, uint8_t{0xC0}, uint8_t{0x00}, uint8_t{0x40}}) {
        recorder.status = status;
        pass();
        EXPECT_EQ(strb, (status & 0x40) ? 1 : 0) << int(status);
    }
}

TEST_F(ParaDirect, PpdevRefusesAStandInThatIsNoPort) {
    lpt_use_port_ops(nullptr);
    write_file(at("parport0"), "");
    interf_para_lptport = 888;
    EXPECT_EQ(interf_para_set_mode0(), 1);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_NE(std::strstr(interf_para_last_error(), "cannot be opened"), nullptr) << interf_para_last_error();
}

using ParaPrinter = ParaPort;

struct printer_case {
    int number;  // pc_lpt_num
    const char *device;
};
const printer_case printer_cases[] = {{0, "lp0"}, {3, "lp2"}, {7, "lp3"}};

class ParaPrinterNumber : public ParaPort, public ::testing::WithParamInterface<printer_case> {};

TEST_P(ParaPrinterNumber, IsClampedToLpt1ToLpt4) {
    const printer_case &c = GetParam();
    write_file(at(c.device), "");
    interf_para_lptnum = c.number;
    ASSERT_EQ(interf_para_set_mode5(), 0);
    offer('Z');
    passes(10);
    interf_para_set_mode4();
    EXPECT_EQ(read_file(at(c.device)), "Z");
}

INSTANTIATE_TEST_SUITE_P(Numbers, ParaPrinterNumber, ::testing::ValuesIn(printer_cases),
                         [](const ::testing::TestParamInfo<printer_case> &tested) {
                             return "Number" + std::to_string(tested.param.number);
                         });

// A busy printer keeps the byte: the machine is answered only once it is taken.
TEST_F(ParaPrinter, BusyPrinterHoldsTheHandshakeUntilItTakesTheByte) {
    const std::string fifo = at("lp0").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(interf_para_set_mode5(), 0);
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const char block[256] = {};
    size_t filled = 0;
    for (size_t size : {sizeof block, size_t{1}}) {
        ssize_t n;
        while ((n = write(filler, block, size)) > 0) filled += static_cast<size_t>(n);
        ASSERT_EQ(errno, EAGAIN);
    }
    offer('Q');
    passes(50);
    EXPECT_TRUE(edges.empty());
    EXPECT_EQ(interf_para_mode, interf_para_mode_bios);
    char drain[4096];
    size_t drained = 0;
    ssize_t n;
    while ((n = read(reader, drain, sizeof drain)) > 0) drained += static_cast<size_t>(n);
    EXPECT_EQ(drained, filled);
    passes(50);
    EXPECT_EQ(edges.size(), 2u);
    ASSERT_EQ(read(reader, drain, sizeof drain), 1);
    EXPECT_EQ(drain[0], 'Q');
    interf_para_set_mode4();
    close(filler);
    close(reader);
}

}  // namespace
}  // namespace interf_test
