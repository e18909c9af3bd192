#!/usr/bin/env bash
# The man page against the program's own --help: roff reads it without a warning, and every word
# of the help (its synopsis, commands, options, exit codes, files, in their order) is on the page as
# a reader sees it; no option is on the page that the help leaves out.
#
#   bash tests/package/man_pages_test.sh MAN_PAGE PROGRAM
set -euo pipefail
page=$1
program=$2

failures=0
fail() {
  echo "man page $page: $*"
  failures=$((failures + 1))
}

warnings=$(groff -man -Tascii -ww -z "$page" 2>&1 || true)
[ -z "$warnings" ] || fail "roff warns: $warnings"

# The page as a reader sees it (wide, so that no word is broken), and the help, each as one word a
# line; headings compare without case or a closing colon.
words() { tr -s ' \t' '\n\n' | sed -e 's/:$//' -e '/^$/d' | tr '[:upper:]' '[:lower:]'; }
rendered=$(groff -man -Tascii -P-cbou -rLL=400n "$page" | words)
help=$("$program" --help | sed '1s/^usage: //' | words)

# Every help word in order: a word not found from where the last one was stops the search there.
missing=$(awk 'NR == FNR { page[++n] = $0; next }
               { at = next_at; while (at <= n && page[at] != $0) at++
                 if (at > n) { print "\"" $0 "\" (help word " FNR ", after \"" last "\")"; exit }
                 next_at = at + 1; last = $0 }
               BEGIN { next_at = 1 }' <(echo "$rendered") <(echo "$help"))
[ -z "$missing" ] || fail "lacks the help's words from $missing on"

options() { grep -oE '(^|[^[:alnum:]-])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u; }
extra=$(comm -23 <(echo "$rendered" | options) <(echo "$help" | options))
[ -z "$extra" ] || fail "names options the help does not: $extra"
count=$(echo "$help" | options | wc -l)
[ "$count" -ge 4 ] || fail "the help names only $count options"

if [ $failures -gt 0 ]; then exit 1; fi
echo "man page $page: every word of $(basename "$program") --help in order, $count options, no roff warning"
