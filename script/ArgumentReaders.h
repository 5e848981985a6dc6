#pragma once

// The argument readers of the built-in commands.
//
// A command's argument text starts at the "(" after its name. A handler
// opens the list (OpenArgumentList), reads its parameters in order with the
// readers, numbered from 1, and each reader also steps over the "," or stops
// on the ")" that follows its parameter. A parameter is a literal or, when a
// variable list is given, the name of a variable; a reader given a
// found-variable pointer stores there the variable that supplied the value
// (null for a literal), so a handler can write its result back into it.
//
// Every reader returns false with its message in the error text, and moves
// the cursor only on success.

#include <cstdint>
#include <vector>

#include "platform/CString.h"
#include "script/Variable.h"
#include "support/String.h"

// Longest STRING literal a reader takes, plus one.
constexpr int32_t kMaxStringParameter = 1024;

// Blanks, "(", blanks; fails at the end of the text. Leaves the cursor on the
// first character of the first parameter.
bool OpenArgumentList(const char*& cursor, CString& error);

// "(", ")" and ";" with blanks between; leaves the cursor on the ";".
bool ParseEmptyArgumentList(const char*& cursor, CString& error);

bool ReadStringParameter(int number, const char*& cursor, Tovanix::String& value, CString& error,
                         std::vector<Variable>* variables, Variable** found);
// A double variable is clamped to the int range and truncated toward zero.
bool ReadIntParameter(int number, const char*& cursor, int& value, CString& error,
                      std::vector<Variable>* variables, Variable** found);
bool ReadDoubleParameter(int number, const char*& cursor, double& value, CString& error,
                         std::vector<Variable>* variables, Variable** found);

// True when the argument list ends here (blanks, then ")"), so an optional
// parameter that follows is absent. Only then is it missing: a parameter that
// is present but fails to read is an error of the command, unless the command
// leaves out what it cannot read (SkipArgument).
bool ArgumentListEnded(const char* cursor);

// Steps over one argument that could not be read, however it is written: to
// the argument after the "," that ends it, or onto the ")" that ends the list
// (or the end of the text). A "," or ")" inside double quotes is part of it.
// For the optional parameters that a command leaves out when they do not
// read.
void SkipArgument(const char*& cursor);
