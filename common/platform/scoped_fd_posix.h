// A POSIX file descriptor owned through ScopedHandle: closed once, on every
// path. Callers that must see the close's own error (a file being written)
// release the descriptor and close it themselves.
#pragma once

#include <unistd.h>

#include "common/platform/scoped_handle.h"

namespace platform {

struct FdTraits {
  using handle_type = int;
  static handle_type Invalid() { return -1; }
  static bool IsValid(handle_type fd) { return fd >= 0; }
  static void Close(handle_type fd) { ::close(fd); }
};

using ScopedFd = ScopedHandle<FdTraits>;

}  // namespace platform
