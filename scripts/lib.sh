# shellcheck shell=bash
# Waits, clocks and pids, shared by scripts/demo, scripts/panel-picture, bench/run and the
# end-to-end tests (tests/e2e/lib.sh). Sourced by bash; defines functions only.
#   now_ms                         the wall clock in milliseconds
#   ms_of SECONDS                  seconds, maybe with a fraction, in milliseconds
#   wait_until SECONDS COMMAND...  polls COMMAND until it succeeds; 1 after the deadline
#   pid_alive PID / pid_gone PID   whether the process still runs
#   stop_pid PID SECONDS           SIGTERM, and SIGKILL when it has not ended by then; 1 then
# WAIT_POLL is the pause between two polls (default 0.05 s); WAIT_CHECK, when set, names a
# command run before every poll, which may end the script (a Ctrl-C seen, say).

now_ms()
{
    local t=${EPOCHREALTIME/./}
    echo $((10#$t / 1000))
}

ms_of()
{
    awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'
}

wait_until()
{
    local deadline
    deadline=$(($(now_ms) + $(ms_of "$1")))
    shift
    until "$@"; do
        [ -z "${WAIT_CHECK:-}" ] || $WAIT_CHECK
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep "${WAIT_POLL:-0.05}"
    done
}

pid_alive()
{
    kill -0 "$1" 2>/dev/null
}

pid_gone()
{
    ! kill -0 "$1" 2>/dev/null
}

stop_pid()
{
    pid_alive "$1" || return 0
    kill -TERM "$1" 2>/dev/null
    wait_until "$2" pid_gone "$1" && return 0
    kill -KILL "$1" 2>/dev/null
    return 1
}
