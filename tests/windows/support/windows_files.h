#pragma once

#include "support/process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// What the Windows tests share: where their helper programs are, the lines a program wrote,
// and the facts of a file that only the Windows API tells.

// The folder of the running test program; the helpers (hold_file.exe, own_path_probe.exe)
// are built beside it.
std::filesystem::path program_folder();

// Starts `program` (hold_file.exe or a copy of it) holding `file` open, sharing reading only;
// with no file it only runs. Returns once the helper holds it.
std::unique_ptr<Process> start_holding(const std::filesystem::path& program,
                                       const std::filesystem::path& file = {});

// The number that tells files on one volume apart: a file replaced by another gets the other's.
unsigned long long file_index(const std::filesystem::path& path);
