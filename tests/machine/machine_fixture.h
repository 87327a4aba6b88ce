// A whole Microbee in a temporary run folder, built headless and driven pass
// by pass, for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/interf.h"
#include "host/interf_key.h"
#include "machine/microbee.h"
#include "modules/genmod.h"

class machine_fixture : public ::testing::Test {
protected:
    // The ROM images a test starts with: the project's boot ROM set.
    static std::filesystem::path boot_rom_dir() { return std::filesystem::path(VANTROOP_BUILD_DIR) / "roms"; }

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vantroop_machine_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }

    void TearDown() override {
        if (powered_) microbee_power_off();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }

    void copy_boot_roms() {
        for (const char *name : {"bas522a.rom", "bas522b.rom", "edasm.rom", "charrom.rom"})
            std::filesystem::copy_file(boot_rom_dir() / name, dir_ / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    static void write_file(const std::string &name, const std::string &text) { std::ofstream(name) << text; }

    // Builds and powers on the machine; returns the start-up code.
    int power_on(const std::string &settings = "prefer_fullscreen = 0\n") {
        write_file("kelvane.ini", settings);
        interf_use_headless_pc_side(interf_headless_machine);
        const int code = microbee_power_on("kelvane.ini");
        powered_ = code == 0;
        return code;
    }

    // Runs the machine for about `clocks` CPU clocks (4 a pass).
    static void run_clocks(uint64_t clocks) { microbee_run_passes(clocks / 4); }

    // Holds a Microbee key down (or lets it go) in the light-pen key table
    // directly, as the host interface's keyboard would, with its count.
    static void set_lpen_key(unsigned bee_key, uint8_t down) {
        mem_lpen_table->pins8[memmod_pin8_storage][16 * bee_key] = down;
        interf_key_count_table();
    }

    // Byte of the CPU's memory map as a read would see it.
    static uint8_t peek(module_data *memory, uint32_t offset) {
        return memory->pins8[memmod_pin8_storage][offset];
    }

    std::filesystem::path dir_;

private:
    std::filesystem::path old_dir_;
    bool powered_ = false;
    static inline int counter_ = 0;
};
