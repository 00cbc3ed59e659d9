# shellcheck shell=bash
# Sourced first by the scripts here: a script stops at its first failing step and says which one
# (its line and command) on stderr, instead of ending without a word.
set -Eeuo pipefail

# failed_step STATUS LINE COMMAND: the report of the ERR trap below.
failed_step() {
    # A failure inside $(...) or a pipeline is reported once, by the script's own shell, as the
    # step that held it.
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    printf '%s: stopped: line %s failed with status %s: %s\n' "${0##*/}" "$2" "$1" "$3" >&2
}
trap 'failed_step "$?" "$LINENO" "$BASH_COMMAND"' ERR
