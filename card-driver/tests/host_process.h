// The built tq500drv as a child process, its output in a log file of the test's runtime directory.
#pragma once
#include <string>
#include <vector>

#include "platform/tests/support/driver_host_process.h"

namespace host {

class Process : public testsupport::DriverHostProcess {
 public:
  Process(const std::string& runtimeDir, const std::vector<std::string>& args)
      : DriverHostProcess(TQ500DRV_PATH, args, {runtimeDir + "/tq500drv.log"}) {}
};

}  // namespace host
