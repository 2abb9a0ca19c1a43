#!/usr/bin/env python3
"""Checks the batches the test programs build their sources in.

A batch is one translation unit: what a file declares at namespace scope
(in an unnamed namespace too: all of a unit's unnamed namespaces are one),
its using-directives and its macros stay visible to the files after it.
A name declared in a named namespace meets only the same name in the same
namespace (the test files keep their own names in a namespace named after
the file), and a using-directive there reaches no further than it.
Two files that declare the same name either fail to compile together or,
for functions of different parameters, give a later call one more overload
to choose from; a name one file declares and a later one uses unqualified
without declaring it could be picked up in place of what that file meant.
This prints every such meeting within a batch and exits 1 if there is one.

The batches are those of CMake's unity build: the sources of each test
folder in sorted order, less those tests/unity_alone.txt keeps out of the
batches, cut into runs of the batch size. --suggest prints which files to
keep out (the later file of each meeting, one at a time) for none to be left.

The game's own areas (src/<area>/) build their modules in batches too, but
in groups chosen per file: src/unity_groups.txt gives each module of an
area a group, and the modules of one group (in sorted order) are one unit;
a module it does not list builds alone, and a program's entry file (one
that defines main) is never listed: a batch holding it would bring main into
every program that links anything else of the batch. The same meetings are
checked there; --suggest-library prints a grouping in which none is left (each
module joins the first group of its area it meets nothing in, up to the
batch size).

usage: tools/unity_check.py [--batch N] [--suggest | --suggest-library] [ROOT]
"""
import argparse
import os
import re
import sys

GROUPS = ["unit", "threads", "gpu", "window", "net"]
# Declarations the test macros make at namespace scope: their names are the
# suite and test names, which gtest already keeps unique per program.
TEST_MACROS = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_SUITE|TYPED_TEST_P|"
                         r"INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|"
                         r"REGISTER_TYPED_TEST_SUITE_P|GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST)\b")
IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = set("""alignas alignof and asm auto bool break case catch char char8_t char16_t
char32_t class concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not
nullptr operator or private protected public register reinterpret_cast requires return short
signed sizeof static static_assert static_cast struct switch template this thread_local throw
true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
override final""".split())


