#!/usr/bin/python3
"""Measures varmo side by side with curl, a bare process and two peers against running
varmo-sandbox instances, and prints one Markdown table of medians and ratios.

bench/run starts the sandboxes, writes a configured directory for each and calls this script;
see bench/README.md. Every group of commands is run in interleaved rounds (each round runs
every command of the group once, in a rotating order) after warm-up rounds, so that a change
of the machine's load during a group touches all its commands alike. Times are wall-clock
times of the child process; peak memory is its maximum resident set as GNU time reports it.
"""
import argparse
import copy
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

MB = 1024 * 1024


class Place:
    """A directory configured for one sandbox: varmo.json, the company file, the install file."""

    def __init__(self, directory):
        self.dir = directory
        with open(os.path.join(directory, "url")) as f:
            self.base = f.read().strip()
        with open(os.path.join(directory, "varmo.json")) as f:
            self.realm = json.load(f)["company"]
        self.env = dict(os.environ, VARMO_INSTALL=os.path.join(directory, "varmo-install.json"),
                        VARMO_ENV="development")

    def token(self):
        # Read afresh: varmo rewrites the company file when it refreshes the tokens.
        with open(os.path.join(self.dir, self.realm + ".json")) as f:
            return json.load(f)["access_token"]

    def control(self, path, method="GET"):
        request = urllib.request.Request(self.base + path, method=method)
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read() or b"null")

    def requests(self):
        return self.control("/_sandbox/requests?path_prefix=/v3/")

    def last_request(self):
        log = self.requests()
        return log[-1] if log else None

    def clear_log(self):
        self.control("/_sandbox/requests", method="DELETE")


class Case:
    def __init__(self, name, argv, place=None, expect=0, env=None):
        self.name, self.argv, self.place, self.expect = name, argv, place, expect
        self.env = env if env is not None else (place.env if place else None)
        self.cwd = place.dir if place else None
        self.times, self.rss_kb, self.failure = [], 0, None

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None


TIME = "/usr/bin/time"


def run_measured(case, rss_file=None):
    """One run: its wall time, and with rss_file its peak resident memory in KB. The memory
    comes from GNU time, whose child starts from time's own small image: a child that this
    script started directly would carry Python's high-water mark across its exec."""
    argv = case.argv
    if rss_file:
        argv = [TIME, "-f", "%M", "-o", rss_file] + argv
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=case.cwd, env=case.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    code = child.wait()
    elapsed = time.perf_counter() - start
    rss = 0
    if rss_file:
        try:
            with open(rss_file) as f:
                rss = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            rss = 0
    return elapsed, rss, code


def instructions(case):
    """The instructions one run of the case executes, counted by valgrind's callgrind (steady
    where wall times move with the machine's load); "" without valgrind."""
    if not shutil.which("valgrind"):
        return ""
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={scratch}/out"] + case.argv,
                             cwd=case.cwd, env=case.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
    found = re.search(r"Collected : (\d+)", run.stderr)
    return f"{int(found.group(1)) / 1e6:.2f} M instructions" if found else ""


def measure(cases, runs, warmup, rss_in_runs=False, scratch="/tmp"):
    """Warm-up rounds, then interleaved rounds. Peak memory is taken in every timed run when
    rss_in_runs (long commands, where GNU time's start costs nothing), else in one extra run."""
    cases = [c for c in cases if c.failure is None]
    rss_file = os.path.join(scratch, f"varmo-bench-rss.{os.getpid()}") if os.path.exists(TIME) else None
    for _ in range(warmup):
        for case in cases:
            run_measured(case)
    for round_index in range(runs):
        shift = round_index % len(cases) if cases else 0
        for case in cases[shift:] + cases[:shift]:
            if case.failure:
                continue
            elapsed, rss, code = run_measured(case, rss_file if rss_in_runs else None)
            if code != case.expect:
                case.failure = f"exit {code}, expected {case.expect}"
                continue
            case.times.append(elapsed)
            case.rss_kb = max(case.rss_kb, rss)
    if rss_file and not rss_in_runs:
        for case in cases:
            if case.failure is None:
                case.rss_kb = max(case.rss_kb, run_measured(case, rss_file)[1])
    if rss_file and os.path.exists(rss_file):
        os.unlink(rss_file)


