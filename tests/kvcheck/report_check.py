#!/usr/bin/env python3
"""Checks a kvcheck --report file against what the run showed: its JSON part parses and holds the
DLL's own size and SHA-256, kvcheck's version and bitness, every case with the result and figures
of its line on standard output, and --ports' lines with the printers' names and addresses hidden
when asked. Prints one line per problem; exit 1 when there is any."""
import argparse
import datetime
import hashlib
import json
import os
import re
import sys

BEGIN = "-----BEGIN KVCHECK REPORT JSON-----"
END = "-----END KVCHECK REPORT JSON-----"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--report", required=True)
    p.add_argument("--stdout", required=True, help="kvcheck's standard output of the same run")
    p.add_argument("--dll", required=True, help="the DLL checked, as a Linux path")
    p.add_argument("--version", required=True)
    p.add_argument("--bits", type=int, required=True)
    p.add_argument("--exit", type=int, required=True)
    p.add_argument("--cases", required=True, help="the cases asked for, comma-separated")
    p.add_argument("--port", action="append", default=[], help="a port key --ports must show")
    p.add_argument("--secret", action="append", default=[],
                   help="text that must not be in the report (a hidden address)")
    p.add_argument("--shown", action="append", default=[],
                   help="text that must be in the report (an address not hidden)")
    p.add_argument("--hidden", choices=["yes", "no"], required=True)
    a = p.parse_args()
    problems = []

    def expect(ok, what):
        if not ok:
            problems.append(what)

    raw = open(a.report, "rb").read()
    text = raw.decode("utf-8")
    expect("\r\n" in text and "\n" not in text.replace("\r\n", ""), "lines not all CRLF")
    lines = text.split("\r\n")
    expect(BEGIN in lines and END in lines, "no JSON part between its marker lines")
    if BEGIN not in lines or END not in lines:
        print("\n".join(problems))
        return 1
    report = json.loads("\n".join(lines[lines.index(BEGIN) + 1:lines.index(END)]))

    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    expect(report["format"] == "kvcheck report" and report["formatVersion"] == 1, "format")
    expect(report["made"].startswith(today) and report["made"].endswith("Z"),
           f"made {report['made']}, expected today (UTC, {today})")
    expect(report["kvcheck"] == {"version": a.version, "bits": a.bits},
           f"kvcheck {report['kvcheck']}, expected {a.version}, {a.bits} bits")
    w = report["windows"]
    expect(isinstance(w["build"], int) and w["build"] > 0 and w["bits"] in (32, 64),
           f"windows {w}")
    expect(w["wine"] is not None and "under Wine " + w["wine"] in w["text"],
           f"the Wine version in {w}")
    d = report["dll"]
    data = open(a.dll, "rb").read()
    expect(d["size"] == len(data), f"dll size {d['size']}, the file has {len(data)}")
    expect(d["sha256"] == hashlib.sha256(data).hexdigest(), f"dll SHA-256 {d['sha256']}")
    expect(d["path"].lower().endswith("\\" + os.path.basename(a.dll).lower()),
           f"dll path {d['path']}")
    expect(re.fullmatch(r"\d+\.\d+\.\d+", d["version"] or "") is not None and
           d["versionNumbers"].startswith(d["version"]), f"dll version {d}")
    expect(d["architecture"] == ("x86-64 (PE32+)" if a.bits == 64 else "x86 (PE32)"),
           f"dll architecture {d['architecture']}")

    out = open(a.stdout, encoding="utf-8", errors="replace").read().splitlines()
    run = report["run"]
    expect(run["exitStatus"] == a.exit, f"exit status {run['exitStatus']}, kvcheck's was {a.exit}")
    expect(run["addressesHidden"] == (a.hidden == "yes"), "addressesHidden")
    names = [c["name"] for c in report["cases"]]
    expect(sorted(names) == sorted(a.cases.split(",")), f"cases {names}")
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    for c in report["cases"]:
        said = f"{c['result']} {c['name']}: {c['measured']} (expected: {c['expected']})"
        expect(said in out, f"case {c['name']}: the report's '{said}' is no line kvcheck said")
        expect(0 <= c["ms"] <= run["ms"], f"case {c['name']} took {c['ms']} ms of {run['ms']}")
        expect(f"{c['result']} {c['name']} (" in text, f"case {c['name']} not in the text part")
        counts[c["result"]] += 1
    expect((run["passed"], run["failed"], run["skipped"]) ==
           (counts["PASS"], counts["FAIL"], counts["SKIP"]), f"run counts {run}")
    closing = f"{run['passed']} passed, {run['failed']} failed, {run['skipped']} skipped ("
    expect(any(line.startswith(closing) for line in out), f"no closing line '{closing}...'")

    ports = report["ports"]
    expect(ports is not None and ports["lines"], "no --ports lines")
    if ports:
        expect(ports["lines"][0].startswith("kvcheck --ports: "), "the ports' first line")
        for port in a.port:
            expect(any(re.match(rf"(PASS|FAIL) {re.escape(port)}: ", l) for l in ports["lines"]),
                   f"no --ports line for {port}")
            expect(f" {port}: " in text, f"port {port} not in the text part")
        placeholders = any("<printer-1>" in l for l in ports["lines"])
        expect(placeholders == (a.hidden == "yes"),
               "placeholders " + ("missing" if a.hidden == "yes" else "without --hide-addresses"))
    for secret in a.secret:
        expect(secret not in text, f"'{secret}' is in the report")
    for shown in a.shown:
        expect(shown in text, f"'{shown}' is not in the report")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