def strip(text):
    """Removes comments and the contents of string and character literals,
    keeps preprocessor lines (joined) and line structure."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            out.append("\n" * text.count("\n", i, n if j < 0 else j))
            i = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            if end < 0:
                out.append(c)
                i += 1
                continue
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end + len(m.group(1)) + 2
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_preprocessor(text):
    """Returns (code without preprocessor lines, macros defined, macros undefined)."""
    code, defined, undefined = [], [], []
    lines = text.replace("\\\n", " ").split("\n")
    for line in lines:
        s = line.strip()
        if s.startswith("#"):
            m = re.match(r"#\s*define\s+(\w+)", s)
            if m:
                defined.append(m.group(1))
            m = re.match(r"#\s*undef\s+(\w+)", s)
            if m:
                undefined.append(m.group(1))
            code.append("")
        else:
            code.append(line)
    return "\n".join(code), defined, undefined


def matching(text, i, open_c, close_c):
    depth = 0
    for j in range(i, len(text)):
        if text[j] == open_c:
            depth += 1
        elif text[j] == close_c:
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def declared_name(head):
    """(name, whether a function) a namespace-scope declaration head declares."""
    head = " ".join(head.split())
    head = re.sub(r"^(template\s*<.*?>\s*)+", "", head) if head.startswith("template") else head
    m = re.match(r"using\s+namespace\b", head)
    if m:
        return None, False
    m = re.match(r"using\s+(\w+)\s*=", head)
    if m:
        return m.group(1), False
    m = re.match(r"using\s+[\w:]*::(\w+)$", head)
    if m:
        return m.group(1), False
    m = re.match(r"(?:typedef\b.*\b(\w+)\s*$)", head)
    if m:
        return m.group(1), False
    m = re.match(r"(?:\w+\s+)*?(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:alignas\(\w+\)\s+)?(\w+)", head)
    if m and "(" not in head.split(m.group(1))[0]:
        return m.group(1), False
    # A function: the name before the first parenthesis outside angle brackets.
    angle = 0
    for k, ch in enumerate(head):
        if ch == "<":
            angle += 1
        elif ch == ">":
            angle = max(0, angle - 1)
        elif ch == "(" and angle == 0:
            before = head[:k].rstrip()
            om = re.search(r"operator\s*\S+$", before)
            if om:
                return "operator", True
            names = IDENT.findall(before)
            return (names[-1], True) if names else (None, False)
        elif ch in "={[;" and angle == 0:
            break
    # A variable: the last name before its initialiser.
    cut = re.split(r"[={\[;]", head, 1)[0]
    names = [x for x in IDENT.findall(cut) if x not in KEYWORDS]
    return (names[-1], False) if names else (None, False)


def further_declarators(head):
    """The names of a variable declaration's declarators after its first
    ("constexpr float kW = 1280, kH = 720" gives kH)."""
    parts, depth, start = [], 0, 0
    for k, ch in enumerate(head):
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth = max(0, depth - 1)
        elif ch == "," and depth == 0:
            parts.append(head[start:k])
            start = k + 1
    parts.append(head[start:])
    names = []
    for part in parts[1:]:
        found = IDENT.findall(re.split(r"[={\[]", part, 1)[0])
        if found:
            names.append(found[-1])
    return names


def scan(code, by_namespace=None, qualify=False, all_directives=None):
    """Names declared at namespace scope (outside functions and classes), as
    (name, alias text or None), and the using-directives there: (names,
    directives). by_namespace, if given, collects the names per innermost
    named namespace. With qualify, a name declared in a named namespace is
    given as outer::inner::name, and the using-directives in one are left
    out: a file that keeps its own names in a namespace of its own meets no
    other file with them, and its directives reach no further.
    all_directives, if given, collects every using-directive, in a
    namespace or not."""
    names, directives, functions = [], [], set()

    def walk(text, ns="", path=""):
        def q(name):
            return path + "::" + name if qualify and path else name
        i, start = 0, 0
        while i < len(text):
            c = text[i]
            if c == "{":
                head = text[start:i].strip()
                close = matching(text, i, "{", "}")
                nm = re.match(r"^(?:inline\s+)?namespace\s*([\w:]*)\s*$", head)
                if nm:
                    inner = path + "::" + nm.group(1) if path and nm.group(1) else nm.group(1) or path
                    walk(text[i + 1:close], nm.group(1) or ns, inner)
                    i = close + 1
                    start = i
                    continue
                if re.match(r'^extern\s*""', head):
                    walk(text[i + 1:close], ns, path)
                    i = close + 1
                    start = i
                    continue
                if head and not TEST_MACROS.match(head):
                    name, function = declared_name(head)
                    if name:
                        names.append((q(name), None))
                        if function:
                            functions.add(q(name))
                            if by_namespace is not None and function:
                                by_namespace.setdefault(ns, set()).add(name)
                # A class or variable with a braced initialiser ends at ';'.
                i = close + 1
                if not re.search(r"\)\s*(const|noexcept|override|->.*)?\s*$", head) or \
                        re.match(r"(\w+\s+)*(struct|class|union|enum)\b", head):
                    semi = text.find(";", i)
                    nxt = text.find("{", i)
                    if semi >= 0 and (nxt < 0 or semi < nxt):
                        i = semi + 1
                start = i
                continue
            if c == ";":
                head = text[start:i].strip()
                if head and not TEST_MACROS.match(head):
                    m = re.match(r"using\s+namespace\s+([\w:]+)", head)
                    if m:
                        if all_directives is not None:
                            all_directives.add(m.group(1))
                        if not (qualify and path):
                            directives.append(m.group(1))
                    elif not re.match(r"(static_assert|namespace\s+\w+\s*=)", head):
                        name, function = declared_name(head)
                        if function:
                            functions.add(q(name))
                        if name:
                            # Aliases and using-declarations name an entity
                            # declared elsewhere: the same one twice is fine.
                            alias = re.match(r"using\b|typedef\b", head)
                            names.append((q(name), " ".join(head.split()) if alias else None))
                            if not function and not alias:
                                names.extend((q(n), None) for n in further_declarators(head))
                            if by_namespace is not None and function:
                                by_namespace.setdefault(ns, set()).add(name)
                    m = re.match(r"namespace\s+(\w+)\s*=", head)
                    if m:
                        names.append((q(m.group(1)), " ".join(head.split())))
                start = i + 1
            elif c == "(":
                i = matching(text, i, "(", ")")
            i += 1

    walk(code)
    return names, directives, functions


WORD_USE = re.compile(r"(?:(\.|->|::)\s*)?(\w+)")
unqualified_words_of = {}


def unqualified_uses(code, name):
    """Whether code uses name other than after '.', '->' or '::'."""
    if not re.fullmatch(r"\w+", name):
        for m in re.finditer(r"(?<![\w])" + re.escape(name) + r"(?!\w)", code):
            before = code[:m.start()].rstrip()
            if before.endswith((".", "->", "::")):
                continue
            return True
        return False
    # The words each file uses unqualified, found once: a whole word
    # preceded (past any spaces) by none of the three.
    words = unqualified_words_of.get(code)
    if words is None:
        words = {m.group(2) for m in WORD_USE.finditer(code) if m.group(1) is None}
        unqualified_words_of[code] = words
    return name in words


def file_facts(path):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    code, defined, undefined = split_preprocessor(text)
    scoped = set()
    found, directives, functions = scan(code, qualify=True, all_directives=scoped)
    names = {}
    for name, alias in found:
        names.setdefault(name, set()).add(alias)
    # Outside headers whose macros take common words (X11's None, Bool,
    # Status, ...) would reach the files after this one.
    polluting = re.search(r'^\s*#\s*include\s*<X11/', open(path, encoding="utf-8", errors="replace").read(), re.M)
    # A name a file declares itself, in a namespace of its own too, is what
    # its unqualified uses find first.
    bare = {name.rsplit("::", 1)[-1] for name in names}
    return {"code": code, "names": names, "bare": bare, "functions": functions, "directives": set(directives),
            "scoped_directives": scoped,
            "polluting": bool(polluting),
            "macros": set(defined) - set(undefined)}


def support_namespaces(tests):
    """Functions declared per namespace in the tests' own headers."""
    by_namespace = {}
    for folder in ["support"] + GROUPS:
        folder = os.path.join(tests, folder)
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if f.endswith(".h"):
                text = strip(open(os.path.join(folder, f), encoding="utf-8", errors="replace").read())
                scan(split_preprocessor(text)[0], by_namespace)
    return by_namespace


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


