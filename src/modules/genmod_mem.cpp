// The memory (RAM or ROM image) and the bus switch.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "modules/beefile.h"
#include "modules/genmod_common.h"

using genmod::cell;
using genmod::cell_t;

namespace {

// Null until memmod_alloc has attached the block, so the lifecycle functions test the result while
// the per-access handlers use it unchecked.
inline memmod_masks *masks_of(module_data *record) { return static_cast<memmod_masks *>(record->private_data); }

template <int W>
inline cell_t<W> mask_of(const memmod_masks *masks) {
    if constexpr (W == 8) return masks->mask8;
    else if constexpr (W == 16) return masks->mask16;
    else return masks->mask32;
}

// The byte that the address pin of width W selects.
template <int W>
inline uint8_t &addressed(module_data *record) {
    // The address is masked on every access, which keeps the index inside the storage whatever the
    // address cell holds. With a 16-bit mask of 0x00FF, address 0x1234 selects byte 0x34.
    constexpr int address_pin = W == 8 ? memmod_pin8_addr8 : 0;  // addr16 and addr32 are slot 0
    const cell_t<W> address = cell<W>(record, address_pin) & mask_of<W>(masks_of(record));
    return record->pins8[memmod_pin8_storage][address];
}

template <int W> inline void op_write(module_data *r) { addressed<W>(r) = cell<8>(r, memmod_pin8_data); }
template <int W> inline void op_read(module_data *r) { cell<8>(r, memmod_pin8_data) = addressed<W>(r); }
// The byte is unsigned, so 0xFF steps up to 0x00, and op_dec takes 0x00 down to 0xFF. Neither
// touches the data pin.
template <int W> inline void op_inc(module_data *r) { ++addressed<W>(r); }
template <int W> inline void op_dec(module_data *r) { --addressed<W>(r); }

// 2 to the power k, minus one, for k from 0 to 31.
bool is_size_mask(uint32_t size_mask) { return size_mask <= 0x7FFFFFFFu && (size_mask & (size_mask + 1u)) == 0; }

// An image of another size than its ROM is still used (cut, or padded with
// 0xFF), but the user hears of it.
void report_wrong_size(const char *path, FILE *file, uint64_t size) {
    struct stat info {};
    // This only informs: when the size cannot be found out, loading goes on without a message.
    if (::fstat(::fileno(file), &info) != 0 || static_cast<uint64_t>(info.st_size) == size) return;
    const unsigned long long file_size = static_cast<unsigned long long>(info.st_size);
    std::fprintf(stderr, "ROM image file %s is %llu bytes long; the ROM uses %llu bytes%s.\n", path, file_size,
                 static_cast<unsigned long long>(size), file_size < size ? ", the rest reads 0xFF" : " of it");
}

// Raw bytes from the start of the file; a short file leaves 0xFF behind its end.
int load_rom_image(const char *path, uint8_t *storage, uint64_t size) {
    FILE *file = pc_fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "Cannot open ROM image file %s: %s.\n", path, pc_file_refusal_text(path, errno));
        return 1;
    }
    report_wrong_size(path, file, size);
    // k outlives the read loop because it marks where the padding starts. A 3-byte file for an
    // 8-byte ROM stops at k = 3, and bytes 3 to 7 become 0xFF.
    uint64_t k = 0;
    for (; k < size; ++k) {
        const int c = pc_fgetc(file);
        if (c == EOF) break;
        storage[k] = static_cast<uint8_t>(c);
    }
    // A read that fails before the end of the file (a directory, say) is no short image.
    const bool read_failed = k < size && !pc_feof(file);
    // The end-of-file state has to be asked for before this close, since the stream is gone
    // afterwards.
    pc_fclose(file);
    if (read_failed) {
        std::fprintf(stderr, "Cannot read ROM image file %s.\n", path);
        return 1;
    }
    for (; k < size; ++k) storage[k] = 0xFF;
    return 0;
}

}  // namespace

// Pastes the operation and the width into one name, so write gives memmod_and_write8,
// memmod_and_write16 and memmod_and_write32.
#define MEMMOD_DEFINE_WIDTHS(op)                                                   \
    void memmod_and_##op##8(module_data *record) { op_##op<8>(record); }   \
    void memmod_and_##op##16(module_data *record) { op_##op<16>(record); } \
    void memmod_and_##op##32(module_data *record) { op_##op<32>(record); }
