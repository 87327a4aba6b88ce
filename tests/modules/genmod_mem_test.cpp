/*
 * Checks the memory kind, as ROM loaded from an image file and as RAM, and the bus switch, which
 * repoints a pin of another record to one of its own choice pins. Sizes, masks and the image path
 * must be set between alloc and init, since init sizes the storage and pin arrays from them and
 * loads the image. Address, data and selector cells are plain variables of the test, attached to
 * pins after init; a test sets them, calls a handler and looks at the storage or the target's pin.
 * Limits fixed at init must hold even when a mask or count is raised later.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "genmod_fixture.h"

namespace {

using genmod_test::record_ptr;

// Named after the process too: other test runs may use the temporary folder at the same time.
std::string temp_path(const char *leaf) {
    return ::testing::TempDir() + "genmod_" + std::to_string(getpid()) + "_" + leaf;
}

// Writes `size` bytes 0, 1, 2, ... (mod 251, so no period of 256) and returns the path.
std::string write_image(const char *leaf, size_t size) {
    const std::string path = temp_path(leaf);
    FILE *file = std::fopen(path.c_str(), "wb");
    // Mod 251 puts 5 at offset 256, where a pattern of period 256 would have 0 again, so a load
    // that wraps or repeats a block of 256 bytes is noticed.
    for (size_t k = 0; k < size; ++k) std::fputc(static_cast<int>(k % 251), file);
    std::fclose(file);
    return path;
}

// A memory of the given masks and ROM file, initialised; `result` gets init's result.
record_ptr make_memory(uint32_t size_mask, uint32_t addr_mask, const char *rom_file, int *result) {
    // The record is handed back even when init fails, so the caller can look at what init left
    // behind, and its remove still runs on the half-made record.
    record_ptr mem(memmod_alloc("mem"), genmod_test::record_deleter{memmod_remove});
    mem->vars32[memmod_var32_size_mask] = size_mask;
    mem->vars32[memmod_var32_addr_mask] = addr_mask;
    if (rom_file != nullptr) mem->strs[memmod_str_rom_file] = rom_file;
    *result = memmod_init(mem.get());
    return mem;
}

record_ptr make_memory(uint32_t size_mask, uint32_t addr_mask, const char *rom_file = nullptr) {
    // Starts as a failure value, so only a 0 that init really returned passes the check below.
    int result = -1;
    record_ptr mem = make_memory(size_mask, addr_mask, rom_file, &result);
    EXPECT_EQ(result, 0);
    return mem;
}

// Points at byte 0 of the memory. Init makes the pin array, and it stays null when init refuses
// the size mask, so call this only after a successful init.
uint8_t *storage(module_data *mem) { return mem->pins8[memmod_pin8_storage]; }

TEST(GenmodRom, FullImageLoadsEveryByteAndSurvivesGoAndReset) {
    const std::string path = write_image("full.rom", 8192);
    record_ptr rom = make_memory(0x1FFF, 0x1FFF, path.c_str());
    // The image can go at once, because init has already read it into the storage.
    std::remove(path.c_str());
    // With an image, init leaves the mode at 0, and in that mode go and reset fill nothing. A
    // memory without an image is filled by both.
    EXPECT_EQ(rom->vars8[memmod_var8_reset_mode], 0);
    memmod_go(rom.get());
    rom->handlers[memmod_hnd_reset](rom.get());
    for (size_t k = 0; k < 8192; ++k) ASSERT_EQ(storage(rom.get())[k], k % 251) << k;
}

TEST(GenmodRom, ShortImageLeavesFfAndLongImageIsCutAtTheSize) {
    const std::string short_path = write_image("short.rom", 100);
    record_ptr rom = make_memory(0x1FFF, 0x1FFF, short_path.c_str());
    std::remove(short_path.c_str());
    for (size_t k = 0; k < 100; ++k) ASSERT_EQ(storage(rom.get())[k], k % 251) << k;
    for (size_t k = 100; k < 8192; ++k) ASSERT_EQ(storage(rom.get())[k], 0xFF) << k;

    const std::string long_path = write_image("long.rom", 300);
    // The image has 300 bytes and the memory 256, so the last 44 must be dropped.
    record_ptr small = make_memory(0xFF, 0xFF, long_path.c_str());
    std::remove(long_path.c_str());
    for (size_t k = 0; k < 256; ++k) ASSERT_EQ(storage(small.get())[k], k % 251) << k;
    // The spare bytes lie right behind the storage. Image bytes 256 to 299 are 5 to 48, none of
    // them 0, so a load that ran over the end would show here.
    for (size_t k = 256; k < 256 + memmod_spare_bytes; ++k) EXPECT_EQ(storage(small.get())[k], 0) << k;
}

TEST(GenmodRom, MissingImageFailsInitNamingTheFile) {
    const std::string path = temp_path("no-such.rom");
    std::remove(path.c_str());
    ::testing::internal::CaptureStderr();
    int result = 0;
    record_ptr rom = make_memory(0x7FF, 0x7FF, path.c_str(), &result);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(result, 0);
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

TEST(GenmodRom, UnreadableImageFailsInitNamingTheFile) {
    const std::string path = temp_path("dir.rom");
    std::remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // opens, but every read fails
    ::testing::internal::CaptureStderr();
    int result = 0;
    record_ptr rom = make_memory(0xFF, 0xFF, path.c_str(), &result);
    const std::string message = ::testing::internal::GetCapturedStderr();
    rmdir(path.c_str());
    EXPECT_NE(result, 0);
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

// An image that is no file is refused with what it is, not a code's text.
TEST(GenmodRom, ImageThatIsNoFileIsRefusedSayingWhatItIs) {
    const std::string fifo = temp_path("fifo.rom"), folder = temp_path("folder.rom"), device = temp_path("zero.rom");
    // Leftovers of an earlier run with the same process number would make mkfifo, symlink and
    // mkdir fail, as none of them replaces an existing path.
    std::remove(fifo.c_str());
    std::remove(device.c_str());
    rmdir(folder.c_str());
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. An init
    // that simply opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The check must look through the link, as the message has to name the device. Reads from
    // /dev/zero never run out, so without the refusal it would pass for a full image of zeros.
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    struct refusal_case {
        std::string path;
        const char *reason;
    };
    for (const refusal_case &c : {refusal_case{fifo, "it is a FIFO, not a file"},
                                  refusal_case{folder, "it is a folder, not a file"},
                                  refusal_case{device, "it is a character device, not a file"}}) {
        ::testing::internal::CaptureStderr();
        int result = 0;
        record_ptr rom = make_memory(0xFF, 0xFF, c.path.c_str(), &result);
        const std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(result, 0) << c.path;
        // Compares the whole captured text, so a second line or an added error code would fail
        // too.
        EXPECT_EQ(message, "Cannot open ROM image file " + c.path + ": " + c.reason + ".\n");
    }
    std::remove(fifo.c_str());
    std::remove(device.c_str());
    rmdir(folder.c_str());
}

TEST(GenmodMemory, SizeMaskMustBeAPowerOfTwoMinusOne) {
    // A mask of this form shares no bit with itself plus one: 6 & 7 is 6, so 6 is refused.
    // 0xFFFFFFFF is all ones, but its size, the mask plus one, wraps to 0 in 32 bits, so it has to
    // be refused as well.
    for (uint32_t bad : {0x1000u, 6u, 0xFFFFFFFFu, 0x80000000u}) {
        ::testing::internal::CaptureStderr();
        int result = 0;
        record_ptr mem = make_memory(bad, 0xFFFFFFFF, nullptr, &result);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1) << std::hex << bad;
        // Rejected before anything was sized by it: no pin array of that size.
        EXPECT_EQ(mem->pins8, nullptr) << std::hex << bad;
    }
    // A one-byte memory: every address reaches byte 0.
    record_ptr one = make_memory(0, 0xFFFFFFFF);
    // Two pins for data and the 8-bit address, then one per storage byte: 2 + 1. The address mask
    // lets all of 0xFFFF through here, so it is the size mask that must bring the address down to
    // 0.
    EXPECT_EQ(one->num_pins8, 3u);
    uint16_t addr = 0xFFFF;
    uint8_t data = 0x42;
    one->pins16[0] = &addr;
    one->pins8[memmod_pin8_data] = &data;
    memmod_and_write16(one.get());
    EXPECT_EQ(storage(one.get())[0], 0x42);
}

TEST(GenmodMemory, RamFillsOnGoAndResetByItsMode) {
    record_ptr ram = make_memory(0xFF, 0xFF);
    // A mark that go has to wipe, so the check for zeros doesn't pass merely because the storage
    // was still fresh.
    storage(ram.get())[7] = 0x77;
    memmod_go(ram.get());
    for (int k = 0; k < 256; ++k) ASSERT_EQ(storage(ram.get())[k], 0) << k;

    ram->vars8[memmod_var8_reset_byte] = 0xE5;
    memmod_reset(ram.get());
    for (int k = 0; k < 256; ++k) ASSERT_EQ(storage(ram.get())[k], 0xE5) << k;

    ram->vars8[memmod_var8_reset_mode] = memmod_mode_random;
    // Seeding twice with the same number replays the sequence. The fill therefore has to take one
    // rand() per byte, from byte 0 upwards, keep its low eight bits and draw nothing else.
    std::srand(99);
    std::vector<uint8_t> expected;
    for (int k = 0; k < 256; ++k) expected.push_back(static_cast<uint8_t>(std::rand()));
    std::srand(99);
    memmod_reset(ram.get());
    EXPECT_EQ(std::vector<uint8_t>(storage(ram.get()), storage(ram.get()) + 256), expected);

    // Not one of the modes that fill, so reset must leave the marked byte alone.
    ram->vars8[memmod_var8_reset_mode] = 3;
    storage(ram.get())[0] = 0x31;
    memmod_reset(ram.get());
    EXPECT_EQ(storage(ram.get())[0], 0x31);

    // A size_mask raised after init does not make the fill run past the storage.
    ram->vars8[memmod_var8_reset_mode] = memmod_mode_byte;
    // The mask now claims 65536 bytes while the storage has 256, so the fill must go by the size
    // fixed at init.
    ram->vars32[memmod_var32_size_mask] = 0xFFFF;
    memmod_reset(ram.get());
    EXPECT_EQ(storage(ram.get())[255], 0xE5);
}

// Shared setup for the address and data handlers. The cells outlive the record whose pins point at
// them, because members are destroyed in reverse order and mem comes last. A test calls build
// first; until then mem is null.
struct GenmodMemoryHandlers : ::testing::Test {
    uint8_t data = 0, addr8 = 0;
    uint16_t addr16 = 0;
    uint32_t addr32 = 0;
    record_ptr mem;
    void build(uint32_t size_mask, uint32_t addr_mask) {
        // Init comes first, since it creates the pin arrays that the next lines write into.
        mem = make_memory(size_mask, addr_mask);
        mem->pins8[memmod_pin8_data] = &data;
        mem->pins8[memmod_pin8_addr8] = &addr8;
        mem->pins16[memmod_pin16_addr16] = &addr16;
        mem->pins32[memmod_pin32_addr32] = &addr32;
    }
    // Returns a reference, so the tests can plant a byte as well as read one.
    uint8_t &byte(size_t k) { return storage(mem.get())[k]; }
};

TEST_F(GenmodMemoryHandlers, EveryWidthMasksItsAddress) {
    build(0x3FFF, 0x3F0);
    // 0x1234 & 0x3F0 is 0x230. The mask has gaps: its low four bits are clear, so addresses that
    // differ only there reach the same byte.
    addr16 = 0x1234;
    mem->handlers[memmod_hnd_and_inc16](mem.get());
    EXPECT_EQ(byte(0x0230), 1);
    addr16 = 0xFFFF;
    memmod_and_inc16(mem.get());
    EXPECT_EQ(byte(0x03F0), 1);

    addr8 = 0xFF;
    data = 0xA1;
    memmod_and_write8(mem.get());
    EXPECT_EQ(byte(0xF0), 0xA1);
    // Lands on 0x3F0 again and replaces the 1 that the count left there.
    addr32 = 0xFFFFFFFF;
    data = 0xA2;
    memmod_and_write32(mem.get());
    EXPECT_EQ(byte(0x3F0), 0xA2);
    data = 0;
    // 0xF5 & 0x3F0 is 0xF0, the byte written through address 0xFF above. Data is cleared first, so
    // the 0xA1 must come from the read.
    addr8 = 0xF5;
    memmod_and_read8(mem.get());
    EXPECT_EQ(data, 0xA1);
}

TEST_F(GenmodMemoryHandlers, ReadsWritesAndWrappingCounts) {
    build(0x7FF, 0x7FF);
    data = 0x5C;
    // 0x8005, 0x10005 and 0x0805 all come down to 5 under 0x7FF, so the two reads below find the
    // byte written here.
    addr16 = 0x8005;
    memmod_and_write16(mem.get());
    EXPECT_EQ(byte(0x005), 0x5C);
    data = 0;
    addr32 = 0x10005;
    memmod_and_read32(mem.get());
    EXPECT_EQ(data, 0x5C);
    addr16 = 0x0805;
    data = 0;
    memmod_and_read16(mem.get());
    EXPECT_EQ(data, 0x5C);

    byte(0x10) = 0;
    addr8 = 0x10;
    memmod_and_dec8(mem.get());
    EXPECT_EQ(byte(0x10), 0xFF);
    byte(0x20) = 0xFF;
    addr32 = 0x20;
    memmod_and_inc32(mem.get());
    EXPECT_EQ(byte(0x20), 0);
    // The byte at 0x20 is 0 after the count above, so the 16-bit decrement wraps it to 0xFF, while
    // the 8-bit increment takes byte 0x10 from 0xFF back to 0.
    addr16 = 0x20;
    memmod_and_dec16(mem.get());
    memmod_and_inc8(mem.get());  // addr8 still 0x10
    EXPECT_EQ(byte(0x20), 0xFF);
    EXPECT_EQ(byte(0x10), 0);
    // Byte pins: pin 2 + k is byte k.
    EXPECT_EQ(mem->num_pins8, 0x7FFu + 3);
    // The last byte pin is 2 + 0x7FF, which is why there are 0x7FF + 3 pins.
    EXPECT_EQ(mem->pins8[memmod_pin8_storage_bytes + 0x7FF], &byte(0x7FF));
}

TEST_F(GenmodMemoryHandlers, DefaultAddrMaskReachesOnlyByteZero) {
    build(0xFF, 0);
    data = 0x66;
    addr8 = 0x80;
    // 0x80 & 0 is 0: with an address mask of 0 the memory still has 256 bytes, but addressing
    // reaches the first one only.
    memmod_and_write8(mem.get());
    EXPECT_EQ(byte(0), 0x66);
    EXPECT_EQ(byte(0x80), 0);
}

TEST(GenmodMemory, HandlersSitInTheirSlots) {
    record_ptr mem = make_memory(0xF, 0xF);
    // Reset comes first, then write, read, increment and decrement, each in the order 8, 16, 32
    // bits: 1 + 4 * 3 = 13 slots.
    const module_fn expected[] = {memmod_reset,     memmod_and_write8, memmod_and_write16, memmod_and_write32,
                                  memmod_and_read8, memmod_and_read16, memmod_and_read32,  memmod_and_inc8,
                                  memmod_and_inc16, memmod_and_inc32,  memmod_and_dec8,    memmod_and_dec16,
                                  memmod_and_dec32};
    ASSERT_EQ(mem->num_handlers, 13u);
    for (size_t slot = 0; slot < 13; ++slot) EXPECT_EQ(mem->handlers[slot], expected[slot]) << slot;
}

TEST(GenmodMemory, DumpListsTheBytesSixteenToALine) {
    record_ptr small = make_memory(3, 3);
    for (int k = 0; k < 4; ++k) storage(small.get())[k] = static_cast<uint8_t>(0xA0 + k);
    char *text = memmod_getinf(small.get());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "  ==== Memory dump (02,00,0003) ====  \na0 a1 a2 a3 \n");
    // The text belongs to the caller and has to be released with free.
    std::free(text);

    record_ptr two_lines = make_memory(0x1F, 0x1F);
    memmod_go(two_lines.get());
    // Byte 16 is the first of the second line, so the 0xFF shows where the break falls.
    storage(two_lines.get())[16] = 0xFF;
    text = memmod_getinf(two_lines.get());
    ASSERT_NE(text, nullptr);
    const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n";
    // The second line is the line of zeros with its first two digits replaced by ff. The last
    // number in the heading is the size mask in four hex digits.
    EXPECT_EQ(std::string(text),
              "  ==== Memory dump (02,00,001f) ====  \n" + zeros + "ff" + zeros.substr(2));
    std::free(text);
}

TEST(GenmodMemory, RemoveAfterFailedOrMissingInitIsSafe) {
    memmod_remove(memmod_alloc("never initialised"));
    memmod_remove(nullptr);
    ::testing::internal::CaptureStderr();
    module_data *bad = memmod_alloc("bad");
    // A mask of 5 stops init before the pin arrays exist, so remove has to cope with a record that
    // has none.
    bad->vars32[memmod_var32_size_mask] = 5;
    EXPECT_EQ(memmod_init(bad), 1);
    ::testing::internal::GetCapturedStderr();
    memmod_remove(bad);
}

// ---------------------------------------------------------------------------
// Bus switch.

struct GenmodSwitch : ::testing::Test {
    // The selector tests share these cells, one per choice. The switch is declared after the cells
    // and the target, so it is removed before the things its pins and mods point at.
    uint8_t cells8[10] = {};
    uint32_t cells32[300] = {};
    uint8_t sel8 = 0;
    uint16_t sel16 = 0;
    record_ptr target = GENMOD_MAKE(assignmod, "target");  // any kind with pins will do
    record_ptr sw;
    void build(uint32_t choices8, uint32_t choices32, uint32_t pin8, uint32_t pin32) {
        // A default-made record_ptr has a null remove function, so the deleter must be set along
        // with the record, or destroying the fixture would call through null.
        sw.reset(setbusmod_alloc("switch"));
        sw.get_deleter().remove = setbusmod_remove;
        // The counts have to be in place before init, which makes one choice pin per count.
        sw->vars32[setbusmod_var32_target8_choices] = choices8;
        sw->vars32[setbusmod_var32_target32_choices] = choices32;
        sw->vars32[setbusmod_var32_target8_pin] = pin8;
        sw->vars32[setbusmod_var32_target32_pin] = pin32;
        ASSERT_EQ(setbusmod_init(sw.get()), 0);
        sw->mods[setbusmod_mod_target8] = target.get();
        sw->mods[setbusmod_mod_target32] = target.get();
        // Bounded by the size of the cell array as well, so a larger count leaves the choices
        // beyond it unattached.
        for (uint32_t k = 0; k < choices8 && k < 10; ++k) sw->pins8[setbusmod_pin8_choice + k] = &cells8[k];
        for (uint32_t k = 0; k < choices32 && k < 300; ++k) sw->pins32[setbusmod_pin32_choice + k] = &cells32[k];
        sw->pins8[setbusmod_pin8_target8_select] = &sel8;
        sw->pins16[setbusmod_pin16_target32_select] = &sel16;
    }
};

TEST_F(GenmodSwitch, SelectorBelowTheCountRepointsTheTargetPin) {
    build(10, 0, assignmod_pin8_src, 0);
    // Three selector pins, one for each target width, and the 10 choices. The 16-bit pins have the
    // three selectors and no choice.
    EXPECT_EQ(sw->num_pins8, 13u);
    EXPECT_EQ(sw->num_pins16, 3u);
    sel8 = 3;
    EXPECT_EQ(target->pins8[assignmod_pin8_src], global_8dummyptr);  // the selector alone does nothing
    sw->handlers[setbusmod_hnd_8setbus8](sw.get());
    EXPECT_EQ(target->pins8[assignmod_pin8_src], &cells8[3]);
    // The first value equals the count and is already out of range, as choices run from 0 to 9.
    // The pin must keep the last valid choice and not fall back to a default.
    for (uint8_t at_or_above : {10, 11, 255}) {
        sel8 = at_or_above;
        setbusmod_8setbus8(sw.get());
        EXPECT_EQ(target->pins8[assignmod_pin8_src], &cells8[3]) << int(at_or_above);
    }
}

TEST_F(GenmodSwitch, SixteenBitSelectorIsReadAtItsFullWidth) {
    build(0, 300, 0, assignmod_pin32_src);
    sel16 = 0x0100;  // low byte 0: a byte-wide read would pick choice 0
    sw->handlers[setbusmod_hnd_16setbus32](sw.get());
    EXPECT_EQ(target->pins32[assignmod_pin32_src], &cells32[256]);
    // Equal to the count, so the pin stays on choice 256.
    sel16 = 300;
    setbusmod_16setbus32(sw.get());
    EXPECT_EQ(target->pins32[assignmod_pin32_src], &cells32[256]);
}

TEST_F(GenmodSwitch, NeverWritesOutsideTheTargetOrItsOwnChoices) {
    build(10, 0, 7, 0);  // the target has only 2 pins8 slots
    uint8_t *const before[2] = {target->pins8[0], target->pins8[1]};
    sel8 = 1;
    setbusmod_8setbus8(sw.get());
    EXPECT_EQ(target->pins8[0], before[0]);
    EXPECT_EQ(target->pins8[1], before[1]);

    // Pin 0 does exist in the target, so from here on the choice check alone prevents a write.
    sw->vars32[setbusmod_var32_target8_pin] = 0;
    sw->vars32[setbusmod_var32_target8_choices] = 1000;  // raised after init: no choice 500 exists
    // Below the raised count of 1000, but far beyond the 10 choice pins made at init. Going by the
    // count alone would read past the pin array.
    sel8 = 200;
    setbusmod_8setbus8(sw.get());
    EXPECT_EQ(target->pins8[0], before[0]);

    sw->mods[setbusmod_mod_target8] = nullptr;
    // A selector that would be valid, so the missing target is the sole reason for nothing to
    // happen.
    sel8 = 2;
    setbusmod_8setbus8(sw.get());  // no target: nothing to do
    EXPECT_EQ(target->pins8[0], before[0]);
}

TEST(GenmodSwitchSlots, HandlersSitInTheirSlots) {
    record_ptr sw = GENMOD_MAKE(setbusmod);
    // The slot is 3 times the selector's width index plus the target's: 16setbus32 is 3 * 1 + 2 =
    // 5.
    const module_fn expected[] = {setbusmod_8setbus8,  setbusmod_8setbus16,  setbusmod_8setbus32,
                                  setbusmod_16setbus8, setbusmod_16setbus16, setbusmod_16setbus32,
                                  setbusmod_32setbus8, setbusmod_32setbus16, setbusmod_32setbus32};
    ASSERT_EQ(sw->num_handlers, 9u);
    EXPECT_EQ(sw->num_mods, 3u);
    for (size_t slot = 0; slot < 9; ++slot) EXPECT_EQ(sw->handlers[slot], expected[slot]) << slot;
}

}  // namespace