def output_bytes(case):
    child = subprocess.run(case.argv, cwd=case.cwd, env=case.env, capture_output=True)
    if child.returncode != case.expect:
        case.failure = f"exit {child.returncode}: {child.stderr.decode(errors='replace').strip()[:120]}"
        return 0
    return len(child.stdout)


# ---- floor: curl with the request varmo sent ------------------------------------------------

SAME_HEADERS_SKIP = {"authorization", "host", "accept-encoding"}


def curl_case(name, place, varmo_requests, curl_bin="curl"):
    """A curl command that sends what varmo sent: method, path, raw query string, headers (the
    Authorization with the token varmo read, Accept-Encoding through --compressed, which sends
    libcurl's list as varmo's transport does). Several requests (the pages of a listing) go
    through one curl process, one after another on the connection it keeps, as varmo's do."""
    if isinstance(varmo_requests, dict):
        varmo_requests = [varmo_requests]
    first = varmo_requests[0]
    argv = [curl_bin, "-s", "--fail-with-body"]
    if first["headers"].get("Accept-Encoding"):
        argv.append("--compressed")
    for header, value in first["headers"].items():
        if header.lower() not in SAME_HEADERS_SKIP:
            argv += ["-H", f"{header}: {value}"]
    argv += ["-H", "Authorization: Bearer " + place.token()]
    if first["method"] != "GET":
        argv += ["-X", first["method"]]
    for request in varmo_requests:
        url = place.base + request["path"]
        if request["query_string"]:
            url += "?" + request["query_string"]
        argv += ["-o", "/dev/null", url]
    return Case(name, argv, place)


def same_request(a, b):
    keys = ("method", "path", "query_string", "body")
    differences = [k for k in keys if a.get(k) != b.get(k)]
    ha = {k.lower(): v for k, v in a["headers"].items()}
    hb = {k.lower(): v for k, v in b["headers"].items()}
    differences += [f"header {k}" for k in sorted(set(ha) | set(hb)) if ha.get(k) != hb.get(k)]
    return differences


def floor_pair(place, label, varmo_argv, notes):
    """The varmo case and its curl floor; the curl request is built from the request log entry of
    varmo's own run and checked against it."""
    varmo = Case(f"varmo {' '.join(varmo_argv[1:])}", varmo_argv, place)
    size = output_bytes(varmo)
    if varmo.failure:
        return varmo, Case("curl", ["false"], place), 0
    sent = place.last_request()
    curl = curl_case("curl, the same request", place, sent)
    child = subprocess.run(curl.argv[:1] + ["-w", "%{size_download}"] + curl.argv[1:], capture_output=True)
    if child.returncode != 0:
        curl.failure = f"curl exit {child.returncode}"
        return varmo, curl, 0
    answer_bytes = int(child.stdout.decode().strip() or 0)
    differences = same_request(sent, place.last_request())
    notes.append(f"{label}: curl's request {'matches' if not differences else 'differs from'} varmo's"
                 + (f" ({', '.join(differences)})" if differences else "")
                 + f": {sent['method']} {sent['path']}?{sent['query_string']}")
    varmo.output_bytes = size
    return varmo, curl, answer_bytes


