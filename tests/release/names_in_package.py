#!/usr/bin/python3
"""Checks that a package's texts name only what the package holds.

Usage: names_in_package.py SOURCE_TREE PACKAGE_DIR TEXT... Each TEXT (the guide, the READMEs,
the registry files, a tool's --help, as Markdown, HTML or plain text) is read for
- links: in HTML every href, in Markdown every [text](target): the target must be a file of
  PACKAGE_DIR, and an anchor (#id) an id of the target page (HTML) or of this page;
- file names (kvport.dll, deployment.md, SHA256SUMS, ...; documents to print, *.prn, are
  examples): each must be a file of PACKAGE_DIR or one of the few names below that are no file
  of the package;
- the source tree's paths, of files and of folders (docs/deployment.md, tools/kvprint/,
  tests/demo/, build/win32, ...): none at all, since the package holds no sources; a file name
  that is not the package's is let pass only in a paragraph or a section plainly about building
  from the sources (it says "source", or its heading is about how it is built or tested).
Prints one line per problem and exits 1 if there is any.
"""
import html
import os
import re
import subprocess
import sys

# Names the texts use that are no file of any package, and why.
NOT_PACKAGE_FILES = {
    "kvport-VERSION-win32.zip": "a package, beside this one",
    "kvport-VERSION-win64.zip": "a package, beside this one",
    "kvport-VERSION-win32.msi": "a package, beside this one",
    "kvport-VERSION-win64.msi": "a package, beside this one",
    "NAME.dll": "the guide's name for the host port monitor's DLL, which its Driver value names",
    "spoolsv.exe": "Windows' own",
    "start.exe": "the wrapper 64-bit Wine starts kvprint.exe under",
    "printui.dll": "Windows' own",
    "kvport-install.log": "the log msiexec writes where the guide asks for one",
    "kvport-upgrade.log": "the log msiexec writes where the guide asks for one",
    "kvport-repair.log": "the log msiexec writes where the guide asks for one",
    "kvport-uninstall.log": "the log msiexec writes where the guide asks for one",
    "back.txt": "kvprint's example of a file it cannot create",
    "kvcheck-report.txt": "the report kvcheck --report writes where the guide asks for one",
}
FILE_NAME = re.compile(r"(?<![\w.%$-])((?:[\w%$-]+[\\/])*[\w%$-]+(?:\.[\w-]+)*\.(?:md|html|reg|exe|dll|"
                       r"map|zip|msi|txt|log|sh|py|cpp|h|cmake|json))\b|\bSHA256SUMS\b")
# The old DLL kept aside on an upgrade by hand, under the old version's name.
KEPT_DLL = re.compile(r"kvport-\d+\.\d+\.\d+\.dll$")
SOURCE_HEADINGS = re.compile(r"built|build|tests?\b|sources", re.I)


def tracked(tree):
    out = subprocess.run(["git", "-C", tree, "ls-files"], capture_output=True, text=True)
    files = set(out.stdout.split()) if out.returncode == 0 else set()
    if not files:
        for folder, _, names in os.walk(tree):
            if "/build" in folder or "/dist" in folder or "/.git" in folder:
                continue
            files.update(os.path.relpath(os.path.join(folder, n), tree) for n in names)
    tops = {f.split("/")[0] for f in files if "/" in f}
    return files, tops


def ids_of(path):
    with open(path, encoding="utf-8") as f:
        return set(re.findall(r'\bid="([^"]+)"', f.read()))


def plain_text(path, text):
    """The text as a reader sees it: HTML without its tags, with paragraphs kept apart."""
    if path.endswith(".html"):
        text = re.sub(r"(?s)<head>.*?</head>", "", text)
        text = re.sub(r"<h([1-6])\b[^>]*>", lambda m: "\n\n" + "#" * int(m.group(1)) + " ", text)
        text = re.sub(r"</?(p|h[1-6]|li|tr|pre|table|ul|ol)\b[^>]*>", "\n\n", text)
        text = html.unescape(re.sub(r"<[^>]+>", "", text))
    return text


def blocks(text):
    """(heading, paragraph) for each paragraph, under the nearest heading above it."""
    heading = ""
    for para in re.split(r"\n\s*\n", text):
        lines = para.strip().splitlines()
        if lines and re.match(r"#+ ", lines[0]):
            heading = lines[0]
        yield heading, para


def main():
    tree, package = sys.argv[1], sys.argv[2]
    files, tops = tracked(tree)
    tops |= {"build", "dist"}
    source_path = re.compile(r"(?<![\w.%$\\/-])(?:" + "|".join(sorted(map(re.escape, tops))) +
                             r")/[\w./-]*")
    held = set(os.listdir(package))
    with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(kvport VERSION ([0-9.]+)", f.read()).group(1)
    problems = []
    for path in sys.argv[3:]:
        label = os.path.basename(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if path.endswith(".html"):
            page_ids = ids_of(path)
            for target in re.findall(r'href="([^"]*)"', text):
                file, _, anchor = html.unescape(target).partition("#")
                if re.match(r"[a-z][a-z0-9+.-]*:", file, re.I) or file.startswith("/"):
                    problems.append("%s: the link %s leads out of the package" % (label, target))
                elif file and file not in held:
                    problems.append("%s: the link %s: no %s in the package" % (label, target, file))
                elif anchor and anchor not in (ids_of(os.path.join(package, file)) if file
                                               else page_ids):
                    problems.append("%s: the link %s leads nowhere" % (label, target))
        elif path.endswith(".md"):
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                file = target.partition("#")[0]
                if re.match(r"[a-z][a-z0-9+.-]*:", file, re.I) or file.startswith("/"):
                    problems.append("%s: the link %s leads out of the package" % (label, target))
                elif file and file not in held:
                    problems.append("%s: the link %s: no %s in the package" % (label, target, file))
        for heading, para in blocks(plain_text(path, text)):
            about_sources = "source" in para.lower() or SOURCE_HEADINGS.search(heading)
            for m in source_path.finditer(para):
                problems.append("%s: names the source tree's %s, which the package does not "
                                "hold: %s" % (label, m.group(0), " ".join(para.split())[:160]))
            for m in FILE_NAME.finditer(para):
                name = m.group(0)
                generic = name.replace(version, "VERSION")
                base = re.split(r"[\\/]", generic)[-1]
                if source_path.match(name):
                    continue  # said above
                if (base not in held and base not in NOT_PACKAGE_FILES and not KEPT_DLL.match(base)
                        and not about_sources):
                    problems.append("%s: names %s, which the package does not hold" % (label, name))
    for p in problems:
        print(p)
    return 1 if problems else 0


sys.exit(main())
