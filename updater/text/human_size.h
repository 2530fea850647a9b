#pragma once

#include <string>

// "1.5 MiB": a size in the largest binary unit that keeps it at 1 or more.
std::string human_size(double bytes);
