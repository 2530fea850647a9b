#include "update_run.h"

void run_update(const RunSettings&) {}
