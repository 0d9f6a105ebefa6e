#pragma once
// The --security-scan mode: collects the ten areas, judges them and prints the report.
#include <ostream>

#include "scan/collectors.hpp"

namespace corvane::scan {

// Prints one progress line as each area starts, then the report as one JSON line, last, on
// `out`. Reads the machine through `sources`.
void run_scanner(const ScanSources& sources, std::ostream& out);

// The --security-scan mode on this machine: progress lines, then the report line on standard
// output. Returns the process exit code (0).
int run_scanner_main();

}  // namespace corvane::scan