MEMMOD_DEFINE_WIDTHS(write)
MEMMOD_DEFINE_WIDTHS(read)
MEMMOD_DEFINE_WIDTHS(inc)
MEMMOD_DEFINE_WIDTHS(dec)

void memmod_reset(module_data *record) {
    const memmod_masks *masks = masks_of(record);
    // Without storage, as before init or after an init that failed early, there is nothing to
    // fill.
    if (masks == nullptr || masks->storage == nullptr) return;
    // The size allocated at init, so that a size_mask raised later cannot overrun the storage.
    const uint8_t mode = record->vars8[memmod_var8_reset_mode];
    // A mode that matches neither branch leaves the bytes as they are, which is what keeps a ROM
    // image intact.
    if (mode == memmod_mode_random) {
        for (uint64_t k = 0; k < masks->size; ++k) masks->storage[k] = static_cast<uint8_t>(std::rand());
    } else if (mode == memmod_mode_byte) {
        const uint8_t fill = record->vars8[memmod_var8_reset_byte];
        for (uint64_t k = 0; k < masks->size; ++k) masks->storage[k] = fill;
    }
}

#define MEMMOD_LIST(op) memmod_##op,
// Slot order is the order of MEMMOD_HANDLERS; wiring picks handlers by index, so reordering that
// list changes what an index means.
static const module_fn memmod_handler_table[] = {MEMMOD_HANDLERS(MEMMOD_LIST)};

// Creates only the variables and the string slot. The size mask must be set between this call and
// init, because init sizes the pins and the storage from it.
module_data *memmod_alloc(const char *name) {
    module_data *record = gen_module_data_varonly(name, 0, 2, 0, 2, 1);
    if (record == nullptr) return nullptr;
    // Zeroed memory gives a null storage pointer and size 0, the state that reset, remove and
    // getinf recognise as not yet initialised.
    record->private_data = std::calloc(1, sizeof(memmod_masks));
    if (record->private_data == nullptr) {
        free_module_record(record);
        return nullptr;
    }
    record->vars8[memmod_var8_reset_mode] = memmod_mode_byte;
    return record;
}

int memmod_init(module_data *record) {
    if (record == nullptr || masks_of(record) == nullptr) return 1;
    memmod_masks *masks = masks_of(record);
    const uint32_t size_mask = record->vars32[memmod_var32_size_mask];
    // Checked before anything is sized by it.
    if (!is_size_mask(size_mask)) {
        std::fprintf(stderr, "Memory %s: size mask 0x%x is not a power of two minus one.\n",
                     record->name ? record->name : "", size_mask);
        return 1;
    }
    // The accepted masks run from 0 (one byte) to 0x7FFFFFFF (2 GiB).
    const uint64_t size = uint64_t{size_mask} + 1;
    if (gen_module_data_nonvaronly(record, 0, size + 2, 1, 1, memmod_num_handlers, 0) == nullptr) return 1;
    genmod::fill_handlers(record, memmod_handler_table);

    // The address mask can only clear bits of the size mask, so no masked address passes the end.
    // With size mask 0x7FFF and address mask 0x3FFF, address 0x5000 lands on 0x1000. The result is
    // stored here once; changing the variables later does not alter the decoding.
    const uint32_t mask = size_mask & record->vars32[memmod_var32_addr_mask];
    // The cut to 8 bits means that 8-bit addressing reaches at most the first 256 bytes.
    masks->mask8 = static_cast<uint8_t>(mask);
    masks->mask16 = static_cast<uint16_t>(mask);
    masks->mask32 = mask;

    // The spare bytes lie behind the counted size, so reset, ROM loading and the dump leave them
    // out. If a later step fails, the block stays in the masks for remove to free.
    masks->storage = static_cast<uint8_t *>(std::calloc(size + memmod_spare_bytes, 1));
    if (masks->storage == nullptr) return 1;
    masks->size = size;
    // Each storage byte also gets a pin of its own, so that other modules can be wired straight to
    // a single byte.
    for (uint64_t k = 0; k < size; ++k) record->pins8[memmod_pin8_storage_bytes + k] = masks->storage + k;

    const char *rom_file = record->strs[memmod_str_rom_file];
    // No file name means RAM: the configured reset mode stays and go fills the storage.
    if (rom_file == nullptr || rom_file[0] == '\0') return 0;
    // A ROM keeps its image through go and every reset.
    record->vars8[memmod_var8_reset_mode] = 0;
    return load_rom_image(rom_file, masks->storage, size);
}

