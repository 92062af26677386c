#!/usr/bin/env python3
"""Mutation testing: plants one small fault at a time in a copy of the code,
rebuilds and runs the whole suite, and reports the faults the suite misses.

    tools/mutate.py list   [FILE ...]            list the mutants, numbered
    tools/mutate.py run    [FILE ...] [options]  plant them and run the suite
    tools/mutate.py report RESULTS               summarise a results file
    tools/mutate.py rerun  RESULTS [options]     plant the survivors of RESULTS
                                                  again in today's code

FILE defaults to every source file of library/, model/, analysis/ and
driver/. Options of run: --jobs N (copies built side by side, default 4),
--only ID,ID,... (mutant numbers from `list`), --sample K (every K-th
mutant), --results FILE (default mutants.jsonl, one JSON line a mutant, read
back so that an interrupted run goes on where it stopped), --keep (leave the
copies for a later run).

A mutant is killed when the build still succeeds and some test fails (or the
suite times out); it is stillborn when the build fails. Each copy is a git
worktree of HEAD with its own Release build under .mutants/ (ignored by git).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / ".mutants"
FOLDERS = ["library", "model", "analysis", "driver"]
# Declarations only: a changed array size there says nothing about a test.
DECLARATIONS = {"library/mbsupport.h", "model/mbmodel.h", "analysis/mbanalysis.h",
                "driver/matrix_toolkit.h", "driver/robot_sim.h"}

# Operator replacements: the code is formatted with spaces around binary
# operators, so " < " is a comparison and never a template bracket.
SWAPS = [
    (" < ", [" <= ", " > "]),
    (" <= ", [" < ", " > "]),
    (" > ", [" >= ", " < "]),
    (" >= ", [" > ", " < "]),
    (" == ", [" != "]),
    (" != ", [" == "]),
    (" && ", [" || "]),
    (" || ", [" && "]),
    (" + ", [" - "]),
    (" - ", [" + "]),
    (" * ", [" / "]),
    (" / ", [" * "]),
    (" += ", [" -= ", " = "]),
    (" -= ", [" += ", " = "]),
    (" *= ", [" /= "]),
    ("++", ["--"]),
]
INDEX = re.compile(r"\[([0-9])\]")
INT = re.compile(r"(?<![\w.])([0-9]+)(?![\w.])")
FLOAT = re.compile(r"(?<![\w.])([0-9]+\.[0-9]*(?:e-?[0-9]+)?|[0-9]+e-?[0-9]+)(?![\w.])")
STATEMENT = re.compile(r"^\s*\*?[A-Za-z_][\w.\[\]\->()*&, ]*(=|\+=|-=|\*=|\(.*\))[^;{}]*;\s*(//.*)?$")


def sources(args):
    if args:
        return [Path(a) for a in args]
    out = []
    for folder in FOLDERS:
        for p in sorted((ROOT / folder).rglob("*")):
            rel = p.relative_to(ROOT)
            if p.suffix in (".cpp", ".h") and p.is_file() and str(rel) not in DECLARATIONS:
                out.append(rel)
    return out


def code_part(line):
    """The line without its comment and string literals (None for lines that
    are preprocessor directives or comments)."""
    s = line.strip()
    # A block comment's inner lines start with "* " or "*/"; "*t = t0;" is code.
    if not s or s.startswith(("#", "//", "/*", "* ", "*/")) or s == "*":
        return None
    cut = line.split("//", 1)[0]
    if '"' in cut:
        return None
    return cut


TYPE = r"(?:double|int|T|bool|float|char|auto|std::size_t)"


def declares(body, bracket):
    """True when the bracket at `bracket` follows a declared name (also in a
    later dimension, double a[3][4])."""
    before = re.sub(r"(\[[^\[\]]*\])+$", "", body[:bracket].rstrip()).rstrip()
    name = re.search(r"(\w+)$", before)
    if not name:
        return False
    lead = before[: name.start()].rstrip()
    if re.search(r"\b" + TYPE + r"\s*[*&]?$", lead) or lead.endswith(">"):
        return True
    return lead.endswith(",") and re.match(r"\s*(?:const\s+|static\s+|constexpr\s+)*" + TYPE + r"\b",
                                           body) is not None


def mutants_of(path):
    text = (ROOT / path).read_text().splitlines(keepends=True)
    out = []
    for n, line in enumerate(text):
        code = code_part(line)
        if code is None:
            continue
        body = line[: len(code)]
        rest = line[len(code):]

        def add(kind, new_body):
            if new_body != body:
                out.append({"file": str(path), "line": n + 1, "kind": kind,
                            "old": line.rstrip("\n"), "new": (new_body + rest).rstrip("\n")})

        for old, news in SWAPS:
            start = 0
            while True:
                i = body.find(old, start)
                if i < 0:
                    break
                for new in news:
                    add("operator", body[:i] + new + body[i + len(old):])
                start = i + len(old)
        for m in INDEX.finditer(body):
            if declares(body, m.start()):
                continue  # an array's declared size: larger is equivalent, smaller undefined
            d = int(m.group(1))
            for e in {d + 1, d - 1} - {-1}:
                add("index", body[: m.start(1)] + str(e) + body[m.end(1):])
        pair = re.search(r"\[(\w+)\]\[(\w+)\]", body)
        if pair and not declares(body, pair.start()):
            add("index", body[: pair.start()] + f"[{pair.group(2)}][{pair.group(1)}]" + body[pair.end():])
        if FLOAT.search(body):
            for m in FLOAT.finditer(body):
                v = m.group(1)
                add("constant", body[: m.start(1)] + repr(float(v) * 2.0) + body[m.end(1):])
        else:
            for m in INT.finditer(body):
                if body.rfind("[", 0, m.start()) > body.rfind("]", 0, m.start()):
                    continue  # an array size or index: left to the index mutants
                v = int(m.group(1))
                for w in (v + 1, v - 1):
                    if w >= 0:
                        add("constant", body[: m.start(1)] + str(w) + body[m.end(1):])
        if STATEMENT.match(body) and not re.match(r"\s*(return|const|constexpr|static|if|for|while|else|case|using|typedef|struct|template|int|double|bool|auto)\b", body):
            indent = body[: len(body) - len(body.lstrip())]
            add("statement", indent + ";")
        if re.search(r"\bfor \(int (\w+) = 0; \1 < ([^;]+); \+\+\1\)", body):
            add("loop", re.sub(r"\bfor \(int (\w+) = 0; \1 < ([^;]+); \+\+\1\)",
                               r"for (int \1 = (\2) - 1; \1 >= 0; --\1)", body, count=1))
    return out


def all_mutants(files):
    out = []
    for f in files:
        out.extend(mutants_of(f))
    for i, m in enumerate(out):
        m["id"] = i
    return out


def run(cmd, cwd, timeout):
    # A session of its own, so that a timeout also ends the programs a test
    # started (a mutant may loop for ever inside them).
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return None, "timeout"


def prepare(slot, jobs_per_copy, name="copy"):
    copy = WORK / f"{name}{slot}"
    if not copy.exists():
        subprocess.run(["git", "worktree", "add", "--detach", "-f", str(copy), "HEAD"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["git", "checkout", "--detach", "-f", "HEAD"], cwd=copy, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=ROOT, text=True,
                              stdout=subprocess.PIPE).stdout.strip()
        subprocess.run(["git", "checkout", "--detach", "-f", head], cwd=copy, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    code, log = run(["cmake", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release",
                     "-DMB_BENCH=OFF"], copy, 600)
    if code != 0:
        sys.exit(f"configure failed in {copy}:\n{log}")
    code, log = run(["cmake", "--build", "build", f"-j{jobs_per_copy}"], copy, 1800)
    if code != 0:
        sys.exit(f"build failed in {copy}:\n{log}")
    code, log = run(["ctest", "--test-dir", "build", f"-j{jobs_per_copy}"], copy, 600)
    if code != 0:
        sys.exit(f"the unmutated suite fails in {copy}:\n{log}")
    return copy


def try_mutant(copy, m, jobs_per_copy):
    path = copy / m["file"]
    original = path.read_text()
    lines = original.splitlines(keepends=True)
    old = lines[m["line"] - 1]
    assert old.rstrip("\n") == m["old"], (m, old)
    lines[m["line"] - 1] = m["new"] + "\n"
    path.write_text("".join(lines))
    try:
        code, _ = run(["cmake", "--build", "build", f"-j{jobs_per_copy}"], copy, 900)
        if code != 0:
            return "stillborn", ""
        code, log = run(["ctest", "--test-dir", "build", f"-j{jobs_per_copy}", "--stop-on-failure",
                         "--timeout", "60"], copy, 180)
        if code is None:
            return "killed", "timeout"
        if code == 0:
            return "survived", ""
        failed = re.findall(r"\d+ - (\S+) \(", log)
        return "killed", " ".join(failed[:3])
    finally:
        path.write_text(original)


def cmd_run(a):
    files = sources(a.files)
    mutants = all_mutants(files)
    if a.cmd == "rerun":
        # The same edit of the same line text, wherever the line stands now.
        survivors = [json.loads(line) for line in Path(a.survivors).read_text().splitlines()]
        wanted = {(r["file"], r["old"].strip(), r["new"].strip()) for r in survivors
                  if r["status"] == "survived"}
        mutants = [m for m in mutants if (m["file"], m["old"].strip(), m["new"].strip()) in wanted]
        found = {(m["file"], m["old"].strip(), m["new"].strip()) for m in mutants}
        for key in sorted(wanted - found):
            print(f"no longer in the code: {key[0]}: {key[2]}")
    if a.only:
        wanted = {int(x) for x in a.only.split(",")}
        mutants = [m for m in mutants if m["id"] in wanted]
    if a.sample > 1:
        mutants = mutants[:: a.sample]
    results = Path(a.results)
    done = {}
    if results.exists():
        for line in results.read_text().splitlines():
            r = json.loads(line)
            done[(r["file"], r["line"], r["new"])] = r
    todo = [m for m in mutants if (m["file"], m["line"], m["new"]) not in done]
    # Spread over the files, so that a run stopped early has tried them all.
    todo.sort(key=lambda m: (m["id"] * 7919) % max(1, len(mutants)))
    print(f"{len(mutants)} mutants, {len(todo)} to run", flush=True)
    WORK.mkdir(exist_ok=True)
    per_copy = max(1, (os.cpu_count() or 4) // a.jobs)
    lock = threading.Lock()
    queue = list(todo)

    def worker(slot):
        copy = prepare(slot, per_copy, a.copies)
        while True:
            with lock:
                if not queue:
                    return
                m = queue.pop(0)
            status, detail = try_mutant(copy, m, per_copy)
            r = dict(m, status=status, detail=detail)
            with lock:
                with results.open("a") as f:
                    f.write(json.dumps(r) + "\n")
                if status == "survived":
                    print(f"survived #{m['id']} {m['file']}:{m['line']}: {m['new'].strip()}",
                          flush=True)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(a.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if not a.keep:
        for i in range(a.jobs):
            subprocess.run(["git", "worktree", "remove", "--force", str(WORK / f"{a.copies}{i}")],
                           cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report(results)


def report(results):
    rows = [json.loads(line) for line in Path(results).read_text().splitlines()]
    by_file = {}
    for r in rows:
        s = by_file.setdefault(r["file"], {"killed": 0, "survived": 0, "stillborn": 0})
        s[r["status"]] += 1
    total = {"killed": 0, "survived": 0, "stillborn": 0}
    for f in sorted(by_file):
        s = by_file[f]
        for k in total:
            total[k] += s[k]
        print(f"{f:40} killed {s['killed']:5}  survived {s['survived']:4}  stillborn {s['stillborn']:4}")
    print(f"{'all':40} killed {total['killed']:5}  survived {total['survived']:4}  "
          f"stillborn {total['stillborn']:4}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    pl = sub.add_parser("list")
    pl.add_argument("files", nargs="*")
    pr = sub.add_parser("run")
    pr.add_argument("files", nargs="*")
    pr.add_argument("--jobs", type=int, default=4)
    pr.add_argument("--only")
    pr.add_argument("--sample", type=int, default=1)
    pr.add_argument("--results", default="mutants.jsonl")
    pr.add_argument("--keep", action="store_true")
    pr.add_argument("--copies", default="copy", help="name of the copies (for runs side by side)")
    pq = sub.add_parser("rerun")
    pq.add_argument("survivors")
    pq.add_argument("--jobs", type=int, default=4)
    pq.add_argument("--results", default="mutants-again.jsonl")
    pq.add_argument("--keep", action="store_true")
    pq.add_argument("--copies", default="copy")
    pq.set_defaults(files=[], only=None, sample=1)
    pp = sub.add_parser("report")
    pp.add_argument("results")
    a = p.parse_args()
    if a.cmd == "list":
        for m in all_mutants(sources(a.files)):
            print(f"#{m['id']} {m['file']}:{m['line']} {m['kind']}: {m['new'].strip()}")
    elif a.cmd in ("run", "rerun"):
        cmd_run(a)
    else:
        report(a.results)


if __name__ == "__main__":
    main()
