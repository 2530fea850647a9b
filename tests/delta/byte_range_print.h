#pragma once

#include "updater/delta/range_plan.h"

#include <ostream>

// A span in a failure's message, as [first, end).
inline void PrintTo(const ByteRange& range, std::ostream* out) {
    *out << "[" << range.first << ", " << range.end << ")";
}