class Headers:
    """Our own headers a file brings in, directly or through others, and
    the names they declare at namespace scope."""

    def __init__(self, root, group):
        self.dirs = [os.path.join(root, d) for d in
                     ("src", "tests/support", f"tests/{group}", "tools", "tools/gltf_writer", "tools/kvl")]
        self.memo = {}
        self.decl = {}

    def resolve(self, name, here):
        for d in [here] + self.dirs:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    def of(self, path):
        """The set of our headers path includes, transitively."""
        if path in self.memo:
            return self.memo[path]
        self.memo[path] = set()
        found = set()
        text = open(path, encoding="utf-8", errors="replace").read()
        for name in INCLUDE.findall(text):
            p = self.resolve(name, os.path.dirname(path))
            if p and p not in found:
                found.add(p)
                found |= self.of(p)
        self.memo[path] = found
        return found

    def names(self, header):
        """(all names, function names) the header declares at namespace scope."""
        if header not in self.decl:
            text = strip(open(header, encoding="utf-8", errors="replace").read())
            found, _, functions = scan(split_preprocessor(text)[0], qualify=True)
            self.decl[header] = ({n for n, _ in found}, functions)
        return self.decl[header]


def check_headers(files, facts, headers, report, later):
    """A file of a batch sees the headers the files before it included: a
    name it declares that one of them declares too, or a function of theirs
    it calls unqualified, could mean something else there."""
    seen = set()
    for f in files:
        own = facts[f]["headers"]
        extra = seen - own
        # What a header declares in a namespace is seen unqualified only
        # under a using-directive of that namespace.
        def visible(found, dirs=facts[f]["scoped_directives"]):
            return {n.rsplit("::", 1)[-1] for n in found if "::" not in n or n.rsplit("::", 1)[0] in dirs}
        for h in sorted(extra):
            names, functions = headers.names(h)
            names, functions = visible(names), visible(functions)
            rel = os.path.relpath(h, os.path.dirname(os.path.dirname(headers.dirs[0])))
            for name in sorted(names & facts[f]["names"].keys()):
                report(f"{f} declares '{name}', which {rel} (brought in before it) declares")
                later.append(f)
            for name in sorted(functions - facts[f]["bare"]):
                if name != "operator" and name not in KEYWORDS and unqualified_uses(facts[f]["code"], name):
                    report(f"{f} uses '{name}', which {rel} (brought in before it) declares")
                    later.append(f)
        seen |= own


