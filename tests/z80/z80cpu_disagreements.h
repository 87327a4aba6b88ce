// Vectors of the per-instruction set in which this CPU's rules differ from
// the real chip, grouped by the rule that causes the difference. Each vector
// says exactly how it differs: the one register that differs (F or PC), the
// value the rule gives it and, for F, the flags in which that value differs
// from the vector's. Everything else must agree with the vector.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct z80_fuse_difference {
    const char *vector;
    const char *reg;      // "F" or "PC"
    uint16_t rule_value;  // what the rule gives the register
    uint8_t flags;        // F: the flags in which the rule's value differs from the vector's
    const char *rule = "";
    uint8_t rule_flags = 0;  // F: the flags the rule is about, which alone may differ
};

namespace z80_fuse_rules {
constexpr uint8_t FS = 0x80, FZ = 0x40, FY = 0x20, FH = 0x10, FX = 0x08, FP = 0x04, FN = 0x02, FC = 0x01;
constexpr z80_fuse_difference f_is(const char *vector, uint8_t rule_f, uint8_t flags) {
    return {vector, "F", rule_f, flags};
}
constexpr z80_fuse_difference pc_is(const char *vector, uint16_t rule_pc) { return {vector, "PC", rule_pc, 0}; }
}  // namespace z80_fuse_rules

// By vector name.
inline const std::map<std::string, z80_fuse_difference> &z80_fuse_disagreements() {
    using namespace z80_fuse_rules;
    struct rule_group {
        const char *rule;
        uint8_t flags;  // the flags the rule is about
        std::vector<z80_fuse_difference> vectors;
    };
    static const rule_group groups[] = {
        {"SCF and CCF take flags 5 and 3 from A alone", FY | FX,
         {
             f_is("37_1", 0xC5, FY | FX), f_is("3f", 0x50, FX)
         }},
        {"HALT leaves PC behind the HALT instruction", 0,
         {
             pc_is("76", 0x0001)
         }},
        {"CP takes flags 5 and 3 from A, not from the operand", FY | FX,
         {
             f_is("b8", 0xB2, FY | FX), f_is("b9", 0xB2, FX), f_is("bb", 0xB2, FY | FX), f_is("bc", 0x32, FY | FX),
             f_is("be", 0xB2, FY | FX), f_is("ddbc", 0x97, FY | FX), f_is("ddbd", 0x8A, FX),
             f_is("fdbc", 0xB2, FY | FX), f_is("fdbd", 0x3A, FY), f_is("fdbe", 0x0B, FX), f_is("fe", 0xAF, FY | FX)
         }},
        {"BIT n,r takes flags 5 and 3 from the tested bit (r AND 2^n), not from r", FY | FX,
         {
             f_is("cb40", 0x54, FY | FX), f_is("cb42", 0x10, FY | FX), f_is("cb44", 0x10, FX), f_is("cb45", 0x10, FX),
             f_is("cb47_1", 0x10, FY | FX), f_is("cb48", 0x10, FY), f_is("cb49", 0x10, FY), f_is("cb4a", 0x10, FX),
             f_is("cb4b", 0x10, FX), f_is("cb4c", 0x54, FY | FX), f_is("cb4d", 0x54, FX), f_is("cb4f_1", 0x10, FY | FX),
             f_is("cb50", 0x10, FY), f_is("cb51", 0x54, FX), f_is("cb52", 0x54, FY), f_is("cb53", 0x10, FY),
             f_is("cb54", 0x54, FX), f_is("cb55", 0x54, FX), f_is("cb57_1", 0x10, FY | FX), f_is("cb57", 0x10, FY),
             f_is("cb59", 0x18, FY), f_is("cb5b", 0x54, FY), f_is("cb5f_1", 0x18, FY), f_is("cb60", 0x10, FY),
             f_is("cb61", 0x10, FX), f_is("cb63", 0x54, FY), f_is("cb64", 0x54, FY | FX), f_is("cb65", 0x10, FY | FX),
             f_is("cb67_1", 0x10, FY | FX), f_is("cb68", 0x54, FX), f_is("cb69", 0x54, FX), f_is("cb6d", 0x30, FX),
             f_is("cb6f_1", 0x30, FX), f_is("cb71", 0x10, FX), f_is("cb72", 0x10, FX), f_is("cb73", 0x10, FY | FX),
             f_is("cb74", 0x54, FX), f_is("cb75", 0x54, FX), f_is("cb77_1", 0x10, FY | FX), f_is("cb78", 0x54, FX),
             f_is("cb79", 0x90, FX), f_is("cb7a", 0x54, FY), f_is("cb7b", 0x90, FY | FX), f_is("cb7d", 0x90, FX),
             f_is("cb7f_1", 0x90, FY | FX), f_is("cb7f", 0x54, FY | FX)
         }},
        {"block I/O: H and C come from n + (register C +/- 1) for the output forms too (not L), "
         "and P/V is the parity of (k AND 7) XOR (B - 1)",
         FH | FC | FP,
         {
             f_is("eda2", 0x9B, FP), f_is("eda2_01", 0x04, FP), f_is("eda2_02", 0x04, FP), f_is("eda3", 0x22, FH | FC),
             f_is("eda3_01", 0x40, FP), f_is("eda3_03", 0x40, FP), f_is("eda3_04", 0x42, FP),
             f_is("eda3_05", 0x44, FH | FC), f_is("eda3_06", 0x44, FH | FP | FC), f_is("eda3_08", 0x00, FP),
             f_is("eda3_09", 0x84, FP), f_is("eda3_11", 0xAC, FP), f_is("edaa_02", 0x04, FP),
             f_is("edab_01", 0x15, FH | FP | FC), f_is("edab_02", 0xBB, FP), f_is("edb2_1", 0x08, FP),
             f_is("edb3", 0x57, FP), f_is("edb3_1", 0x13, FP), f_is("edba_1", 0x04, FP),
             f_is("edbb_1", 0x02, FH | FP | FC)
         }},
    };
    static const std::map<std::string, z80_fuse_difference> list = [] {
        std::map<std::string, z80_fuse_difference> m;
        for (const rule_group &group : groups)
            for (z80_fuse_difference difference : group.vectors) {
                difference.rule = group.rule;
                difference.rule_flags = group.flags;
                m[difference.vector] = difference;
            }
        return m;
    }();
    return list;
}