def paging_pair(place, label, varmo_argv, notes):
    """The varmo case of a listing of many pages and its curl floor: every request varmo's run
    sent, in its order, made again by one curl process and checked one by one against it."""
    varmo = Case(f"varmo {' '.join(varmo_argv[1:])}", varmo_argv, place)
    place.clear_log()
    varmo.output_bytes = output_bytes(varmo)
    sent = place.requests()
    if varmo.failure or not sent:
        return varmo, Case("curl", ["false"], place), 0, 0
    curl = curl_case(f"curl, the same {len(sent)} requests", place, sent)
    place.clear_log()
    child = subprocess.run(curl.argv[:1] + ["-w", "%{size_download}\n"] + curl.argv[1:], capture_output=True)
    if child.returncode != 0:
        curl.failure = f"curl exit {child.returncode}"
        return varmo, curl, len(sent), 0
    answer_bytes = sum(int(n) for n in child.stdout.decode().split())
    again = place.requests()
    differences = [] if len(again) == len(sent) else [f"{len(again)} requests instead of {len(sent)}"]
    for index, (a, b) in enumerate(zip(sent, again)):
        differences += [f"request {index + 1}: {d}" for d in same_request(a, b)]
    starts = [a["query"].get("query", "").split("StartPosition ")[-1].split()[0] for a in sent]
    notes.append(f"{label}: curl's {len(again)} requests {'match' if not differences else 'differ from'} varmo's "
                 + (f"({', '.join(differences[:4])}) " if differences else "")
                 + f"({len(sent)} pages, StartPosition {', '.join(starts[:2])}, ..., {starts[-1]}): "
                 + f"{sent[0]['method']} {sent[0]['path']}?{sent[0]['query_string']}")
    return varmo, curl, len(sent), answer_bytes


def instructions_per_line(case, header_lines=0):
    """One run under callgrind, whose count of instructions repeats from run to run: the
    instructions and the lines written (one a record in tsv and jsonl), or None without valgrind
    or when the run fails."""
    if not shutil.which("valgrind"):
        return None
    out = os.path.join("/tmp", f"varmo-bench-callgrind.{os.getpid()}")
    child = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + case.argv,
                           cwd=case.cwd, env=case.env, capture_output=True)
    if os.path.exists(out):
        os.unlink(out)
    found = re.search(r"refs:\s+([\d,]+)", child.stderr.decode(errors="replace"))
    lines = child.stdout.count(b"\n") - header_lines
    if child.returncode != case.expect or not found or not lines:
        return None
    return int(found.group(1).replace(",", "")), lines


PER_RECORD_GOAL = 30_000
# select invoice --max 1000 on the release build, before members not shown were checked
# without decoding (26.3 k instructions a record); the goal is half of it.
SELECT_INSTRUCTIONS_BEFORE = 26_300_000
SELECT_INSTRUCTIONS_GOAL = SELECT_INSTRUCTIONS_BEFORE // 2


def spread(case, baseline):
    """Each run of case over baseline's median: min/median/max of the interleaved runs."""
    if not case.times or not baseline.times:
        return ""
    base = statistics.median(baseline.times)
    return (f"ratio min/median/max {min(case.times) / base:.2f}/{statistics.median(case.times) / base:.2f}/"
            f"{max(case.times) / base:.2f}")