void memmod_go(module_data *record) { memmod_reset(record); }
void memmod_stop(module_data *) {}
void memmod_cycle(module_data *, uint16_t, uint8_t, int) {}

void memmod_remove(module_data *record) {
    if (record == nullptr) return;
    // The storage goes first, as its only owning pointer lives in the masks block freed next.
    if (memmod_masks *masks = masks_of(record)) std::free(masks->storage);
    std::free(record->private_data);
    record->private_data = nullptr;
    free_module_record(record);
}

char *memmod_getinf(module_data *record) {
    const memmod_masks *masks = masks_of(record);
    const uint64_t size = masks != nullptr && masks->storage != nullptr ? masks->size : 0;
    // A full row takes 16 * 3 + 1 = 49 characters and is granted 50; the 120 cover the heading, a
    // short single row and the terminator. For 256 bytes that is 920, of which about 823 are used.
    const uint64_t room = 50 * (size / 16) + 120;
    char *text = static_cast<char *>(std::malloc(room));
    if (text == nullptr) return nullptr;
    int used = std::snprintf(text, room, "  ==== Memory dump (%02x,%02x,%04x) ====  \n",
                             record->vars8[memmod_var8_reset_mode], record->vars8[memmod_var8_reset_byte],
                             record->vars32[memmod_var32_size_mask]);
    uint64_t at = used > 0 ? static_cast<uint64_t>(used) : 0;
    // The margin of 4 keeps space for three characters of a byte and a line end.
    for (uint64_t k = 0; k < size && at + 4 < room; ++k) {
        at += static_cast<uint64_t>(std::snprintf(text + at, room - at, "%02x ", masks->storage[k]));
        if (k % 16 == 15 || k + 1 == size) text[at++] = '\n';
    }
    text[at < room ? at : room - 1] = '\0';
    return text;
}

// ---------------------------------------------------------------------------
// Bus switch.

namespace {

// Selector read at width S; target pin of width T.
template <int S, int T>
void switch_target(module_data *record) {
    // The target width chooses the selector pin as well as the variable and module slots; the
    // selector width only chooses which pin array is read.
    constexpr int t = genmod::width_index<T>;
    const uint64_t selector = cell<S>(record, t);
    const uint64_t choices = record->vars32[setbusmod_var32_target8_choices + t];
    // Only choices that exist in this switch and pin slots that exist in the target.
    if (selector >= choices || setbusmod_pin8_choice + selector >= genmod::num_pins<T>(record)) return;
    module_data *target = record->mods[setbusmod_mod_target8 + t];
    if (target == nullptr) return;
    const uint64_t pin = record->vars32[setbusmod_var32_target8_pin + t];
    if (genmod::pins<T>(target) == nullptr || pin >= genmod::num_pins<T>(target)) return;
    // Copies the pointer, not the value: the target's pin now shares the chosen cell and follows
    // its later changes until the next switch. The early returns above leave the previous wiring
    // in place.
    genmod::pins<T>(target)[pin] = genmod::pins<T>(record)[setbusmod_pin8_choice + selector];
}

}  // namespace

// The first number in the name is the selector's width, the second the target's.
#define SETBUSMOD_DEFINE(s, t) \
    void setbusmod_##s##setbus##t(module_data *record) { switch_target<s, t>(record); }
#define SETBUSMOD_LIST(s, t) setbusmod_##s##setbus##t,
SETBUSMOD_HANDLERS(SETBUSMOD_DEFINE)
static const module_fn setbusmod_handler_table[] = {SETBUSMOD_HANDLERS(SETBUSMOD_LIST)};

module_data *setbusmod_alloc(const char *name) { return gen_module_data_varonly(name, 0, 0, 0, 6, 0); }

int setbusmod_init(module_data *record) {
    if (record == nullptr) return 1;
    const uint32_t *v = record->vars32;
    // Each width has three selector pins on top of its choices, so counts of 4, 0 and 2 give 7, 3
    // and 5 pins. Adding in 64 bits keeps a huge count from wrapping to a tiny array.
    if (gen_module_data_nonvaronly(record, 3, uint64_t{v[0]} + 3, uint64_t{v[1]} + 3, uint64_t{v[2]} + 3,
                                   setbusmod_num_handlers, 0) == nullptr)
        return 1;
    genmod::fill_handlers(record, setbusmod_handler_table);
    return 0;
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(setbusmod)
