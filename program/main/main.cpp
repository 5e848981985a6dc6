// The program's entry point.

#include "platform/StandardDescriptors.h"
#include "program/ui/ProgramMain.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor must not become
    // the number of a file the program opens.
    platform::OpenNullOnClosedStandardDescriptors();
    return RunProgram(argc, argv);
}