def paging_rows(companies, varmo, notes, table, args):
    """select --all of each company (RECORDS, Place), tsv to standard output and a workbook to a
    file, against curl fetching the same pages; peak memory in every run, and that of the largest
    company over that of the smallest, which stays near 1 when the rows go out as pages come."""
    measured = []
    for records, place in companies:
        progress(f"paging: select invoice --all of {records} records")
        listing, curl, pages, answer_bytes = paging_pair(place, f"select --all, {records} records",
                                                         [varmo, "select", "invoice", "--all"], notes)
        jsonl = Case("varmo --format jsonl select invoice --all",
                     [varmo, "--format", "jsonl", "select", "invoice", "--all"], place)
        jsonl.output_bytes = output_bytes(jsonl)
        book = os.path.join(place.dir, "all.xlsx")
        xlsx = Case("varmo --format xlsx select invoice --all --output FILE",
                    [varmo, "--format", "xlsx", "select", "invoice", "--all", "--output", book], place)
        output_bytes(xlsx)
        measure([listing, curl, xlsx, jsonl], args.paging_runs, args.paging_warmup, rss_in_runs=True)
        book_bytes = os.path.getsize(book) if os.path.exists(book) else 0
        rfc4180 = Case("varmo --format rfc4180 select invoice --all",
                       [varmo, "--format", "rfc4180", "select", "invoice", "--all"], place)
        counts = {"tsv": instructions_per_line(listing), "jsonl": instructions_per_line(jsonl),
                  "rfc4180": instructions_per_line(rfc4180, header_lines=1)}
        measured.append((records, listing, curl, xlsx, jsonl, counts, pages, answer_bytes, book_bytes))
    smallest = measured[0]
    for records, listing, curl, xlsx, jsonl, counts, pages, answer_bytes, book_bytes in measured:
        def flat(case, first):
            if not case.rss_kb:
                return ""
            text = f"; peak RSS {case.rss_kb / 1024:.1f} MB"
            if records != smallest[0] and first.rss_kb:
                text += f", {case.rss_kb / first.rss_kb:.2f} x that at {smallest[0]:,} records"
            return text
        table.add("paging", f"select invoice --all, {records:,} records (tsv, essential)", listing, curl, "",
                  f"{pages} pages, answers {answer_bytes / MB:.1f} MB, "
                  f"{getattr(listing, 'output_bytes', 0) / MB:.2f} MB shown" + flat(listing, smallest[1])
                  + "; " + spread(listing, curl))
        table.add("paging", f"select invoice --all --format xlsx --output, {records:,} records", xlsx, curl, "",
                  f"workbook {book_bytes / MB:.2f} MB" + flat(xlsx, smallest[3]))
        table.add("paging", f"select invoice --all --format jsonl, {records:,} records", jsonl, curl, "",
                  f"{getattr(jsonl, 'output_bytes', 0) / MB:.2f} MB shown" + flat(jsonl, smallest[4])
                  + "; " + spread(jsonl, curl))
        table.add("paging", curl.name, curl)
        for name, count in counts.items():
            if count is None:
                continue
            total, lines = count
            per = total / lines
            verdict = "met" if per <= PER_RECORD_GOAL else "missed"
            table.add_raw(["paging", f"instructions a record, select invoice --all ({name}), {records:,} records",
                           "", "", f"{per / 1000:.1f} k", f"≤ {PER_RECORD_GOAL // 1000} k ({verdict})", "",
                           f"callgrind: {total:,} instructions for {lines:,} records, start-up included"])


# ---- micro-benchmarks -----------------------------------------------------------------------

def micro(bench_bin, bench_filter, repetitions):
    argv = [bench_bin, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
            "--benchmark_report_aggregates_only=true"]
    if bench_filter:
        argv.append(f"--benchmark_filter={bench_filter}")
    child = subprocess.run(argv, capture_output=True, text=True)
    if child.returncode != 0:
        return None, child.stderr.strip()[-300:]
    data = json.loads(child.stdout)
    rows = []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        rows.append(b)
    return rows, None


# ---- table ----------------------------------------------------------------------------------

def ms(seconds):
    if seconds is None:
        return "n/a"
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "n/a"
    return f"{a / b:.2f}"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, group, what, case, baseline=None, goal="", extra=""):
        value = case.median if case.failure is None else None
        base = baseline.median if baseline is not None and baseline.failure is None else None
        r = ratio(value, base) if baseline is not None else ""
        verdict = ""
        if goal and r not in ("", "n/a"):
            verdict = " (met)" if float(r) <= float(goal.lstrip("≤ ")) else " (missed)"
        note = extra
        if case.failure:
            note = (note + "; " if note else "") + "not measured: " + case.failure
        self.rows.append([group, what, ms(value), baseline.name if baseline is not None else "", r,
                          goal + verdict, f"{case.rss_kb / 1024:.0f} MB" if case.rss_kb else "", note])

    def add_raw(self, row):
        self.rows.append(row)

    def print(self, out):
        head = ["group", "command", "median", "baseline", "ratio", "goal", "peak RSS", "notes"]
        out.write("| " + " | ".join(head) + " |\n")
        out.write("|" + "|".join("---" for _ in head) + "|\n")
        for row in self.rows:
            out.write("| " + " | ".join(str(c).replace("|", "\\|") for c in row) + " |\n")


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            mem_kb = int(f.readline().split()[1])
    except OSError:
        mem_kb = 0
    return (f"{cpus()} CPUs in the affinity mask ({os.cpu_count()} in the machine) x {model}, "
            f"{mem_kb / MB:.0f} GiB memory, {platform.system()} {platform.release()}")


