// The seam to the operating system, shared by both programs.
//
// Every call into Windows or POSIX that the portable code needs lives in this
// folder, behind small headers without system includes; each facility has a
// _windows.cpp and a _posix.cpp implementation, and CMake picks one by suffix:
//
//   args.h           the command line as UTF-8, the running image's own path
//   env.h            environment variables
//   fs.h             files and folders: listings that never follow links,
//                    copies and writes that replace their target in one step,
//                    removal without following links, free space
//   log_file.h       the log's append-only file
//   process.h        the process list, child programs with a time limit that
//                    ends their whole tree and a capped output, the system's
//                    own programs by full path
//   service_start.h  whether the service manager started this process
//   signals.h        interrupt and termination notifications
//
// Handles are owned through one template (scoped_handle.h) with a traits
// type per kind: scoped_handle_windows.h for Windows handles, ScopedFd in
// scoped_fd_posix.h for descriptors. Errors read "op PATH: reason".
#pragma once

#include "common/platform/args.h"
#include "common/platform/env.h"
#include "common/platform/fs.h"
#include "common/platform/log_file.h"
#include "common/platform/process.h"
#include "common/platform/service_start.h"
#include "common/platform/signals.h"
