#pragma once

// A process started with standard input, output or error closed (by a
// service manager, or with `>&- 2>&-`) would hand those numbers to the next
// files it opens: a serial line, a settings file or a signal pipe would then
// receive whatever the process prints. Called first thing in main, before
// anything else is opened, this puts the null device on each of them that is
// closed, so what goes there is discarded.

namespace platform {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed;
// the open ones are left as they are. False when one could not be opened.
bool OpenNullOnClosedStandardDescriptors();

}  // namespace platform