def cpus():
    """The CPUs this process may run on: taskset and cgroups narrow the affinity mask, which
    os.cpu_count() (like get_nprocs) does not see."""
    return len(os.sched_getaffinity(0))


def companies_of(specs):
    """The RECORDS:DIR arguments as (records, directory), the smallest company first."""
    return sorted(((int(n), d) for n, d in (spec.split(":", 1) for spec in specs)), key=lambda c: c[0])


GROUPS = ("floor", "start-up", "peers", "large", "link", "paging", "micro")


# ---- link: the report through a throttled link --------------------------------------------------

def link_place(place, port):
    """place, reached through the proxy on port: an installation file of its own whose hosts
    are the proxy's, and the base URL that curl and the request log use."""
    through = copy.copy(place)
    through.base = f"http://127.0.0.1:{port}"
    with open(os.path.join(place.dir, "varmo-install.json")) as f:
        install = json.load(f)
    for section in ("development", "production"):
        for key, value in install[section].items():
            if isinstance(value, str):
                install[section][key] = value.replace(place.base, through.base)
    path = os.path.join(place.dir, "link-install.json")
    with open(path, "w") as f:
        json.dump(install, f)
    through.env = dict(place.env, VARMO_INSTALL=path)
    return through


def link_rows(place, varmo, notes, table, args):
    """report gl of about 1, 10 and 50 MB through a link of args.link_mbit and args.link_rtt_ms
    (bench/throttle.py in front of the sandbox), csv and json, against curl over the same link.
    The sizes come from the period: the sandbox dates its invoices over the last 300 days."""
    throttle = os.path.join(os.path.dirname(os.path.abspath(__file__)), "throttle.py")
    port = urllib.parse.urlparse(place.base).port
    proxy = subprocess.Popen(["/usr/bin/python3", throttle, str(port), str(args.link_mbit), str(args.link_rtt_ms)],
                             stdout=subprocess.PIPE, text=True)
    try:
        through = link_place(place, int(proxy.stdout.readline()))
        link = f"{args.link_mbit:g} Mbit/s, {args.link_rtt_ms:g} ms round trip"
        today = datetime.date.today()
        with urllib.request.urlopen(urllib.request.Request(
                f"{place.base}/v3/company/{place.realm}/reports/GeneralLedger?start_date={today.year}-01-01"
                f"&end_date={today.year}-12-31&minorversion=75",
                headers={"Authorization": "Bearer " + place.token(), "Accept": "application/json"}),
                timeout=600) as answer:
            year_bytes = len(answer.read())
        for target in (1, 10, 50):
            days = max(1, min(366, round(300 * target * MB / year_bytes))) if target < 50 else None
            period = ([f"{today.year}-01-01", f"{today.year}-12-31"] if days is None else
                      [(today - datetime.timedelta(days=days - 1)).isoformat(), today.isoformat()])
            progress(f"link: report gl of about {target} MB ({period[0]} to {period[1]}) over {link}")
            csv, curl, size = floor_pair(through, f"report gl, about {target} MB, over the link",
                                         [varmo, "--format", "csv", "report", "gl"] + period, notes)
            json_case = Case("varmo --format json report gl", [varmo, "--format", "json", "report", "gl"] + period,
                             through)
            measure([curl, csv, json_case], args.link_runs, args.link_warmup, rss_in_runs=True)
            for label, case in (("csv", csv), ("json", json_case)):
                held = case.rss_kb * 1024 / size if case.rss_kb and size else None
                extra = f"peak RSS {held:.2f} x the answer (goal ≤ 2)" if held else ""
                if case.times and curl.times:
                    extra += (f"; ratio min/median/max {min(case.times) / statistics.median(curl.times):.2f}/"
                              f"{ratio(case.median, curl.median)}/{max(case.times) / statistics.median(curl.times):.2f}")
                table.add("link", f"report gl ({size / MB:.1f} MB answer), {label}, {link}", case, curl, "≤ 1.1",
                          extra)
            table.add("link", f"curl, the same report request ({size / MB:.1f} MB), {link}", curl, None, "",
                      f"{size / MB / curl.median:.2f} MB/s" if curl.median else "")
    finally:
        proxy.terminate()
        proxy.wait()


