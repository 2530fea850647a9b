#pragma once

#include "install.h"
#include "updater/archive/reserved_names.h"

// The names at the top of the installation that the members of this run's archives may not
// take, each with the reason its skip line gives: the working folder; the record's file
// name, which only the run writes, once every file is placed; the lock that keeps runs one
// at a time; the manifest this run verified and its signature, which the merge installs; and
// the names under which the run stores its archives and their indexes in the working folder,
// where the members are unpacked. Not the updater's own executable: a new updater is shipped
// as a member.
ReservedNames reserved_member_names(const InstallJob& job);
