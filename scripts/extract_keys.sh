#!/usr/bin/env bash
# Writes the template of every catalog key used by the program to $1.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
git ls-files -co --exclude-standard -- 'core/*.cpp' 'core/*.h' 'app/*.cpp' 'app/*.h' 'ui/*.cpp' 'ui/*.h' \
    'workflow/*.cpp' 'workflow/*.h' 'port/*.cpp' 'protocol/*.cpp' |
  sort | xgettext --files-from=- --language=C++ --keyword= --keyword=tr --keyword=tr_format --keyword=N_ --from-code=UTF-8 \
    --sort-output --no-wrap --package-name=vantorix_v3 --msgid-bugs-address= \
    --omit-header -o "$out.tmp"
# vantorix_cli's messages: the format of every error() and bad() call is a
# key too (they translate it); the help texts stay English like the manual.
git ls-files -co --exclude-standard -- 'cli/*.cpp' |
  sort | xgettext --files-from=- --language=C++ --keyword= --keyword=tr --keyword=tr_format --keyword=N_ \
    --keyword=error --keyword=bad --from-code=UTF-8 --sort-output --no-wrap --omit-header -o "$out.cli"
if [ -f "$out.cli" ]; then
  if [ -f "$out.tmp" ]; then
    msgcat --use-first --sort-output --no-wrap "$out.tmp" "$out.cli" -o "$out.tmp"
  else
    mv "$out.cli" "$out.tmp"
  fi
  rm -f "$out.cli"
fi
{
  printf 'msgid ""\nmsgstr ""\n"Project-Id-Version: vantorix_v3\\n"\n"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n\n'
  [ -f "$out.tmp" ] && cat "$out.tmp"
} >"$out"
rm -f "$out.tmp"
