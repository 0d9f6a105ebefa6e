// corvane-tessaly-scan: the scanner alone, without the window's libraries, for callers that
// want the scan's memory to stay small. Same output as `corvane-tessaly --security-scan`.
#include <iostream>
#include <string>

#include "scan/scanner.hpp"

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && std::string(argv[1]) != "--security-scan")) {
        std::cerr << "usage: corvane-tessaly-scan [--security-scan]\n";
        return 2;
    }
    return corvane::scan::run_scanner_main();
}
