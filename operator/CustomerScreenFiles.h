#pragma once

// The files of the customer run screen that the installation supplies: the
// logo "LogoDarkBackground_sm.png" in the program's own folder, and in its
// CustomerUI folder the prompt pictures ("PromptInsertFlowcell.png",
// "PipetteSample.png", "PipetteSample_1.png", "SampleEqulibrating_1.png"),
// the arrow images and the default customer script
// "Scripts/DefaultCustomerUI.scr". They are built into the program, so a
// fresh machine gets them at the first start.

#include <cstddef>
#include <string>

#include "app/SuppliedFiles.h"

extern const SuppliedFile kCustomerScreenFiles[];
extern const size_t kCustomerScreenFilesCount;

// Writes every file that is missing (letter case aside) into its folder,
// creating the folders; files that are there stay as they are. False
// when one could not be written; `error` then names each such file, one per
// line, and the others are still written.
bool InstallCustomerScreenFiles(const std::string& programFolder, const std::string& customerFolder,
                                   std::string* error);