def check_batch(files, facts, namespaces, report, later, strict=False):
    """strict: any name a file declares that a later one uses unqualified
    meets it, not only functions (what a later file means by a constant or
    a type of its own headers would be ambiguous)."""
    bad = len(later)
    for a_i, a in enumerate(files):
        fa = facts[a]
        for b in files[a_i + 1:]:
            fb = facts[b]
            for name in sorted(fa["names"].keys() & fb["names"].keys()):
                heads = fa["names"][name] | fb["names"][name]
                if None not in heads and len(heads) == 1:
                    continue  # the same alias or using-declaration twice
                report(f"{a} and {b} both declare '{name}'")
                later.append(b)
            used = {n for n, heads in fa["names"].items() if None in heads} if strict else fa["functions"]
            # A name in a named namespace meets another file only there,
            # where both declare it.
            for name in sorted(n for n in used - fb["bare"] if "::" not in n):
                if name != "operator" and unqualified_uses(fb["code"], name):
                    report(f"{b} uses '{name}', which {a} declares before it")
                    later.append(b)
            for d in sorted(fa["directives"] - fb["directives"]):
                if d not in namespaces:
                    report(f"{a} has 'using namespace {d};', which {b} would come under")
                    later.append(a)
                    continue
                for name in sorted(namespaces[d] - fb["bare"]):
                    if unqualified_uses(fb["code"], name):
                        report(f"{b} uses '{name}', which {a}'s 'using namespace {d};' makes visible")
                        later.append(a)
            if fa["polluting"]:
                report(f"{a} includes X11 headers, whose macros {b} would come under")
                later.append(a)
            for m in sorted(fa["macros"]):
                if re.search(r"(?<!\w)" + re.escape(m) + r"(?!\w)", fb["code"]) or m in fb["macros"]:
                    report(f"{a} defines macro {m}, which {b} uses or defines")
                    later.append(a)
    return len(later) - bad


def read_alone(tests):
    path = os.path.join(tests, "unity_alone.txt")
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return {line.split("#")[0].strip() for line in f} - {""}


hdrs = {}


def check(tests, groups, batch_size, alone, report):
    """Checks every batch; returns the meetings as (group, file to keep
    out) pairs: the file whose directive or macro reaches on, else the later
    one."""
    namespaces = support_namespaces(tests)
    found = []
    for g, srcs, facts in groups:
        hdrs.setdefault(g, Headers(os.path.dirname(tests), g))
        for f in srcs:
            if "headers" not in facts[f]:
                facts[f]["headers"] = hdrs[g].of(os.path.join(tests, g, f))
        srcs = [f for f in srcs if f"{g}/{f}" not in alone]
        for k in range(0, len(srcs), batch_size):
            batch = srcs[k:k + batch_size]
            later = []
            check_batch(batch, facts, namespaces, lambda msg, b=None: report(f"{g}: {msg}"), later)
            check_headers(batch, facts, hdrs[g], lambda msg: report(f"{g}: {msg}"), later)
            found += [(g, b) for b in later]
    return found


LIBRARY_GROUPS = os.path.join("src", "unity_groups.txt")


def read_library_groups(root):
    """{area: {group: [modules in sorted order]}} from src/unity_groups.txt."""
    groups = {}
    path = os.path.join(root, LIBRARY_GROUPS)
    if not os.path.exists(path):
        return groups
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].split()
            if len(line) != 2:
                continue
            area, module = line[0].split("/", 1)
            groups.setdefault(area, {}).setdefault(line[1], []).append(module)
    for area in groups.values():
        for members in area.values():
            members.sort()
    return groups


