// Vectors of the per-instruction set in which this CPU's rules differ from
// the real chip, grouped by the rule that causes the difference.
#pragma once

#include <map>
#include <string>
#include <vector>

// Gives a map from vector name to the text of the rule that explains its difference. The table is
// written grouped by rule and turned round once, on the first call, into the form needed for
// lookup by name. Both objects are static, so the returned reference stays valid and later calls
// cost nothing more.
inline const std::map<std::string, std::string> &z80_fuse_disagreements() {
    // Names must match the vector names exactly, suffix included: "cb57" and "cb57_1" are separate
    // entries. This table has to stand before the map, whose initialiser reads it.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> by_rule = {
        {"SCF and CCF take flags 5 and 3 from A alone",
         {"37_1", "3f"}},
        {"HALT leaves PC behind the HALT instruction",
         {"76"}},
        {"CP takes flags 5 and 3 from A, not from the operand",
         {"b8", "b9", "bb", "bc", "be", "ddbc", "ddbd", "fdbc", "fdbd", "fdbe", "fe"}},
        {"BIT n,r takes flags 5 and 3 from the tested bit (r AND 2^n), not from r",
         {"cb40", "cb42", "cb44", "cb45", "cb47_1", "cb48", "cb49", "cb4a", "cb4b", "cb4c", "cb4d", "cb4f_1",
          "cb50", "cb51", "cb52", "cb53", "cb54", "cb55", "cb57_1", "cb57", "cb59", "cb5b", "cb5f_1", "cb60",
          "cb61", "cb63", "cb64", "cb65", "cb67_1", "cb68", "cb69", "cb6d", "cb6f_1", "cb71", "cb72", "cb73",
          "cb74", "cb75", "cb77_1", "cb78", "cb79", "cb7a", "cb7b", "cb7d", "cb7f_1", "cb7f"}},
        {"block I/O: H and C come from n + (register C +/- 1) for the output forms too (not L), "
         "and P/V is the parity of (k AND 7) XOR (B - 1)",
         {"eda2", "eda2_01", "eda2_02", "eda3", "eda3_01", "eda3_03", "eda3_04", "eda3_05", "eda3_06",
          "eda3_08", "eda3_09", "eda3_11", "edaa_02", "edab_01", "edab_02", "edb2_1", "edb3", "edb3_1",
          "edba_1", "edbb_1"}},
    };
    static const std::map<std::string, std::string> list = [] {
        std::map<std::string, std::string> m;
        for (const auto &[rule, names] : by_rule)
            for (const auto &name : names) m[name] = rule;
        // A name entered under two rules would keep only the later rule's text.
        return m;
    }();
    return list;
}
