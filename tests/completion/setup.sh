# What both completion tests start from (sourced): the programs of the build first on PATH, a
# work folder of the test's own that is removed at exit (after `cleanup`, when the test defines
# one), and its own configuration folder for devices.ini.
#   source setup.sh COMPLETION_DIR BIN_DIR...
set -uo pipefail
completion_dir=$1
shift
for dir in "$@"; do PATH="$dir:$PATH"; done
export PATH

work=$(mktemp -d)
trap 'declare -F cleanup >/dev/null && cleanup; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/vandrel"
