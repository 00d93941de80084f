"""The catalogue of mutations: which mutants each line of the product code gets (the operators
that scripts/mutants lists), and the files they are taken from."""

import os
import re

from .settings import ROOT

# The product code, by module: what the tool and the suite are made of (not their own tests).
MODULES = {
    "src/parser": "parser",
    "src/cli": "the tool's grammar",
    "src/handoff": "handoff library",
    "src/text": "text module",
    "src/zell": "tool",
    "src/platform": "platform",
    "suite/runner": "runner",
    "suite/harness": "harness",
    "suite/fixtures": "fixtures",
    "suite/scenarios": "suite scenarios",
}
# Files with nothing to mutate on this platform.
SKIPPED = re.compile(r"(_win32\.cpp$|win32_start\.(h|cpp)$)")


def literal_spans(line, raw_close):
    """The string literals of one line: a list of (start, end, kind), the span of each literal's
    text between its quotes ("plain": with escape sequences; "raw": a raw string's text, or the
    part of it on this line), and the end of the raw string still open at the line's end (its
    `)delim"`), or None. `raw_close` is that of the line before. Character literals count as
    plain literals of kind "char"; a `//` comment ends the scan."""
    spans = []
    i = 0
    n = len(line)
    if raw_close:
        end = line.find(raw_close)
        if end < 0:
            return [(0, n, "raw")], raw_close
        spans.append((0, end, "raw"))
        i = end + len(raw_close)
    while i < n:
        c = line[i]
        if line.startswith("//", i):
            break
        if line.startswith('R"', i):
            j = i
            while j > 0 and (line[j - 1].isalnum() or line[j - 1] == "_"):
                j -= 1
            if line[j:i] in ("", "u8", "u", "U", "L"):
                opening = line.find("(", i + 2)
                if opening < 0:
                    return spans, None  # not a raw string this scan understands
                close = ")" + line[i + 2:opening] + '"'
                end = line.find(close, opening + 1)
                if end < 0:
                    spans.append((opening + 1, n, "raw"))
                    return spans, close
                spans.append((opening + 1, end, "raw"))
                i = end + len(close)
                continue
        if c in "\"'":
            k = i + 1
            while k < n and line[k] != c:
                k += 2 if line[k] == "\\" else 1
            spans.append((i + 1, min(k, n), "plain" if c == '"' else "char"))
            i = k + 1
            continue
        i += 1
    return spans, None


def mask_literals(line, raw_close):
    """The line with the insides of string and character literals (a raw string's delimiters
    too) and comments blanked (same length), and the end of a raw string still open at its end
    (see literal_spans)."""
    spans, raw_next = literal_spans(line, raw_close)
    out = list(line)
    last = 0
    for start, end, kind in spans:
        if kind == "raw":
            # a raw string's delimiter and its parentheses go with its text
            if start > 0 and out[start - 1] == "(":
                start = line.rfind('"', 0, start) + 1
            if end < len(line):
                end = line.index('"', end)
        for k in range(start, end):
            out[k] = " "
        last = max(last, end)
    comment = line.find("//", last)
    if raw_next is None and comment >= 0:
        for k in range(comment, len(line)):
            out[k] = " "
    return "".join(out), raw_next


