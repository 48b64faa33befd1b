#!/usr/bin/env bash
# Presses Tab in a real interactive bash, on a tmux pseudo-terminal, as a user would: each case
# types a command line, completes it, and takes the words that the completed line holds (the
# shell expands the line as it would on Enter). Port and file names are hostile: a name that
# the completion expanded, or inserted unquoted, would create a marker file.
#   interactive_test.sh COMPLETION_DIR BIN_DIR...
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# Each shell gets a tmux server on a socket of its own: a server told to exit can still be
# listening when the next one is asked for on the same socket, and the new session then fails
# with "server exited unexpectedly".
shells=0
socket="$work/tmux-0"
cleanup()
{
    local each
    for each in "$work"/tmux-*; do tmux -S "$each" kill-server 2>/dev/null; done
}
mkdir -p "$work/files/sub" "$work/markers"
markers=$work/markers

# Names that run a command when expanded: $(...), `...`, ${...:=$(...)}, and one that only
# quoting keeps whole.
hostile_ports=(
    "$work/dev/1\$(touch $markers/port1)"
    "$work/dev/2\`touch $markers/port2\`"
    "$work/dev/3\${x:=\$(touch $markers/port3)}"
    "$work/dev/4 a'b\"c\\d;e&f|g"
)
{
    printf '[ports]\n'
    for i in "${!hostile_ports[@]}"; do printf '%d=%s\n' $((i + 7)) "${hostile_ports[i]}"; done
} >"$XDG_CONFIG_HOME/vandrel/devices.ini"
# File names cannot hold "/": these leave their marker in the folder the shell works in.
hostile_file="\$(touch marker-file).hex"
hostile_brace="\${x:=\$(touch marker-brace)}.hex"
hostile_device="\`touch marker-device\`"
touch "$work/files/fw.hex" "$work/files/BOOT.HEX" "$work/files/Mixed.Hex" "$work/files/notes.txt" \
    "$work/files/$hostile_file" "$work/files/$hostile_brace" "$work/files/$hostile_device"

failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Ctrl+X Ctrl+L stores the words of the line (NUL after each), empties it and wakes the test;
# Ctrl+X * inserts every completion, as M-* does.
write_rc()
{
    cat >"$work/rc" <<EOF
$1
PS1='\$ '
cd "$work/files"
source "$completion_dir/vandrel-upload"
source "$completion_dir/vandrel-podsim"
_test_report()
{
    local words=()
    eval "words=(\$READLINE_LINE)"
    printf '%s\0' "\${words[@]}" >"$work/words"
    printf '%s' "\$READLINE_LINE" >"$work/line"
    shopt -p extglob nullglob failglob >"$work/options"
    READLINE_LINE=
    READLINE_POINT=0
    tmux -S "$socket" wait-for -S reported
}
bind -x '"\C-x\C-l": _test_report'
bind '"\C-x*": insert-completions'
bind 'set bell-style none'
tmux -S "$socket" wait-for -S ready
EOF
}

# shell OPTIONS... : a new interactive bash with these shell options set (shopt -s).
shell()
{
    tmux -S "$socket" kill-server 2>/dev/null
    shells=$((shells + 1))
    socket="$work/tmux-$shells"
    local options=""
    (($# > 0)) && options="shopt -s $*"
    write_rc "$options"
    tmux -S "$socket" -f /dev/null new-session -d -x 400 -y 50 \
        "env -u BASH_ENV bash --noprofile --rcfile '$work/rc' -i" || return 1
    timeout 20 tmux -S "$socket" wait-for ready || fail "the shell did not start"
    wanted_options=$(printf 'shopt -u extglob\nshopt -u nullglob\nshopt -u failglob\n')
    for option in "$@"; do wanted_options=${wanted_options/"shopt -u $option"/"shopt -s $option"}; done
}

# complete TEXT KEY... : types TEXT, presses the keys (tmux names), reports the line; the words
# it holds are in the array `words`.
complete_line()
{
    local text=$1
    shift
    rm -f "$work/words"
    tmux -S "$socket" send-keys -l -- "$text"
    tmux -S "$socket" send-keys "$@" C-x C-l
    if ! timeout 20 tmux -S "$socket" wait-for reported; then
        fail "no report for '$text'"
        words=()
        return
    fi
    mapfile -d '' words <"$work/words"
    [[ $(<"$work/options") == "$wanted_options" ]] ||
        fail "completing '$text' changed the shell options: $(<"$work/options")"
}
has()
{
    local word
    for word in "${words[@]:1}"; do [[ $word == "$1" ]] && return 0; done
    return 1
}
expect_words()
{
    local expected=("$@")
    [[ "${words[*]@Q}" == "${expected[*]@Q}" ]] || fail "expected ${expected[*]@Q}, got ${words[*]@Q}"
}

for options in "" "extglob" "nullglob failglob"; do
    # shellcheck disable=SC2086 # the options are words
    shell $options || {
        fail "no tmux session"
        break
    }
    context="(shell options: ${options:-none})"

    # A port whose name would run a command is completed as it stands.
    for port in "${hostile_ports[@]}"; do
        complete_line "vandrel-upload -p ${port:0:${#work}+6}" Tab
        expect_words vandrel-upload -p "$port"
    done
    complete_line "vandrel-upload -p COM" C-x '*'
    for number in 7 8 9 10; do has "COM$number" || fail "$context COM$number not offered: ${words[*]@Q}"; done

    # Firmware files in any case of their extension, and folders; other files are not offered.
    complete_line "vandrel-upload -p 7 " C-x '*'
    for file in fw.hex BOOT.HEX Mixed.Hex "$hostile_file" "$hostile_brace" sub/; do
        has "$file" || fail "$context $file not offered: ${words[*]@Q}"
    done
    has notes.txt && fail "$context notes.txt offered"
    complete_line "vandrel-upload -p 7 \\\$\\(" Tab
    expect_words vandrel-upload -p 7 "$hostile_file"
    complete_line "vandrel-upload -p 7 \\\$\\{" Tab
    expect_words vandrel-upload -p 7 "$hostile_brace"
    complete_line "vandrel-upload -p 7 s" Tab
    expect_words vandrel-upload -p 7 sub/
    complete_line "vandrel-upload --log note" Tab
    expect_words vandrel-upload --log notes.txt

    # The simulator's devices and its own words.
    complete_line "vandrel-podsim --device $work/files/\\\`" Tab
    expect_words vandrel-podsim --device "$work/files/$hostile_device"
    complete_line "vandrel-podsim --mode wh" Tab
    expect_words vandrel-podsim --mode whole-line
    complete_line "vandrel-podsim --fail burn-st" Tab
    expect_words vandrel-podsim --fail burn-stall
done

if compgen -G "$markers/*" >/dev/null || compgen -G "$work/files/marker-*" >/dev/null; then
    fail "completion ran a command: $(ls "$markers" "$work/files")"
fi
if ((failures > 0)); then
    echo "$failures interactive completion case(s) failed"
    exit 1
fi
echo "all interactive completion cases passed"
