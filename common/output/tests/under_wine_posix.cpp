#include "common/output/tests/test_server.h"

namespace testing_support {

bool UnderWine() { return false; }

}  // namespace testing_support
