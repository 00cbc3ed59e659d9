# shellcheck shell=bash
# strict.sh for scripts of long, logged steps: the first command that fails ends the script with
# one line naming the step it had reached, the file, the line, the command and its exit status,
# on the stderr the script started with (so also from inside a step whose output goes to a log,
# whose last lines come first).
#
#   steps_name=NAME; source scripts/steps.sh
#   step "building Qt"            names the step that follows, and says it on stderr
#   step_log "$log"               the step's output goes to this log
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"
: "${steps_name:?}"

current_step="starting"
current_log=""
# The report's way out while a step's stderr goes to its log.
exec {steps_stderr}>&2

step() {
    current_step=$*
    current_log=""
    printf '%s: %s\n' "$steps_name" "$*" >&2
}

step_log() { current_log=$1; }

step_failed() {
    local status=$1 file=$2 line=$3 command=$4
    # A subshell's failure is reported once, by the command of the script that ran it.
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    {
        if [ -n "$current_log" ] && [ -f "$current_log" ]; then
            tail -n 40 "$current_log"
        fi
        printf '%s: FAILED while %s: %s line %s: %s (exit %s)%s\n' "$steps_name" "$current_step" \
            "${file##*/}" "$line" "$command" "$status" "${current_log:+; log $current_log}"
    } >&"$steps_stderr"
}

# In place of strict.sh's report, which knows no steps.
trap 'step_failed $? "${BASH_SOURCE[0]}" "$LINENO" "$BASH_COMMAND"' ERR
