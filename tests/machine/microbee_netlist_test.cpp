/*
 * Checks the machine's instance table: its size and order, the slots left on their shared
 * defaults, and the clean-up after a failed power-on. For the slots, each instance's pin and
 * callback arrays are scanned, the matching indexes are packed into ranges, and the resulting text
 * is compared with a list kept in the source tree. The scan follows the record pointers, so it has
 * to come after a successful power_on.
 */
#include <fstream>
#include <sstream>

#include "machine_fixture.h"
#include "modules/genmod.h"

namespace {

// "0-3,7,9-10" from a sorted list of slots.
std::string slot_ranges(const std::vector<uint64_t> &slots) {
    std::string out;
    // Each pass handles one run and then jumps past it, which is why the loop header has no step.
    // For slots 0,1,2,3,7,9,10 the pair i,j is 0,3, then 4,4, then 5,6.
    for (size_t i = 0; i < slots.size();) {
        size_t j = i;
        while (j + 1 < slots.size() && slots[j + 1] == slots[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(slots[i]);
        if (j > i) out += '-' + std::to_string(slots[j]);
        i = j + 1;
    }
    return out;
}

// Compares addresses, not values: a slot is unwired when it points at the shared dummy cell
// itself, whatever that cell holds. Scanning upwards gives the sorted list that slot_ranges needs.
template <typename T>
std::vector<uint64_t> dummy_slots(T *const *pins, uint64_t count, const T *dummy) {
    std::vector<uint64_t> slots;
    for (uint64_t i = 0; i < count; ++i)
        if (pins[i] == dummy) slots.push_back(i);
    return slots;
}

// One line per instance that keeps any pin or callback slot on its default.
std::string unwired_listing() {
    std::ostringstream out;
    for (size_t i = 0; i < microbee_netlist.instance_count; ++i) {
        const netlist_instance &instance = microbee_netlist.instances[i];
        const module_data *record = *instance.record;
        std::vector<uint64_t> callbacks;
        for (uint64_t slot = 0; slot < record->num_callbacks; ++slot)
            if (record->callbacks[slot] == global_nothingfn) callbacks.push_back(slot);
        const std::pair<const char *, std::vector<uint64_t>> groups[] = {
            {"pins8", dummy_slots(record->pins8, record->num_pins8, global_8dummyptr)},
            {"pins16", dummy_slots(record->pins16, record->num_pins16, global_16dummyptr)},
            {"pins32", dummy_slots(record->pins32, record->num_pins32, global_32dummyptr)},
            {"callbacks", callbacks},
        };
        std::string line;
        for (const auto &[what, slots] : groups)
            if (!slots.empty()) line += std::string(" ") + what + ' ' + slot_ranges(slots);
        // Fully wired instances leave no line, so the listing holds exceptions only.
        if (!line.empty()) out << instance.role << line << '\n';
    }
    return out.str();
}

// Blank lines and lines starting with # are dropped, so the file can carry notes. What remains
// must match exactly, including the order of instances. An unreadable file gives an empty string,
// which fails the comparison as soon as one slot is unwired.
std::string reviewed_listing() {
    std::ifstream file(std::string(VANTROOP_SOURCE_DIR) + "/src/machine/microbee_unwired.txt");
    std::ostringstream out;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#') out << line << '\n';
    return out.str();
}

using MicrobeeNetlist = machine_fixture;

TEST_F(MicrobeeNetlist, HasEveryInstanceInKindOrder) {
    // Adding or removing an instance changes this count and may shift the indexes below; 110 is
    // the last one.
    EXPECT_EQ(microbee_netlist.instance_count, 111u);
    EXPECT_STREQ(microbee_netlist.instances[0].role, "mask_video_mem_addr");
    EXPECT_STREQ(microbee_netlist.instances[107].role, "bee_interf");
    EXPECT_STREQ(microbee_netlist.instances[110].role, "z80pio_base");
}

TEST_F(MicrobeeNetlist, OnlyTheReviewedSlotsStayUnwired) {
    copy_boot_roms();
    ASSERT_EQ(power_on(), 0);
    const std::string listing = unwired_listing();
    EXPECT_EQ(listing, reviewed_listing()) << "unwired slots now:\n" << listing;
}

TEST_F(MicrobeeNetlist, MissingRomImageFailsInitialisation) {
    copy_boot_roms();
    // Removed after the copy, so this is the only image taken away and the error text has to name
    // the instance that wanted it.
    std::filesystem::remove("edasm.rom");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(power_on(), exit_init_failed);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Initialising mem_rom3 (rom_edasm) failed with code"),
              std::string::npos);
    // Nothing of the half-built machine is left behind.
    for (size_t i = 0; i < microbee_netlist.instance_count; ++i)
        EXPECT_EQ(*microbee_netlist.instances[i].record, nullptr) << microbee_netlist.instances[i].role;
}

}  // namespace
