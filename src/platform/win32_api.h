// The Win32 API as the project includes it: <windows.h> without its min and max macros, which
// would break std::min, std::max and numeric_limits<...>::max() in any file that follows it.
// Windows only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
