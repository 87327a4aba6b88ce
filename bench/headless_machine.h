// The whole machine for benchmarks: built headless on the project's boot ROM
// in a run folder of its own, and taken down with that folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "host/interf.h"
#include "machine/microbee.h"

class headless_machine {
public:
    // Builds and powers on the machine; false (and a message) if it did not start.
    bool power_on() {
        folder_ = std::filesystem::temp_directory_path() / ("vantroop_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        for (const char *name : {"bas522a.rom", "bas522b.rom", "edasm.rom", "charrom.rom"})
            std::filesystem::copy_file(std::filesystem::path(VANTROOP_BUILD_DIR) / "roms" / name, folder_ / name);
        std::filesystem::current_path(folder_);
        std::ofstream("kelvane.ini") << "prefer_fullscreen = 0\n";
        // The start-up banner is not part of the report.
        std::fflush(stdout);
        const int saved_stdout = ::dup(1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) return false;
        interf_use_headless_pc_side(interf_headless_machine);
        const int code = microbee_power_on("kelvane.ini");
        std::fflush(stdout);
        ::dup2(saved_stdout, 1);
        ::close(saved_stdout);
        powered_ = code == 0;
        if (!powered_) std::fprintf(stderr, "the machine did not start: %d\n", code);
        return powered_;
    }

    ~headless_machine() {
        if (powered_) microbee_power_off();
        if (folder_.empty()) return;
        std::filesystem::current_path(folder_.parent_path());
        std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path folder_;
    bool powered_ = false;
};
