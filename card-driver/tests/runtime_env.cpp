// One fresh runtime directory for the whole test process (named events live there).
#include "card-driver/tests/temp_runtime_dir.h"

namespace {
TempRuntimeDir runtimeDir;
}
