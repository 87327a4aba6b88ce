// Runs the per-instruction vectors of tests.in / tests.expected against the
// core: registers, R, interrupt state, halted state, memory and T-states.
// Vectors where this CPU's own rules differ from the real chip are listed
// with the rule that causes the difference and exactly how they differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "z80/z80cpu.h"
#include "z80/z80cpu_core.h"
#include "z80/z80cpu_flatmem.h"
#include "z80cpu_disagreements.h"

namespace {

// Test vectors are read from two text files, joined by name into one list, and each is run on a
// newly created flat-memory machine. After the run the registers, T-states and all 64K of memory
// are compared with the expected state, and the differences come back as text. An empty text means
// agreement, which is required of vectors outside the disagreement list; a listed vector must
// still differ.
const std::string fuse_dir = VANTROOP_SOURCE_DIR "/tests/z80/fuse/";

// All fields are unsigned, since stream extraction into a uint8_t would read a character rather
// than a number. In the input state tstates is the least time to run; in the expected state it is
// the exact total. memptr is loaded into the core but not compared.
struct cpu_state {
    unsigned af, bc, de, hl, af_, bc_, de_, hl_, ix, iy, sp, pc, memptr;
    unsigned i, r, iff1, iff2, im, halted, tstates;
};

struct memory_block {
    unsigned address;
    std::vector<uint8_t> bytes;
};

struct vector_case {
    std::string name;
    cpu_state before{}, after{};
    std::vector<memory_block> setup, changes;
};

// Takes exactly two lines from the stream. On false, s may be partly filled.
bool read_registers(std::istream &in, cpu_state &s) {
    std::string line1, line2;
    if (!std::getline(in, line1) || !std::getline(in, line2)) return false;
    std::istringstream a(line1), b(line2);
    a >> std::hex >> s.af >> s.bc >> s.de >> s.hl >> s.af_ >> s.bc_ >> s.de_ >> s.hl_ >> s.ix >> s.iy >> s.sp >> s.pc >>
        s.memptr;
    b >> std::hex >> s.i >> s.r >> std::dec >> s.iff1 >> s.iff2 >> s.im >> s.halted >> s.tstates;
    return !a.fail() && !b.fail();
}

// Memory lines "<address> <byte>... -1" up to the lone "-1" (tests.in) or a blank line (tests.expected).
void read_memory(std::istream &in, std::vector<memory_block> &blocks) {
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word;
        if (!(l >> word) || word == "-1") return;
        memory_block block{static_cast<unsigned>(std::stoul(word, nullptr, 16)), {}};
        while (l >> word && word != "-1") block.bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        blocks.push_back(block);
    }
}

std::vector<vector_case> load_vectors() {
    std::vector<vector_case> cases;
    std::ifstream in(fuse_dir + "tests.in");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        vector_case c;
        c.name = line;
        // A truncated file ends the loading here, and the count check in the test then notices the
        // missing cases.
        if (!read_registers(in, c.before)) break;
        read_memory(in, c.setup);
        cases.push_back(c);
    }
    std::ifstream ex(fuse_dir + "tests.expected");
    std::map<std::string, vector_case *> by_name;
    // These pointers refer to elements of cases, so nothing may be added to that vector from here
    // on.
    for (auto &c : cases) by_name[c.name] = &c;
    while (std::getline(ex, line)) {
        if (line.empty()) continue;
        auto found = by_name.find(line);
        if (found == by_name.end()) continue;
        // Skip the event lines (indented), then the registers and the changed memory.
        std::streampos at = ex.tellg();
        while (std::getline(ex, line) && !line.empty() && line[0] == ' ') at = ex.tellg();
        // The loop has already consumed the first register line in finding the end of the events.
        // Going back to its start lets read_registers see both lines.
        ex.seekg(at);
        read_registers(ex, found->second->after);
        read_memory(ex, found->second->changes);
    }
    return cases;
}

void fill_memory(uint8_t *memory, const std::vector<memory_block> &blocks) {
    // Addresses wrap at 64K: the second byte of a block at 0xFFFF goes to 0x0000.
    for (const auto &b : blocks)
        for (size_t k = 0; k < b.bytes.size(); ++k) memory[(b.address + k) & 0xFFFF] = b.bytes[k];
}

// A port read gives the high byte of the port address.
void port_read_high_byte(module_data *host) {
    auto *m = static_cast<z80_flat_machine *>(host->private_data);
    // A read from port 0x9A3C gives 0x9A, so the expected value follows from the registers alone.
    m->data_cell = static_cast<uint8_t>(m->addr_cell >> 8);
}

// The registers of a vector and where they live in the core (AF apart: A and F
// are compared one by one).
struct pair_field {
    const char *name;
    // Member pointers let the same table drive both loading the core and checking it, so a
    // register added to the table is covered in both directions.
    unsigned cpu_state::*value;
    z80_pair z80_core::*reg;
};
const pair_field pair_fields[] = {
    {"AF", &cpu_state::af, &z80_core::af},      {"BC", &cpu_state::bc, &z80_core::bc},
    {"DE", &cpu_state::de, &z80_core::de},      {"HL", &cpu_state::hl, &z80_core::hl},
    {"AF'", &cpu_state::af_, &z80_core::loc_FAx}, {"BC'", &cpu_state::bc_, &z80_core::loc_BCx},
    {"DE'", &cpu_state::de_, &z80_core::loc_DEx}, {"HL'", &cpu_state::hl_, &z80_core::loc_HLx},
    {"IX", &cpu_state::ix, &z80_core::ix},      {"IY", &cpu_state::iy, &z80_core::iy},
    {"SP", &cpu_state::sp, &z80_core::sp},      {"PC", &cpu_state::pc, &z80_core::pc},
};
// Separate from the pairs because these core registers are single bytes. R is in neither table,
// since it goes through z80_set_r and z80_r.
struct byte_field {
    const char *name;
    unsigned cpu_state::*value;
    uint8_t z80_core::*reg;
};
const byte_field byte_fields[] = {
    {"I", &cpu_state::i, &z80_core::i},          {"IFF1", &cpu_state::iff1, &z80_core::iff1},
    {"IFF2", &cpu_state::iff2, &z80_core::iff2}, {"IM", &cpu_state::im, &z80_core::im},
    {"halted", &cpu_state::halted, &z80_core::halted},
};

