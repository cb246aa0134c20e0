/*
 * POSIX builds never report Wine and never count refused handle closes.
 */
#include "common/output/tests/test_server.h"

namespace testing_support {

bool UnderWine() { return false; }

unsigned long RefusedHandleCloses() { return 0; }

}  // namespace testing_support
