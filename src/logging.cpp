#include "kelna/logging.hpp"

// Only for the declarations of the flag variables: this unit calls no glog function.
#include <glog/logging.h>

namespace KELNA {

void init_log() {
  FLAGS_logbufsecs = 0;
  FLAGS_minloglevel = 0;
  FLAGS_alsologtostderr = true;
}

void init_log_dir(std::string dir) {
  init_log();
  FLAGS_log_dir = dir;
}

}  // namespace KELNA
