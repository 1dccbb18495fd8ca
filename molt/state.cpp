#include "molt/state.h"

namespace molt {

RunState run;

}  // namespace molt
