// Everything a scenario that runs the CLI under test needs.
#pragma once

#include "support/checks.h"
#include "support/cli_command.h"
#include "support/cli_under_test.h"
#include "support/sandbox.h"
#include "support/text.h"
