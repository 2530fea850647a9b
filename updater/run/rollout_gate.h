#pragma once

#include "updater/record/json_docs.h"
#include "updater/record/paths.h"

// Whether this installation takes the manifest's newer version now, by the manifest's rollout
// (see updater/trust/rollout.h): always when it has none. Says in one line why when there is
// one; an installation left out changes nothing and ends as when no update is due. Throws
// RolloutError, which says that nothing is installed, for a malformed rollout.
bool rollout_admits(const RunPaths& paths, const Json& registration_info, const Json& update_inf);
