// The program's entry point.

#include "program/ui/ProgramMain.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
