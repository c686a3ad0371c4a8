#!/usr/bin/env bash
# The bash completion of lumo-update-cli, sourced in a clean bash as
# bash-completion would load it: what it offers for a table of command lines
# being typed, and, given the program, that every command and option it
# offers is one the program's --help names, and every command the help
# names is offered. A file that does not source, registers no completion
# for the program or offers the wrong words fails.
#
# Usage: bash_completion_test.sh COMPLETION-FILE [LUMO-UPDATE-CLI]
set -uo pipefail
completion=${1:?usage: bash_completion_test.sh COMPLETION-FILE [LUMO-UPDATE-CLI]}
cli=${2:-}
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The words offered for LINE, the cursor at its end, sorted, one line; the
# completion runs in a bash of its own (no profile, no rc), as a user's shell
# would have it after bash-completion loaded the file.
offered() { # line
  bash --noprofile --norc -c '
    source "$1" || { echo "SOURCE-FAILED"; exit 0; }
    registration=$(complete -p lumo-update-cli 2>/dev/null) || { echo "NOT-REGISTERED"; exit 0; }
    function=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registration")
    [ -n "$function" ] || { echo "NO-FUNCTION: $registration"; exit 0; }
    COMP_LINE=$2
    COMP_POINT=${#COMP_LINE}
    # Split as readline does with the default COMP_WORDBREAKS: at blanks,
    # and "=" a word of its own.
    read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" lumo-update-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "
  ' - "$completion" "$1"
}

# A file that does not source, or registers nothing, fails at once, once.
# shellcheck disable=SC2016 # expanded by the inner bash
registered=$(timeout 10 bash --noprofile --norc -c 'source "$1" >/dev/null 2>&1 || exit 3
  complete -p lumo-update-cli' - "$completion" 2>&1)
case $? in
  0) echo "ok: $completion sources and registers: $registered" ;;
  3)
    echo "FAILED: $completion does not source: $(bash -n "$completion" 2>&1 | head -n 2 | paste -sd ' ')"
    exit 1
    ;;
  *)
    echo "FAILED: $completion registers no completion for lumo-update-cli: $registered"
    exit 1
    ;;
esac

# line typed | the words offered, sorted ("" for none)
cases=(
  "lumo-update-cli |history list update"
  "lumo-update-cli l|list"
  "lumo-update-cli up|update"
  "lumo-update-cli h|history"
  "lumo-update-cli -|--help --version"
  "lumo-update-cli --v|--version"
  "lumo-update-cli list -|--help --json --record"
  "lumo-update-cli list --json |--help --record"
  "lumo-update-cli update |--all --allow-older --each --help --port --record --serial --yes"
  "lumo-update-cli list --json -|--help --record"
  "lumo-update-cli history --|--help --json"
  "lumo-update-cli update --|--all --allow-older --each --help --port --record --serial --yes"
  "lumo-update-cli update --a|--all --allow-older"
  "lumo-update-cli update --yes --|--all --allow-older --each --help --port --record --serial"
  "lumo-update-cli update --each --|--allow-older --help --record --yes"
  "lumo-update-cli update --serial |"
  "lumo-update-cli update --serial LB24|"
  "lumo-update-cli update --serial=|"
  "lumo-update-cli update --serial=LB24|"
  "lumo-update-cli update --serial LB2412345678 --|--allow-older --help --record --yes"
  "lumo-update-cli update --serial=LB2412345678 --y|--yes"
  "lumo-update-cli update --all --|--allow-older --help --json --record --yes"
  "lumo-update-cli update --port |"
  "lumo-update-cli update --port=1-2|"
  "lumo-update-cli update --port 1-2 --|--allow-older --help --record --yes"
  "lumo-update-cli frobnicate --|"
  "lumo-update-cli list --record --j|"
  "lumo-update-cli update --record ${completion%i}|$completion"
  "lumo-update-cli update --record=/nonexistent-folder/x|"
  "lumo-update-cli list --record session.txt --|--help --json"
)
for row in "${cases[@]}"; do
  line=${row%%|*}
  want=${row#*|}
  got=$(timeout 10 bash -c "$(declare -f offered); completion='$completion'; offered \"\$1\"" - "$line")
  if [ "$got" = "$want" ]; then
    echo "ok: '$line' -> ${want:-nothing}"
  else
    fail "'$line' offers '${got}', needs '${want}'"
  fi
done

# The words the program itself knows, from its help in English.
if [ -n "$cli" ]; then
  help=$(LANGUAGE='' LC_ALL=C LANG=C timeout 20 "$cli" --help 2>&1) ||
    fail "$cli --help failed: $help"
  # Commands: the first word of each usage entry, indented by two.
  help_commands=$(sed -n 's/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p' <<<"$help" | LC_ALL=C sort -u | paste -sd " ")
  completed_commands=$(offered "lumo-update-cli ")
  [ "$help_commands" = "$completed_commands" ] ||
    fail "the help names the commands '$help_commands', the completion offers '$completed_commands'"
  for command in $completed_commands; do
    for option in $(offered "lumo-update-cli $command -"); do
      grep -qE -- "(^|[[ ,])$option([] ,=]|$)" <<<"$help" ||
        fail "the completion offers '$command $option', which the help does not name"
    done
  done
  [ "$failures" -ne 0 ] || echo "ok: the help's commands ($help_commands) and every option offered are the program's"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "bash completion: ${#cases[@]} command lines completed as expected"
