#pragma once

// What rows of several groups, and the check of every row, are made of.

#include "support/fault_scene.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

inline constexpr std::size_t mib = 1024 * 1024;

bool contains(const std::string& text, const std::string& part);
std::string last_line_of(const std::string& output);

// Puts the published manifest and archive back on the server: the mend of a row that served
// something else in their place.
void serve_published(FaultScene& s);

// The published archive with these members added.
std::vector<ZipMemberSpec> published_with(std::vector<ZipMemberSpec> extra);
// What the published archive installs.
std::map<std::string, std::string> published_files();
