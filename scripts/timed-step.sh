# timed_step <name> <command>...: runs the command and prints "step <name>: <seconds> s" after it,
# on standard error so that a command whose output is thrown away still shows its time (sourced
# by scripts/test.sh and .ci/run). A failing command stops the script as before.
timed_step() {
    local name=$1 began
    shift
    began=$(date +%s)
    "$@"
    echo "step ${name}: $(( $(date +%s) - began )) s" >&2
}
