/*
 * Remembers the variable's value before changing it, so the destructor can restore it or, when it
 * was unset, unset it again.
 */
#include "platform/tests/support/scoped_env.h"

#include <stdlib.h>

namespace testsupport {

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace testsupport
