// What the tool's steps answer: the value, or the message the tool prints for what stopped it.
// `Result<void>` is a step that gives nothing back: done, or that message.
#pragma once

#include <string>

#include "base/expected.h"

namespace zell::tool {

template <class T>
using Result = base::Expected<T, std::string>;

}  // namespace zell::tool
