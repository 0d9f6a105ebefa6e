#include "scan/scanner.hpp"

#include <iostream>

namespace corvane::scan {

void run_scanner(const Sources&, std::ostream& out) { out << "{}\n"; }

int run_scanner_main() {
    run_scanner(Sources{}, std::cout);
    return 0;
}

}  // namespace corvane::scan
