// The parser's names in which the tool's grammar is declared and its parsed form read, as
// names of the grammar's own (cli::Command, cli::Result, ...).
#pragma once

#include "parser/command.h"
#include "parser/matcher.h"
#include "parser/matches.h"
#include "parser/parse_error.h"

namespace zell::cli {

using parser::Arg;
using parser::Command;
using parser::debug_string;
using parser::ErrorKind;
using parser::get_matches;
using parser::kind_name;
using parser::Matches;
using parser::ParseError;
using parser::program_name;
using parser::Result;
using parser::ValueType;

}  // namespace zell::cli