def progress(text):
    sys.stderr.write(f"[bench {datetime.datetime.now():%H:%M:%S}] {text}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--varmo", required=True)
    parser.add_argument("--bench-bin")
    parser.add_argument("--small", required=True, help="directory configured for the small company")
    parser.add_argument("--large", help="directory configured for the large company")
    parser.add_argument("--peers", required=True, help="bench/peers")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--large-runs", type=int, default=3)
    parser.add_argument("--large-warmup", type=int, default=1)
    parser.add_argument("--micro-repetitions", type=int, default=3)
    parser.add_argument("--records", default="?")
    parser.add_argument("--large-records", default="?")
    parser.add_argument("--paging", action="append", default=[], metavar="RECORDS:DIR",
                        help="a directory configured for a company of RECORDS generated invoices (repeatable)")
    parser.add_argument("--link-runs", type=int, default=5)
    parser.add_argument("--link-warmup", type=int, default=1)
    parser.add_argument("--link-mbit", type=float, default=50)
    parser.add_argument("--link-rtt-ms", type=float, default=40)
    parser.add_argument("--paging-runs", type=int, default=5)
    parser.add_argument("--paging-warmup", type=int, default=1)
    parser.add_argument("--groups", default=",".join(GROUPS),
                        help=f"the groups to measure, comma-separated (of {', '.join(GROUPS)})")
    parser.add_argument("--json-out", help="also write the measurements here")
    args = parser.parse_args()
    groups = set(args.groups.split(","))
    if groups - set(GROUPS):
        parser.error(f"unknown group {', '.join(sorted(groups - set(GROUPS)))} (of {', '.join(GROUPS)})")

    small = Place(args.small)
    large = Place(args.large) if args.large else None
    varmo = os.path.abspath(args.varmo)
    notes = []
    table = Table()
    started = datetime.datetime.now()
    load_start = os.getloadavg()[0]

    # Floor: get, select of 1000, report pl. The select and its curl are the baselines of the
    # peers and the large selects as well.
    floor = "floor" in groups
    if groups & {"floor", "peers", "large"}:
        progress("floor: get, select, report pl" if floor else "floor: the select that other groups compare with")
        if floor:
            get_varmo, get_curl, get_bytes = floor_pair(small, "get", [varmo, "get", "invoice", "130"], notes)
        sel_varmo, sel_curl, sel_bytes = floor_pair(small, "select", [varmo, "select", "invoice", "--max", "1000"],
                                                    notes)
    if floor:
        pl_varmo, pl_curl, pl_bytes = floor_pair(small, "report pl", [varmo, "report", "pl"], notes)
        for pair in ((get_varmo, get_curl), (sel_varmo, sel_curl), (pl_varmo, pl_curl)):
            measure(list(pair), args.runs, args.warmup)
        get_counts = f"; varmo {instructions(get_varmo)}, curl {instructions(get_curl)}" if shutil.which(
            "valgrind") else ""
        table.add("floor", "get invoice 130", get_varmo, get_curl, "≤ 0.35",
                  f"answer {get_bytes} B; " + spread(get_varmo, get_curl) + get_counts)
        table.add("floor", "select invoice --max 1000 (tsv, essential)", sel_varmo, sel_curl, "≤ 0.9",
                  f"answer {sel_bytes / MB:.2f} MB, {getattr(sel_varmo, 'output_bytes', 0)} B shown; "
                  + spread(sel_varmo, sel_curl))
        count = instructions_per_line(sel_varmo)
        if count:
            verdict = "met" if count[0] <= SELECT_INSTRUCTIONS_GOAL else "missed"
            table.add_raw(["floor", "instructions, select invoice --max 1000 (tsv, essential)", "", "",
                           f"{count[0] / 1e6:.1f} M", f"≤ {SELECT_INSTRUCTIONS_GOAL / 1e6:.1f} M ({verdict})", "",
                           f"callgrind, start-up included; half of the {SELECT_INSTRUCTIONS_BEFORE / 1e6:.1f} M "
                           "measured before the direct reader checked members it does not show"])
        table.add("floor", "report pl", pl_varmo, pl_curl, "", f"answer {pl_bytes} B")
        for c in (get_curl, sel_curl, pl_curl):
            table.add("floor", "curl, the same request", c)

    # Start-up.
    if "start-up" in groups:
        progress("start-up")
        bare = Case("true", ["true"])
        version = Case("varmo --version", [varmo, "--version"], small)
        no_command = Case("varmo (no command)", [varmo], small, expect=103)
        curl_version = Case("curl --version", ["curl", "--version"])
        measure([bare, version, no_command, curl_version], args.runs, args.warmup)
        table.add("start-up", "true", bare)
        version_counts = f"; {instructions(version)}, true {instructions(bare)}" if shutil.which("valgrind") else ""
        table.add("start-up", "varmo --version", version, bare, "≤ 1.5",
                  "prints before any parser is built; " + spread(version, bare) + version_counts)
        table.add("start-up", "varmo, no command (exit 103)", no_command, bare, "",
                  "reads both configuration files and the installation file")
        table.add("start-up", "curl --version (for reference)", curl_version, bare)

    # Peers: the same select by an SDK of others and by requests.
    if "peers" in groups:
        progress("peers")
        peer_env = dict(os.environ, QBO_BASE=small.base, QBO_REALM=small.realm, QBO_TOKEN=small.token())
        node_script = os.path.join(args.peers, "select_node_quickbooks.js")
        node = Case("node-quickbooks", ["node", node_script], small, env=peer_env)
        python = Case("python requests", ["/usr/bin/python3", os.path.join(args.peers, "select_requests.py")], small,
                      env=peer_env)
        node_modules = os.path.join(args.peers, "node_modules", "node-quickbooks")
        if not os.path.isdir(node_modules):
            node.failure = "node-quickbooks is not installed (npm install failed)"
        for peer in (node, python):
            if peer.failure is None:
                produced = output_bytes(peer)
                if peer.failure is None and produced == 0:
                    peer.failure = "printed nothing"
        # varmo runs again beside the peers, so that the peer ratios come from the same rounds.
        sel_again = Case(sel_varmo.name, sel_varmo.argv, small)
        curl_again = Case(sel_curl.name, sel_curl.argv, small)
        measure([node, python, sel_again, curl_again], args.runs, args.warmup)
        table.add("peers", "select 1000 invoices: node-quickbooks 2.0.50 (base URL constant replaced)", node, sel_again,
                  "", f"vs curl {ratio(node.median, curl_again.median)}")
        table.add("peers", "select 1000 invoices: python3 + requests", python, sel_again, "",
                  f"vs curl {ratio(python.median, curl_again.median)}")
        table.add("peers", "select 1000 invoices: varmo, in the same rounds", sel_again, curl_again)

    # Large data: select --fields all in every format, and a report of about 50 MB.
    if "large" in groups:
        progress("large data: select --fields all")
        for fmt in ("csv", "tsv", "json"):
            case = Case(f"varmo --fields all --format {fmt} select invoice --max 1000",
                        [varmo, "--fields", "all", "--format", fmt, "select", "invoice", "--max", "1000"], small)
            shown = output_bytes(case)
            measure([case], args.runs, args.warmup)
            mbs = f"{sel_bytes / MB / case.median:.1f} MB/s of JSON" if case.median else ""
            table.add("large data", f"select 1000 --fields all, {fmt}", case, sel_curl, "",
                      f"{mbs}, {shown / MB:.2f} MB shown")

        if large:
            # The general ledger, as users would ask for it; the sandbox builds it on the first
            # request (about 10 s) and answers later ones from the answer it keeps.
            progress("large data: general ledger of about 50 MB")
            big_varmo, big_curl, big_bytes = floor_pair(large, "report gl", [varmo, "--format", "csv", "report", "gl"],
                                                        notes)
            big_json = Case("varmo --format json report gl", [varmo, "--format", "json", "report", "gl"], large)
            big_json.output = output_bytes(big_json)
            measure([big_curl, big_varmo, big_json], args.large_runs, args.large_warmup, rss_in_runs=True)
            for label, case in (("csv", big_varmo), ("json", big_json)):
                own = None
                if case.median and big_curl.median and case.median > big_curl.median:
                    own = case.median - big_curl.median
                mbs = f"{big_bytes / MB / case.median:.1f} MB/s of JSON end to end" if case.median else ""
                if own:
                    mbs += f", {big_bytes / MB / own:.1f} MB/s over curl's time"
                if case.rss_kb and big_bytes:
                    mbs += f"; peak RSS {case.rss_kb * 1024 / big_bytes:.2f} x the answer"
                # On loopback a figure, not a goal: the goals are the link's (the link group).
                table.add("large data", f"report gl ({big_bytes / MB:.1f} MB answer), {label}, loopback", case, big_curl,
                          "", mbs)
            table.add("large data", "curl, the same report request", big_curl, None, "",
                      f"{big_bytes / MB / big_curl.median:.1f} MB/s" if big_curl.median else "")

    # The report through a link of limited bandwidth and latency.
    if "link" in groups and large:
        link_rows(large, varmo, notes, table, args)

    # Many pages: select --all of companies of several sizes.
    if "paging" in groups and args.paging:
        paging_rows([(n, Place(d)) for n, d in companies_of(args.paging)], varmo, notes, table, args)

    # Micro-benchmarks.
    if "micro" in groups and args.bench_bin:
        progress("micro-benchmarks (varmo_bench)")
        rows, error = micro(args.bench_bin, "", args.micro_repetitions)
        if rows is None:
            table.add_raw(["micro", "varmo_bench", "n/a", "", "", "", "", "failed: " + error])
        else:
            for b in rows:
                name = b["run_name"]
                unit = b.get("time_unit", "ns")
                scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[unit]
                seconds = b["real_time"] * scale
                extra = []
                if "bytes_per_second" in b:
                    extra.append(f"{b['bytes_per_second'] / MB:.1f} MB/s")
                if "items_per_second" in b:
                    extra.append(f"{b['items_per_second'] / 1e6:.2f} M items/s")
                for counter in ("peak_MB", "document_MB", "output_MB", "speedup"):
                    if counter in b:
                        extra.append(f"{counter} {b[counter]:.2f}")
                value = f"{seconds * 1e6:.1f} µs" if seconds < 1e-3 else ms(seconds)
                table.add_raw(["micro", name, value, "", "", "", "", ", ".join(extra)])

    out = sys.stdout
    out.write(f"\nvarmo benchmarks, {started:%Y-%m-%d %H:%M}, {machine()}\n")
    runs = f"medians of {args.runs} interleaved runs after {args.warmup} warm-up rounds"
    companies = f"small company: varmo-sandbox --records {args.records}"
    if args.large:
        runs += f", {args.large_runs} after {args.large_warmup} for the large report"
        companies += f"; large company: varmo-sandbox --records {args.large_records}"
    if args.paging:
        runs += f", {args.paging_runs} after {args.paging_warmup} for the listings of many pages"
        companies += "; companies of many pages: --records " + ", ".join(str(n) for n, _ in companies_of(args.paging))
    out.write(f"load average {load_start:.1f} at the start, {os.getloadavg()[0]:.1f} at the end; {runs}\n")
    out.write(f"{companies}\n\n")
    table.print(out)
    out.write("\n")
    for note in notes:
        out.write(f"- {note}\n")
    if args.json_out:
        with open(args.json_out, "w") as f:
            json.dump({"started": started.isoformat(), "machine": machine(), "rows": table.rows, "notes": notes}, f,
                      indent=1)


if __name__ == "__main__":
    main()
