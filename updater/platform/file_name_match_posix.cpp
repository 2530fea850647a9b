#include "file_name_match.h"

bool same_file_name(std::string_view a, std::string_view b) { return a == b; }