def balanced_paren(masked, open_at):
    depth = 0
    for k in range(open_at, len(masked)):
        if masked[k] == "(":
            depth += 1
        elif masked[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


DECL_START = re.compile(
    r"^\s*(const|constexpr|static|auto|int|bool|char|unsigned|long|short|double|float|void|using|"
    r"return|struct|class|enum|namespace|typedef|template|case|default|public|private|protected|"
    r"std::|size_t|ssize_t|pid_t|extern|inline|explicit|virtual|friend|[A-Z]\w*\s*[&*]?\s+\w|"
    r"[\w:]+<)")
STATEMENT = re.compile(
    r"^\s*(\+\+|--)?[A-Za-z_][\w.:\->\[\]]*(\s*\(|\s*[+\-*/|&^]?=\s|\s*<<|\+\+|--)")
FUNCTION_START = re.compile(
    r"^((?:static\s+|inline\s+)*)(void|bool)\s+[\w:~]+\(.*\)\s*(const\s*)?(noexcept\s*)?\{\s*$")
DECLARED = re.compile(r"^\s*(const\s+)?[\w:<>]+[\s*&]+\w+\s*=[^=]")
COMPARISON = re.compile(r" (<=|>=|==|!=|<|>) ")
LOGIC = re.compile(r" (&&|\|\|) ")
REF_QUALIFIER = re.compile(r"(\{|;|noexcept\b|= *(default|delete)\b|->)")
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.'])")
BOOL = re.compile(r"\b(true|false)\b")
FLAG_SWAPS = [
    ('"wb"', '"ab"'), ('"w"', '"a"'), ("std::ios::trunc", "std::ios::app"),
    ("O_TRUNC", "O_APPEND"), ("O_CLOEXEC", "0"), ("O_NONBLOCK", "0"), ("O_EXCL", "0"),
    ("std::memory_order_acquire", "std::memory_order_relaxed"),
]
RESERVE = re.compile(r"\.(reserve|shrink_to_fit)\(")
COMPARISON_SWAP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
# The name of a configured value: a limit, a time-out, a capacity, a count of threads.
CONFIGURED = re.compile(
    r"(^|_)(limit|limits|timeout|timeouts|capacity|max|grace|deadline|interval|period|threads|"
    r"jobs|retries|cap)$", re.I)
ASSIGNED = re.compile(r"^\s*(?:[A-Za-z_]\w*(?:\.|->))*([A-Za-z_]\w*)\s*=[^=]")


def one_line_statement(masked):
    """Whether a line is a whole one-line statement that is not a declaration."""
    return (masked.strip().endswith(";") and STATEMENT.match(masked)
            and not DECL_START.match(masked)
            and masked.count("(") == masked.count(")") and "{" not in masked)


def mutations_of_line(line, masked):
    """(operator, column, old text, new text) for each mutation of one line."""
    found = []
    stripped = masked.strip()
    # Preprocessor lines.
    if not stripped or stripped.startswith("#"):
        return found
    # Drop a statement: a whole one-line statement that is not a declaration (nor a reserve,
    # whose absence shows only in the time taken).
    if one_line_statement(masked) and not RESERVE.search(masked):
        start = len(line) - len(line.lstrip())
        # A configured value (a limit, a time-out) that is not set keeps its default.
        target = ASSIGNED.match(masked)
        configured = target and CONFIGURED.search(target.group(1).rstrip("_"))
        op = "use default" if configured else "drop statement"
        found.append((op, start, line[start:].rstrip("\n"), ";"))
    # Negate or drop a condition.
    for m in re.finditer(r"\b(if|while)\s*\(", masked):
        open_at = m.end() - 1
        close = balanced_paren(masked, open_at)
        if close < 0:
            continue
        cond = line[open_at + 1:close]
        if DECLARED.match(cond) or ";" in masked[open_at:close]:
            continue  # a condition that declares, or an if with an initializer
        found.append(("negate condition", open_at, "(" + cond + ")", "(!(" + cond + "))"))
        # An if whose check is gone runs its branch always; a while whose check is gone, never.
        found.append(("drop condition", open_at, "(" + cond + ")",
                      "(true)" if m.group(1) == "if" else "(false)"))
    # && and || exchanged; not the && after a member function's parameters, which says it is
    # called on an rvalue (`Command&& about(...) && {`).
    for m in LOGIC.finditer(masked):
        if m.group(1) == "&&" and REF_QUALIFIER.match(masked, m.end()):
            continue
        new = " || " if m.group(1) == "&&" else " && "
        found.append(("swap logic", m.start(), m.group(0), new))
    # Comparisons and boundaries.
    for m in COMPARISON.finditer(masked):
        op = m.group(1)
        if op in ("<", ">") and ("template" in masked or "<<" in masked[m.start() - 1:m.end() + 1]):
            continue
        found.append(("swap comparison", m.start(), m.group(0), " " + COMPARISON_SWAP[op] + " "))
    # Constants.
    for m in NUMBER.finditer(masked):
        value = int(m.group(1)) if not m.group(1).startswith("0") or m.group(1) == "0" else None
        if value is None:
            continue
        new = "1" if value == 0 else ("0" if value == 1 else str(value + 1))
        found.append(("change constant", m.start(), m.group(1), new))
    # Mode flags.
    for m in BOOL.finditer(masked):
        found.append(("swap flag", m.start(), m.group(1),
                      "false" if m.group(1) == "true" else "true"))
    for old, new in FLAG_SWAPS:
        probe = line if old.startswith('"') else masked
        at = probe.find(old)
        if at >= 0 and (not old.startswith('"') or masked[at] == '"'):
            found.append(("swap flag", at, old, new))
    # Return early from a void or bool function.
    fm = FUNCTION_START.match(masked)
    if fm and not masked.startswith(" " * 4 + " "):
        value = "return;" if fm.group(2) == "void" else "return false;"
        brace = line.rfind("{")
        found.append(("return early", brace, "{", "{ " + value))
    # Remove a break or continue.
    for m in re.finditer(r"\b(break|continue);", masked):
        found.append(("remove " + m.group(1), m.start(), m.group(0), ";"))
    return found


# Words that users read: the string literals of a line that count as messages.
OUTPUT_CALL = re.compile(
    r"(?<!\w)(\w*_)?(fail|failed|failure|error|warn|warning|note|hint|message|print|println|puts|"
    r"say|emit|report|help|about|usage|die|paint|text|texts|line|now|section)\s*$")
NOT_MESSAGES = re.compile(r"\b(static_assert|_Pragma|asm|operator\s*\"\")|\[\[|extern\s+\"C")
# A token of a message that can go or change without touching an escape sequence, a printf
# conversion, a std::format field or (in a raw string) the string's end.
WORD_UNSAFE = {"plain": set("\\%{}"), "raw": set("\\%{})\"")}


def message_tokens(line, start, end, kind):
    """The words of a literal's text (start, end): whitespace-separated tokens with a letter,
    each (start, end, safe)."""
    unsafe = WORD_UNSAFE[kind]
    tokens = []
    for m in re.finditer(r"\S+", line[start:end]):
        word = m.group(0)
        if any(c.isalpha() for c in word):
            tokens.append((start + m.start(), start + m.end(), not (set(word) & unsafe)))
    return tokens


def is_message(line, masked, start, kind, tokens):
    """Whether a literal reaches a user: two words or more (a message, a help paragraph, a
    hint), or one word written out (an argument of a call that reports or writes, or after
    `<<`: a marker, a status word)."""
    if len(tokens) >= 2:
        return True
    if len(tokens) != 1 or kind == "raw" and start == 0:
        return False
    quote = start - 1 if kind == "plain" else line.rfind('R"', 0, start)
    while quote > 0 and line[quote - 1] in "u8UL":
        quote -= 1  # the literal's prefix
    before = masked[:quote].rstrip()
    if before.endswith("<<"):
        return True
    depth = 0
    for k in range(len(before) - 1, -1, -1):
        c = before[k]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0:
                return c == "(" and bool(OUTPUT_CALL.search(before[:k]))
            depth -= 1
    return False


def shifted_letter(c):
    base = "a" if c.islower() else "A"
    return chr(ord(base) + (ord(c) - ord(base) + 1) % 26)


def message_mutations(line, masked, spans):
    """Drop a word, change a character: one of each per message literal (the middle word is
    dropped; the first letter of the word before it, or of that word, moves on by one)."""
    found = []
    if NOT_MESSAGES.search(masked):
        return found
    for start, end, kind in spans:
        if kind == "char":
            continue
        tokens = message_tokens(line, start, end, kind)
        if not is_message(line, masked, start, kind, tokens):
            continue
        safe = [t for t in tokens if t[2]]
        if not safe:
            continue
        text = line[start:end]
        a, b, _ = safe[len(safe) // 2]
        if b < end and line[b] == " ":
            b += 1  # the word and the space after it
        elif a > start and line[a - 1] == " ":
            a -= 1  # or the space before it
        found.append(("drop word", start, text, line[start:a] + line[b:end]))
        a, b, _ = safe[(len(safe) - 1) // 2]
        letters = [k for k in range(a, b) if line[k].isascii() and line[k].isalpha()]
        if letters:
            k = letters[0]
            found.append(("change character", start, text,
                          line[start:k] + shifted_letter(line[k]) + line[k + 1:end]))
    return found


# Orders: two arguments of a call, two entries of a list, two statements.
NOT_CALLS = {"if", "while", "for", "switch", "return", "sizeof", "catch", "decltype", "alignof",
             "alignas", "static_assert", "defined", "noexcept", "throw", "requires", "co_return",
             "co_yield"}
# Calls whose arguments can trade places without a change: their swaps are equivalent.
SYMMETRIC = {"min", "max", "swap", "gcd", "lcm", "hypot", "equal", "iter_swap"}
TYPE_WORDS = {"return", "else", "case", "new", "delete", "throw", "goto", "co_return", "typename",
              "using", "namespace", "struct", "class", "enum", "operator", "template"}


def declared_types(masked_lines):
    """name -> the types the file declares it with (as written, without const, & and *)."""
    types = {}
    pattern = re.compile(
        r"(?<![\w.>])((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*(?:<[^;(){}]*>)?)\s*[&*]*\s+"
        r"([A-Za-z_]\w*)\s*(?=[=;,)\[{]|$)")
    for masked in masked_lines:
        for m in pattern.finditer(masked):
            type_name = m.group(1)
            if type_name in TYPE_WORDS or type_name == "const":
                continue
            types.setdefault(m.group(2), set()).add(type_name)
    return types


def split_top(masked, start, end):
    """The comma-separated items of masked[start:end] at depth 0, each (start, end) trimmed."""
    items = []
    depth = 0
    at = start
    for k in range(start, end + 1):
        c = masked[k] if k < end else ","
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            a, b = at, k
            while a < b and masked[a] == " ":
                a += 1
            while b > a and masked[b - 1] == " ":
                b -= 1
            items.append((a, b))
            at = k + 1
    return items


def item_kind(masked, item, types):
    """What kind of simple expression an item is ("string", "integer", "id:TYPE", ...), or None
    when it is not simple or its kind is unknown: only items of one kind trade places."""
    text = masked[item[0]:item[1]]
    if re.fullmatch(r'(u8|u|U|L)?R?"\s*"', text):
        return "string" + text.split('"')[0]
    if re.fullmatch(r"'\s*'", text):
        return "char"
    if re.fullmatch(r"-?\d[\w']*", text):
        return "integer"
    if re.fullmatch(r"-?\d[\w.']*", text):
        return "floating"
    if text in ("true", "false"):
        return "bool"
    m = re.fullmatch(r"((?:[A-Za-z_]\w*::)+)[A-Za-z_]\w*", text)
    if m:
        return "scoped:" + m.group(1)  # enumerators, constants of one scope
    if re.fullmatch(r"[A-Za-z_]\w*", text):
        known = types.get(text, set())
        # one type, as written (two names declared `auto` may stand for two types)
        return "id:" + next(iter(known)) if len(known) == 1 and "auto" not in known else None
    return None


def swap_items(line, masked, items, types):
    """(column, old, new) for each two neighbours of `items` of one kind whose texts differ."""
    found = []
    for (a0, a1), (b0, b1) in zip(items, items[1:]):
        kind = item_kind(masked, (a0, a1), types)
        if kind and kind == item_kind(masked, (b0, b1), types) and line[a0:a1] != line[b0:b1]:
            found.append((a0, line[a0:b1], line[b0:b1] + line[a1:b0] + line[a0:a1]))
    return found


def order_mutations(line, masked, types):
    found = []
    if masked.strip().startswith("#"):
        return found
    for m in re.finditer(r"([A-Za-z_]\w*)\s*\(", masked):
        if m.group(1) in NOT_CALLS or m.group(1) in SYMMETRIC:
            continue
        close = balanced_paren(masked, m.end() - 1)
        if close < 0:
            continue
        items = split_top(masked, m.end(), close)
        for column, old, new in swap_items(line, masked, items, types):
            found.append(("swap arguments", column, old, new))
    for k, c in enumerate(masked):
        if c != "{":
            continue
        depth = 0
        for close in range(k, len(masked)):
            depth += {"{": 1, "}": -1}.get(masked[close], 0)
            if depth == 0:
                break
        if depth != 0:
            continue
        items = split_top(masked, k + 1, close)
        if len(items) < 2:
            continue
        kinds = {item_kind(masked, item, types) for item in items}
        if len(kinds) == 1 and None not in kinds:
            # a precedence list: its first two entries
            for column, old, new in swap_items(line, masked, items[:2], types):
                found.append(("swap entries", column, old, new))
    return found


STATEMENT_HEAD = re.compile(
    r"^\s*(?:\+\+|--)?([A-Za-z_]\w*(?:(?:\.|->|::)\w+|\[[^\]]*\])*)\s*(\(|<<|[+\-*/|&^]?=|\+\+|--)")
CONTROL = re.compile(r"^\s*(if|for|while|switch|do)\b")
# Statements whose place changes nothing that shows, or that declare.
NO_ORDER = re.compile(r"= delete;|= default;|^\s*[A-Z][A-Z0-9_]+\(")


def statement_effect(masked):
    """("call" or "write" or "control", the variable it writes or calls a member of)."""
    if CONTROL.match(masked):
        return "control", None
    head = STATEMENT_HEAD.match(masked)
    if not head:
        return None, None
    chain = head.group(1)
    if head.group(2) == "(":
        obj = re.match(r"(.*)(?:\.|->)\w+$", chain)
        return "call", obj.group(1) if obj else None
    return "write", chain


def mentions(masked, chain):
    return bool(chain) and re.search(r"(?<![\w.>])" + re.escape(chain) + r"(?![\w(])", masked)


def statement_swaps(lines, masked, mutable):
    """(index of the first line, column, old, new) for two neighbouring one-line statements
    whose order can matter: both call something, or they write the same variable, or one
    writes what the other reads. Not the body of an `if` without braces, nor declarations."""
    found = []
    for i in range(len(lines) - 1):
        if not (mutable[i] and mutable[i + 1]):
            continue
        first, second = masked[i], masked[i + 1]
        if not (one_line_statement(first) and one_line_statement(second)):
            continue
        indent = len(first) - len(first.lstrip())
        if indent != len(second) - len(second.lstrip()) or first.strip() == second.strip():
            continue
        before = masked[i - 1].strip() if i > 0 else ""
        if before and before[-1] not in ";{}:":
            continue  # the first may be the body of an if, or the end of an expression
        if any(RESERVE.search(x) or NO_ORDER.search(x) for x in (first, second)):
            continue
        (kind1, writes1), (kind2, writes2) = statement_effect(first), statement_effect(second)
        if not (kind1 and kind2):
            continue
        both_calls = kind1 == kind2 == "call"
        related = (writes1 and writes1 == writes2 or mentions(second, writes1)
                   or mentions(first, writes2))
        if not (both_calls or related):
            continue
        a = lines[i].rstrip("\n")[indent:]
        b = lines[i + 1].rstrip("\n")[indent:]
        pad = lines[i + 1][:indent]
        found.append((i, indent, a + "\n" + pad + b, b + "\n" + pad + a))
    return found


# A configured value replaced by its default.
def default_mutations(line, masked):
    found = []
    if masked.strip().startswith("#"):
        return found
    # an optional setting read with its fallback: the fallback
    for m in re.finditer(r"((?:[A-Za-z_]\w*(?:\.|->))*[A-Za-z_]\w*)\.value_or\(", masked):
        if m.start() > 0 and masked[m.start() - 1] in ".>:)":
            continue  # not a plain name: the optional comes out of a call
        close = balanced_paren(masked, m.end() - 1)
        if close < 0:
            continue
        name = m.group(1)
        found.append(("use default", m.start(), line[m.start():close + 1],
                      f"std::remove_cvref_t<decltype({name})>{{}}" + line[m.end() - 10:close + 1]))
    for m in re.finditer(r"(?<![\w.>:])((?:[A-Za-z_]\w*(?:\.|->))*[A-Za-z_]\w*) \? \*\1 : ",
                         masked):
        depth = 0
        end = m.end()
        while end < len(masked):
            c = masked[end]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif c in ",;" and depth == 0:
                break
            end += 1
        fallback = line[m.end():end].rstrip()
        if fallback:
            found.append(("use default", m.start(), line[m.start():m.end() + len(fallback)],
                          fallback))
    # a chained setting of a limit or a time-out, left out
    for m in re.finditer(r"\.([A-Za-z_]\w*)\(", masked):
        ahead = masked[:m.start()].rstrip()
        if not CONFIGURED.search(m.group(1)) or not (ahead == "" or ahead.endswith(")")):
            continue
        close = balanced_paren(masked, m.end() - 1)
        if close > m.end():
            found.append(("use default", m.start(), line[m.start():close + 1], ""))
    return found


def module_of(rel):
    for folder in MODULES:
        if rel.startswith(folder + "/"):
            return folder
    return None


class OtherPlatform:
    """Whether a line stands in a branch of `#ifdef _WIN32` (or its like) that this platform does
    not compile: a mutant there would survive unbuilt."""

    def __init__(self):
        self.stack = []  # per open #if: None (not about _WIN32), or whether its branch is Windows'

    def skips(self, masked):
        directive = masked.strip()
        if directive.startswith("#"):
            words = directive[1:].split()
            word = words[0] if words else ""
            if word in ("if", "ifdef", "ifndef"):
                if "_WIN32" in directive:
                    negated = word == "ifndef" or "!" in directive
                    self.stack.append(not negated)
                else:
                    self.stack.append(None)
            elif word in ("else", "elif") and self.stack and self.stack[-1] is not None:
                self.stack[-1] = not self.stack[-1]
            elif word == "endif" and self.stack:
                self.stack.pop()
            return True
        return self.inside()

    def inside(self):
        return any(self.stack) if os.name != "nt" else any(b is False for b in self.stack)


def catalogue_of_text(rel, text):
    """The mutants of one file's text: dicts with an id (file:line:operator:n), the line, the
    column where `old` starts (it may run over the next line, as the new text does: a mutation
    never changes the number of lines) and `new`."""
    lines = text.splitlines(keepends=True)
    masked, spans, mutable = [], [], []
    raw_close = None
    platform = OtherPlatform()
    for line in lines:
        bare = line.rstrip("\n")
        line_spans, raw_next = literal_spans(bare, raw_close)
        line_masked, _ = mask_literals(bare, raw_close)
        masked.append(line_masked)
        spans.append(line_spans)
        mutable.append(not raw_close and not platform.skips(line_masked))
        # the lines of a raw string's text (a help paragraph) have words to change, nothing else
        if raw_close and not platform.inside():
            mutable[-1] = "text"
        raw_close = raw_next
    types = declared_types(masked)
    found = [[] for _ in lines]
    for i, line in enumerate(lines):
        bare = line.rstrip("\n")
        if mutable[i] is True:
            found[i] += mutations_of_line(bare, masked[i])
            found[i] += order_mutations(bare, masked[i], types)
            found[i] += default_mutations(bare, masked[i])
        if mutable[i] and not masked[i].strip().startswith("#"):
            found[i] += message_mutations(bare, masked[i], spans[i])
    for i, column, old, new in statement_swaps(lines, masked, [m is True for m in mutable]):
        found[i].append(("swap statements", column, old, new))
    mutants = []
    for i, line_found in enumerate(found):
        counts = {}
        for op, column, old, new in line_found:
            k = counts.get(op, 0)
            counts[op] = k + 1
            mutants.append({
                "id": f"{rel}:{i + 1}:{op.replace(' ', '-')}:{k}",
                "file": rel, "line": i + 1, "op": op, "column": column,
                "old": old, "new": new, "module": module_of(rel),
            })
    return mutants


def catalogue(files):
    mutants = []
    for rel in files:
        mutants += catalogue_of_text(rel, (ROOT / rel).read_text(encoding="utf-8"))
    return mutants