// A field in which the core's state after a vector differs from the vector's.
struct mismatch {
    std::string field;
    unsigned got, want;
};

std::string describe(const std::vector<mismatch> &mismatches) {
    std::ostringstream text;
    for (const mismatch &m : mismatches)
        text << m.field << " got " << std::hex << m.got << " want " << m.want << std::dec << "; ";
    return text.str();
}

// Runs one vector; gives the fields that disagree (none: agreement).
std::vector<mismatch> run_vector(const vector_case &v) {
    z80_flat_machine *m = z80_flat_create();
    if (m == nullptr) return {{"no memory", 0, 0}};
    m->cpu->callbacks[z80cpu_cb_rd_io] = port_read_high_byte;
    m->cpu->callback_args[z80cpu_cb_rd_io] = m->host;
    static const uint8_t pattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (unsigned a = 0; a < 65536; ++a) m->memory[a] = pattern[a & 3];
    fill_memory(m->memory, v.setup);

    z80_core *c = z80_flat_core(m);
    const cpu_state &b = v.before;
    for (const auto &f : pair_fields) (c->*f.reg).w = static_cast<uint16_t>(b.*f.value);
    for (const auto &f : byte_fields) c->*f.reg = static_cast<uint8_t>(b.*f.value);
    c->hidden_reg = static_cast<uint16_t>(b.memptr);
    z80_set_r(c, static_cast<uint8_t>(b.r));

    // Whole instructions until the T-state count is reached; a prefix is part of its instruction.
    z80_cycle(c);  // the 0-T step after power-on
    unsigned total = 0;
    while (total < b.tstates || z80_in_instruction(c)) {
        z80_cycle(c);
        total += c->z80_clk_bus;
        c->z80_clk_bus = 0;
    }

    std::vector<mismatch> mismatches;
    const cpu_state &e = v.after;
    auto check = [&](const std::string &field, unsigned got, unsigned want) {
        if (got != want) mismatches.push_back({field, got, want});
    };
    check("A", c->af.h, e.af >> 8);
    check("F", c->af.l, e.af & 0xFF);
    for (const auto &f : pair_fields)
        if (f.reg != &z80_core::af) check(f.name, (c->*f.reg).w, e.*f.value);
    for (const auto &f : byte_fields) check(f.name, c->*f.reg, e.*f.value);
    check("R", z80_r(c), e.r);
    check("T", total, e.tstates);

    std::vector<uint8_t> want(65536);
    for (unsigned a = 0; a < 65536; ++a) want[a] = pattern[a & 3];
    fill_memory(want.data(), v.setup);
    fill_memory(want.data(), v.changes);
    for (unsigned a = 0; a < 65536; ++a)
        if (m->memory[a] != want[a]) {
            std::ostringstream field;
            field << "memory at " << std::hex << a;
            mismatches.push_back({field.str(), m->memory[a], want[a]});
            break;
        }
    z80_flat_destroy(m);
    return mismatches;
}

// A listed vector differs in its one register, with the rule's value, and for
// F only in the flags listed (which the rule is about): a second fault in a
// listed instruction shows.
std::string differs_as_listed(const std::vector<mismatch> &mismatches, const z80_fuse_difference &listed) {
    std::ostringstream problem;
    if (mismatches.size() != 1 || mismatches[0].field != listed.reg) {
        problem << "differs in " << describe(mismatches) << "where only " << listed.reg << " should";
        return problem.str();
    }
    const mismatch &m = mismatches[0];
    if (m.got != listed.rule_value)
        problem << listed.reg << " is " << std::hex << m.got << " where the rule gives " << listed.rule_value << "; ";
    const bool flags = std::string(listed.reg) == "F";
    if (flags && (m.got ^ m.want) != listed.flags)
        problem << "F differs from the vector's " << std::hex << m.want << " in flags " << (m.got ^ m.want)
                << " where " << unsigned{listed.flags} << " are listed; ";
    if (flags && (listed.flags & ~listed.rule_flags) != 0)
        problem << "flags " << std::hex << unsigned{listed.flags} << " are listed, the rule is about "
                << unsigned{listed.rule_flags} << " only; ";
    return problem.str();
}

TEST(Z80FuseVectors, AllVectorsAgreeExceptTheListedRules) {
    const std::vector<vector_case> cases = load_vectors();
    ASSERT_EQ(cases.size(), 1356u) << "vectors not found in " << fuse_dir;
    const auto &listed = z80_fuse_disagreements();
    std::set<std::string> names;
    for (const auto &v : cases) {
        names.insert(v.name);
        const std::vector<mismatch> mismatches = run_vector(v);
        const auto entry = listed.find(v.name);
        if (entry == listed.end()) {
            EXPECT_EQ(describe(mismatches), "") << "vector " << v.name;
        } else {
            EXPECT_EQ(differs_as_listed(mismatches, entry->second), "")
                << "vector " << v.name << " (listed: " << entry->second.rule << ")";
        }
    }
    for (const auto &[name, difference] : listed)
        EXPECT_TRUE(names.count(name)) << "listed vector " << name << " does not exist";
}

}  // namespace
