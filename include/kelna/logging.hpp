#pragma once

#include <string>

#include "kelna/export.hpp"

namespace KELNA {

/// Sets three of glog's global flags: FLAGS_logbufsecs = 0 (flush without delay),
/// FLAGS_minloglevel = 0 (log every severity) and FLAGS_alsologtostderr = true (also to stderr).
/// FLAGS_log_dir is left as it is. No glog function is called, so glog is not initialised here:
/// the caller does that itself. Plain unsynchronised stores: call at start-up, before other
/// threads log.
KELNA_EXPORT void init_log();

/// As init_log(), then FLAGS_log_dir = dir, copied as given: not validated, created or
/// normalised. glog reads it when it opens its log files, so call this before the first message.
KELNA_EXPORT void init_log_dir(std::string dir);

}  // namespace KELNA
