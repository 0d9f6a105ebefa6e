/* Stands in for the Windows agent and scanner when the test has no mingw-w64 build of them:
 * enough for the installer's own checks (files, shortcut, Run value, settings, removal). */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--version") == 0) puts("2.0.0");
    return 0;
}
