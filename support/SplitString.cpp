/*
 * Cuts a text into the pieces between each occurrence of one delimiter character, keeping empty
 * pieces.
 */
#include "support/SplitString.h"

std::vector<std::string> SplitString(std::string text, char delimiter) {
    std::vector<std::string> fields;
    std::string field;
    for (char ch : text) {
        if (ch == delimiter) {
            fields.push_back(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    fields.push_back(field);
    return fields;
}
