#pragma once

#include <string_view>

// Whether `a` and `b` (UTF-8) are the same text but for letter case, by Unicode's case
// folding, as a file system that ignores case compares names: "Update.Lock" and
// "UPDATE.LOCK", "Änderung" and "äNDERUNG". Text that is not valid UTF-8 is compared byte for
// byte. A pure function, the same on every system and in every locale.
bool equal_ignoring_case(std::string_view a, std::string_view b);
