// Opening a file beneath a directory: the path and every symbolic link met on the
// way are resolved inside the directory, so that nothing outside it is served.
#pragma once

#include <string>

namespace http {

// Opens `rel` (relative, already cleaned; "" or "." names the directory itself)
// beneath the directory `root` with open(2) `flags`. Returns the descriptor, or
// -errno: -EXDEV when the path leads outside `root`. Uses openat2(RESOLVE_BENEATH)
// and, where the kernel lacks it (or `useOpenat2` is false), opens the path and
// refuses the result unless its real path lies in the real path of `root`.
int OpenBeneath(const std::string& root, const std::string& rel, int flags, bool useOpenat2 = true);

}  // namespace http
