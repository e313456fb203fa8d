#!/usr/bin/env python3
"""The manual pages against the programs' own help, so that no option, command
or exit code can be added to a program without its page:

- vantorix_cli: every command of `vantorix_cli --help` has a subsection under
  COMMANDS; every option of `vantorix_cli COMMAND --help` appears in that
  subsection or under COMMON OPTIONS; every exit code of the help is an item
  under EXIT STATUS; the options of the help's usage lines are in the page.
- zove_sim: every option of `zove_sim --help` appears under OPTIONS.
- vantorix_v3: the program has no options of its own; what it prints for an
  option it does not know is FLTK's list (Fl::help, printed by the helper
  fltk_options), and every option of that list appears under OPTIONS.

Both command-line programs print the version of the build for --version, and
each page renders without a warning from man.

Usage: manpages.py SRC_DIR BUILD_DIR VERSION FLTK_OPTIONS_PROGRAM
"""
import os
import re
import shutil
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=False).stdout


def page_sections(path):
    """The page's text by section: {'NAME': text, ..., 'COMMANDS/scan': text}.
    A subsection is keyed by its section and the first word of its title."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    # Plain text: the hyphen escape becomes a hyphen, font changes go.
    text = source.replace("\\-", "-")
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", text)
    sections = {}
    section = key = ""
    for line in text.splitlines():
        m = re.match(r'\.(SH|SS)\s+"?([^"]*)"?', line)
        if m:
            title = m.group(2).strip()
            if m.group(1) == "SH":
                section = key = title
            else:
                key = section + "/" + title.split()[0]
            sections.setdefault(key, "")
            continue
        sections[key] = sections.get(key, "") + line + "\n"
        if key != section:  # a subsection belongs to its section too
            sections[section] = sections.get(section, "") + line + "\n"
    return sections


def mentions(text, option):
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


def help_options(help_text):
    """The options of a help text's option lines: '  -p, --port NAME  ...' or
    '  --pty  ...' give ['-p', '--port'] and ['--pty']."""
    options = []
    for line in help_text.splitlines():
        m = re.match(r"\s+(-\w)?(?:, )?\s*(--[\w-]+)", line)
        if m:
            options += [o for o in m.groups() if o]
    return options


def check_cli(src, build, version):
    program = os.path.join(build, "vantorix_cli")
    page = page_sections(os.path.join(src, "cli", "vantorix_cli.1"))
    main_help = run(program, "--help")
    commands = re.findall(r"^  ([a-z][\w-]*)\s", main_help.split("Commands:")[1].split("\n\n")[0], re.M)
    if len(commands) < 2:
        fail("vantorix_cli --help lists no commands")
    for command in commands:
        section = page.get("COMMANDS/" + command)
        if section is None:
            fail(f"vantorix_cli.1: no subsection for the command {command}")
            continue
        options = help_options(run(program, command, "--help").split("Options:")[1].split("Exit codes:")[0])
        if not options:
            fail(f"vantorix_cli {command} --help lists no options")
        for option in options:
            if not mentions(section, option) and not mentions(page.get("COMMON OPTIONS", ""), option):
                fail(f"vantorix_cli.1: {command} takes {option}, the page does not say so")
    codes = re.findall(r"^  (\d+)  ", main_help.split("Exit codes:")[1], re.M)
    if len(codes) < 2:
        fail("vantorix_cli --help lists no exit codes")
    for code in codes:
        if not re.search(r"^\.B " + code + "$", page.get("EXIT STATUS", ""), re.M):
            fail(f"vantorix_cli.1: the exit code {code} is not under EXIT STATUS")
    for option in re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", main_help.split("\n\n")[0]):
        if not mentions(page.get("SYNOPSIS", ""), option):
            fail(f"vantorix_cli.1: the usage's {option} is not in the SYNOPSIS")
    if run(program, "--version") != f"vantorix_cli {version}\n":
        fail(f"vantorix_cli --version does not print 'vantorix_cli {version}'")


def check_simulator(src, build, version):
    program = os.path.join(build, "zove_sim")
    section = page_sections(os.path.join(src, "simulator", "zove_sim.1")).get("OPTIONS", "")
    options = help_options(run(program, "--help"))
    if len(options) < 10:
        fail("zove_sim --help lists no options")
    for option in options:
        if not mentions(section, option):
            fail(f"zove_sim.1: the option {option} is not under OPTIONS")
    if run(program, "--version") != f"zove_sim {version}\n":
        fail(f"zove_sim --version does not print 'zove_sim {version}'")


def check_window_program(src, fltk_options):
    section = page_sections(os.path.join(src, "app", "vantorix_v3.1")).get("OPTIONS", "")
    # " -na[me] classname": the option as FLTK spells it, brackets and all.
    options = re.findall(r"^ (-[\w\[\]+]+)", run(fltk_options), re.M)
    if len(options) < 10:
        fail("FLTK lists no options")
    for option in options:
        if not re.search(r"^\.BI? " + re.escape(option) + r"( |$)", section, re.M):
            fail(f"vantorix_v3.1: FLTK's option {option} is not an item under OPTIONS")


def check_rendering(src):
    if shutil.which("man") is None:
        return
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    for page in ("app/vantorix_v3.1", "cli/vantorix_cli.1", "simulator/zove_sim.1"):
        r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", os.path.join(src, page)],
                           capture_output=True, text=True, env=env, check=False)
        if r.returncode != 0 or r.stderr.strip():
            fail(f"{page}: man says: {r.stderr.strip()}")


def main():
    src, build, version, fltk_options = sys.argv[1:5]
    check_cli(src, build, version)
    check_simulator(src, build, version)
    check_window_program(src, fltk_options)
    check_rendering(src)
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print("PASS: the manual pages of vantorix_v3, vantorix_cli and zove_sim cover their help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
