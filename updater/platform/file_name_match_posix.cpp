/*
 * Compares names byte for byte, so a name is its own key.
 */
#include "file_name_match.h"

bool same_file_name(std::string_view a, std::string_view b) { return a == b; }

std::string file_name_key(std::string_view name) { return std::string(name); }

NameCase file_name_case() { return NameCase::exact; }
