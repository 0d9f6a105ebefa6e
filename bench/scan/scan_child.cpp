// The scanner on its own, for measuring: `--security-scan` scans this machine;
// `--dpkg-status FILE` does the same with another package database (size scaling).
#include <cstring>
#include <iostream>

#include "scan/scanner.hpp"

int main(int argc, char** argv) {
    corvane::scan::ScanSources sources = corvane::scan::default_sources();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dpkg-status") == 0) sources.dpkg_status = argv[i + 1];
    }
    corvane::scan::run_scanner(sources, std::cout);
    return 0;
}
