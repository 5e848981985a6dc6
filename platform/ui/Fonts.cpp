/*
 * Returns the Century Gothic family name, registering URW Gothic as its substitute exactly once.
 */
#include "platform/ui/Fonts.h"

#include <QFont>

#include <mutex>

QString CenturyGothicFamily() {
    static const QString family = "Century Gothic";
    static std::once_flag substituted;
    std::call_once(substituted, [] { QFont::insertSubstitution(family, "URW Gothic"); });
    return family;
}
