#!/usr/bin/env bash
# Runs the bash completions as bash would: each case sets the words of a command line, calls
# the completion function and compares what it offers. The programs are the build's, found
# first on PATH; ports come from a devices.ini of the test's own.
#   completion_test.sh COMPLETION_DIR BIN_DIR...
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
printf '[ports]\n7=%s/pod\n' "$work" >"$XDG_CONFIG_HOME/vandrel/devices.ini"
touch "$work/fw.hex" "$work/notes.txt" "$work/Bootstrap.ini"

failures=0
# complete COMMAND WORD... : the candidates for the last word, sorted, one per line.
offered()
{
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect_has()
{
    local what=$1
    shift
    if ! offered "$@" | grep -qxF -- "$what"; then
        echo "FAIL: '$*' does not offer '$what'; it offers: $(offered "$@" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
}
expect_not()
{
    local what=$1
    shift
    if offered "$@" | grep -qxF -- "$what"; then
        echo "FAIL: '$*' offers '$what'"
        failures=$((failures + 1))
    fi
}

source "$completion_dir/vandrel-upload"
function=_vandrel_upload
expect_has COM7 vandrel-upload -p ""
expect_has "$work/pod" vandrel-upload --port ""
expect_has 57600 vandrel-upload -b 57
expect_has --convert vandrel-upload --con
expect_has --retries vandrel-upload --re
expect_has --direction vandrel-upload --dir
expect_has suppress vandrel-upload --echo su
expect_has rts:invert vandrel-upload --direction rts
expect_has "$work/fw.hex" vandrel-upload -p 7 "$work/f"
expect_has "$work/Bootstrap.ini" vandrel-upload --bootstrap "$work/B"
expect_not "$work/notes.txt" vandrel-upload -p 7 "$work/n"
expect_has "$work/notes.txt" vandrel-upload --log "$work/n"

source "$completion_dir/vandrel-podsim"
function=_vandrel_podsim
expect_has whole-line vandrel-podsim --mode w
expect_has burn-stall vandrel-podsim --fail burn-
expect_has wrong-echo vandrel-podsim --fail wr
expect_has --split-echo vandrel-podsim --spl
expect_has --paced vandrel-podsim --pac
expect_has --listen vandrel-podsim --lis
expect_has --bus-echo vandrel-podsim --bus
expect_not --help-all vandrel-podsim --help

source "$completion_dir/vandrel"
function=_vandrel
expect_not "$work/fw.hex" vandrel "$work/f"

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
