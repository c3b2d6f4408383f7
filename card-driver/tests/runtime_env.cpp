// One fresh runtime directory for the whole test process (named events live there).
#include "platform/tests/support/runtime_dir.h"

namespace {
testsupport::RuntimeDir runtimeDir;
}
