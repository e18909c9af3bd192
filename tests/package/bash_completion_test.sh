#!/usr/bin/env bash
# The bash completion, driven the way bash drives it, and checked against the program's own help so
# that neither can change without the other.
# Usage: bash_completion_test.sh COMPLETION_FILE BSPLIFT_BINARY

completion=$1 binary=$2
if [[ ! -f $completion || ! -x $binary ]]; then
    echo "usage: $0 COMPLETION_FILE BSPLIFT_BINARY" >&2
    exit 2
fi
# shellcheck source=/dev/null
source "$completion" || exit 1
help=$("$binary" --help) || { echo "FAIL: $binary --help exited $?"; exit 1; }

failures=0 cases=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The reply to a line whose last word is the one being completed, one entry a line, sorted.
complete_words() {
    COMP_WORDS=(bsplift "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _bsplift
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# -C and --report complete in here: a folder, one with a space, and a plain file.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/sub" "$tmp/with space"
touch "$tmp/plain.txt"
cd "$tmp" || exit 1

# The words after "bsplift" (in shell quoting, the last one being completed) | the reply expected.
while IFS='|' read -r words expected; do
    words=${words%"${words##*[! ]}"}  # the table's alignment
    [[ $words == \#* || -z $words ]] && continue
    line=() expect=()
    eval "line=($words) expect=($expected)"
    cases=$((cases + 1))
    got=$(complete_words "${line[@]}")
    want=$( ((${#expect[@]})) && printf '%s\n' "${expect[@]}" | LC_ALL=C sort)
    [[ $got == "$want" ]] || fail "bsplift $words<TAB>: got [${got//$'\n'/, }], want [${want//$'\n'/, }]"
done <<'TABLE'
''                                   | list upgrade check --help --version
u                                    | upgrade
--                                   | --help --version
list ''                              | --seconds --json --filter --diagnostic --help
upgrade ''                           | --all --filter --parallel --yes --wait -C --directory --report --events --canary --canary-soak --max-failed --attempts --retry-after --verify --expect --retry --help
check -                              | --wait -C --directory --json --help
upgrade --re                         | --report --retry --retry-after
# what the line already has is not offered again, in either spelling and either '=' form
list --json --seconds 3 --           | --filter --diagnostic --help
upgrade --all -y --wait=5 -C d ''    | --filter --parallel --report --events --canary --canary-soak --max-failed --attempts --retry-after --verify --expect --retry --help
check --wait = 5 --json --help -     | -C --directory
check --directory=. --              | --wait --json --help
# the filter entries, in any case, escaped unless a quote is open
upgrade --all --filter ''            | ALL R5 'VARDO\ ZRT' PD10 PD2 'SONMARK\ ZRT'
list --filter va                     | 'VARDO\ ZRT'
list --filter VARDO\\\ Z             | 'VARDO\ ZRT'
list --filter "'Va"                  | 'VARDO ZRT'
list --filter '"s'                   | 'SONMARK ZRT'
upgrade --all --filter pD            | PD10 PD2
list --filter = r                    | R5
list --filter=so                     | '--filter=SONMARK\ ZRT'
list --filter x                      |
# numbers and MACs: nothing to offer
list --seconds ''                    |
upgrade --wait ''                    |
upgrade --parallel 2                 |
check 00:11:22:33:44:55 --wait=      |
upgrade 0                            |
# folders only for -C; any name for --report
upgrade -C ''                        | sub 'with space'
check -C w                           | 'with space'
upgrade --directory=su               | --directory=sub
upgrade --report=pl                  | --report=plain.txt
upgrade --report ''                  | plain.txt sub 'with space'
upgrade --all --report p             | plain.txt
TABLE

# Every option offered somewhere, and every long option of the help.
offered=$( { complete_words ''; complete_words list ''; complete_words upgrade ''; complete_words check ''; } |
    grep -- '^-' | LC_ALL=C sort -u)
documented=$(grep -oE -- '--[[:alnum:]][[:alnum:]-]*' <<<"$help" | grep -vx -- --relay | LC_ALL=C sort -u)
for option in $documented; do
    grep -qx -- "$option" <<<"$offered" || fail "$option is in --help but never offered"
done
for option in $offered; do
    grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|\$)" <<<"$help" || fail "$option is offered but not in --help"
done

# The filter entries: the help's list from "ALL, R5" on, its wrapped lines joined, for as long as
# the comma-separated pieces are upper-case words (a remark after the list ends it).
text=$(awk '/ALL, R5/ { on = 1; $0 = substr($0, index($0, "ALL, R5")) } on && !NF { exit } on' <<<"$help" | tr -s ' \n' '  ')
found=()
IFS=, read -ra pieces <<<"$text"
for piece in "${pieces[@]}"; do
    read -ra tokens <<<"$piece"
    entry=""
    for word in "${tokens[@]}"; do
        [[ $word =~ ^[[:upper:][:digit:]]+$ ]] || break
        entry+=${entry:+ }$word
    done
    [[ -n $entry ]] && found+=("$entry")
    [[ -n $entry && $entry == "${tokens[*]}" ]] || break
done
entries=$( ((${#found[@]})) && printf '%s\n' "${found[@]}" | LC_ALL=C sort)
# After an opening quote the reply holds the entries as they are.
if [[ -z $entries ]]; then
    fail "no line of --help lists the filter entries (\"ALL, R5, ...\")"
elif [[ $(complete_words list --filter "'") != "$entries" ]]; then
    fail "the filter entries offered [$(complete_words list --filter "'" | paste -sd,)] differ from --help's [$(paste -sd, <<<"$entries")]"
fi

if ((failures)); then
    echo "$failures of the bash completion's checks failed"
    exit 1
fi
echo "bash completion: $cases cases, the options and the filter entries of --help all agree"