def library_areas(root):
    """[(area, modules in sorted order, facts)] of the game's own areas."""
    src = os.path.join(root, "src")
    found = []
    for area in sorted(os.listdir(src)):
        folder = os.path.join(src, area)
        if not os.path.isdir(folder):
            continue
        modules = sorted(os.path.relpath(os.path.join(d, f), folder)
                         for d, _, files in os.walk(folder) for f in files if f.endswith(".cpp"))
        found.append((area, modules, {m: file_facts(os.path.join(folder, m)) for m in modules}))
    return found


ENTRY = re.compile(r"^int\s+main\s*\(", re.M)


def is_entry(root, area, module):
    """Whether the module defines a program's main."""
    with open(os.path.join(root, "src", area, module), encoding="utf-8", errors="replace") as f:
        return ENTRY.search(f.read()) is not None


def library_meetings(root, area, members, facts, headers, report):
    """The meetings of one group of an area's modules; [] when none."""
    src = os.path.join(root, "src")
    for m in members:
        if "headers" not in facts[m]:
            facts[m]["headers"] = headers.of(os.path.join(src, area, m))
    later = []
    check_batch(members, facts, {}, lambda msg: report(f"src/{area}: {msg}"), later, strict=True)
    check_headers(members, facts, headers, lambda msg: report(f"src/{area}: {msg}"), later)
    return later


def check_library(root, report):
    """Checks every group of src/unity_groups.txt; returns the meetings."""
    groups = read_library_groups(root)
    headers = Headers(root, "unit")
    found = []
    for area, modules, facts in library_areas(root):
        for name, members in sorted(groups.get(area, {}).items()):
            for m in members:
                if m not in facts:
                    report(f"src/{area}: {LIBRARY_GROUPS} lists {m}, which is not there")
                    found.append((area, m))
                elif is_entry(root, area, m):
                    report(f"src/{area}: {LIBRARY_GROUPS} lists {m}, a program's entry file")
                    found.append((area, m))
            members = [m for m in members if m in facts and not is_entry(root, area, m)]
            found += [(area, m) for m in library_meetings(root, area, members, facts, headers, report)]
    return found


def suggest_library(root, batch_size):
    """A grouping of every area's modules with no meeting in any group."""
    headers = Headers(root, "unit")
    lines = []
    for area, modules, facts in library_areas(root):
        modules = [m for m in modules if not is_entry(root, area, m)]
        if len(modules) < 2:
            continue
        groups = []
        for m in modules:
            for g in groups:
                if len(g) < batch_size and not library_meetings(root, area, sorted(g + [m]), facts, headers,
                                                                lambda msg: None):
                    g.append(m)
                    break
            else:
                groups.append([m])
        for k, g in enumerate(groups):
            if len(g) > 1:
                lines += [f"{area}/{m} {k}" for m in sorted(g)]
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--names", action="store_true", help="print the names found per file")
    ap.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--suggest", action="store_true",
                    help="print the files to keep out of the batches for no meeting to be left")
    ap.add_argument("--suggest-library", action="store_true",
                    help="print a grouping of the game's modules (src/unity_groups.txt) with no meeting")
    args = ap.parse_args()
    if args.suggest_library:
        for line in suggest_library(args.root, args.batch):
            print(line)
        return 0
    tests = os.path.join(args.root, "tests")
    groups = []
    for g in GROUPS:
        folder = os.path.join(tests, g)
        if os.path.isdir(folder):
            srcs = sorted(f for f in os.listdir(folder) if f.endswith(".cpp"))
            facts = {f: file_facts(os.path.join(folder, f)) for f in srcs}
            groups.append((g, srcs, facts))
            if args.names:
                for f in srcs:
                    print(f"{g}/{f}: {' '.join(sorted(facts[f]['names'].keys()))} | "
                          f"{' '.join(sorted(facts[f]['directives']))} | {' '.join(sorted(facts[f]['macros']))}")
    alone = read_alone(tests)
    if args.suggest:
        while True:
            found = check(tests, groups, args.batch, alone, lambda msg: None)
            if not found:
                break
            alone.add(f"{found[0][0]}/{found[0][1]}")
        for f in sorted(alone):
            print(f)
        return 0
    found = check(tests, groups, args.batch, alone, print)
    found += check_library(args.root, print)
    if found:
        print(f"{len(found)} meeting(s) of names within a batch")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
