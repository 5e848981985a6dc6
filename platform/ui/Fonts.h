#pragma once

// Font faces the user interface was designed with and Linux lacks.

#include <QString>

// The family name "Century Gothic", with the installed geometric sans
// (URW Gothic) standing in for it where the face itself is missing. Every
// window that draws in Century Gothic asks for it through here.
QString CenturyGothicFamily();
