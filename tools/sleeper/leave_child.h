// Starting a copy of this program that inherits its standard handles.
#pragma once

// Starts this program again as "PROGRAM SECONDS" with the standard handles
// inherited; the copy's pid, or -1 when it could not be started.
long StartWaitingCopy(long seconds);
