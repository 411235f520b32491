# Shared functions of the panel tests: a display of their own, the real PyVCP, and a real-time
# HAL with the servo thread. Source lib.sh first, call e2e_begin, then panel_begin.
#   xvfb_start                    Xvfb on a free display, $DISPLAY set
#   pyvcp_start NAME PANEL        pyvcp -c NAME, ready when this returns
#   pyvcp_stop                    its window closed as a window manager would; it must end
#   panel_texts / panel_click TEXT  what the panel shows / a real mouse click on a button
#   filter_panel_pins             halcmd show pin NAME. made comparable
#   gen_config FIXTURE [NAME]     $T/NAME from tests/fixtures/gen/FIXTURE, @COMP@ and @DEVICE@
#   rt_start / rt_stop            the servo thread in a real-time HAL, and its whole teardown
#   rt_run HALCMD-ARGS...         halcmd with the real-time environment
#   postgui_run FILE              halcmd -f FILE in the real-time HAL; its signals are deleted
#                                 again by postgui_undo or at exit
#   filter_postgui_sigs           halcmd show sig cut down to those signals, without values
# Whatever is still up at exit is closed, unloaded or stopped by pid, before lib.sh's cleanup.

PANEL_X=("/usr/bin/python3" "$E2E_DIR/../../scripts/pyvcp-window")
XVFB_PID=
PV_PID=
PV_NAME=
RT_LOADED=()
RT_APP_PID=
PG_SIGNALS=()


panel_begin()
{
    trap 'panel_status=$?; panel_cleanup; (exit $panel_status); cleanup' EXIT
}

panel_cleanup()
{
    if [ -n "$PV_PID" ] && pid_alive "$PV_PID"; then
        "${PANEL_X[@]}" close "$PV_NAME" 2>/dev/null
        wait_until 5 pyvcp_gone || kill -KILL "$PV_PID"
    fi
    if [ -n "$PV_NAME" ] && comp_loaded "$PV_NAME"; then
        halcmd unload "$PV_NAME"
    fi
    postgui_undo
    rt_teardown
    [ -z "$XVFB_PID" ] || stop_pid "$XVFB_PID" 5
}

# Xvfb picks a free display itself and writes its number when it accepts clients.
xvfb_start()
{
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$T/display" >"$T/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until 10 test -s "$T/display" || fail "Xvfb did not start: $(cat "$T/xvfb.log")"
    export DISPLAY=:$(cat "$T/display")
}

pyvcp_gone()
{
    pid_gone "$PV_PID"
}

pyvcp_ready()
{
    pyvcp_gone && fail "pyvcp ended at start: $(cat "$T/$PV_NAME.pyvcp")"
    halcmd show comp "$PV_NAME" | awk -v c="$PV_NAME" '$3 == c && $5 == "ready" { ok = 1 }
        END { exit !ok }'
}

pyvcp_start()
{
    PV_NAME=$1
    comp_loaded "$PV_NAME" && fail "a component named $PV_NAME is already in the HAL"
    pyvcp -c "$1" "$2" >"$T/$1.pyvcp" 2>&1 </dev/null &
    PV_PID=$!
    wait_until 30 pyvcp_ready || fail "pyvcp $1 never became ready: $(cat "$T/$1.pyvcp")"
}

pyvcp_stop()
{
    "${PANEL_X[@]}" close "$PV_NAME" || fail "cannot close the window of $PV_NAME"
    wait_until 10 pyvcp_gone || fail "pyvcp $PV_NAME did not end when its window was closed"
    local status=0
    wait "$PV_PID" || status=$?
    PV_PID=
    expect_eq "pyvcp exit status" 0 "$status"
    ! comp_loaded "$PV_NAME" || fail "pyvcp left its component $PV_NAME behind"
}

panel_texts()
{
    "${PANEL_X[@]}" texts "$PV_NAME" || fail "cannot read the texts of $PV_NAME"
}

panel_click()
{
    local where
    where=$("${PANEL_X[@]}" where "$PV_NAME" "$1") || fail "no button '$1' on $PV_NAME"
    xdotool mousemove $where click 1 || fail "xdotool cannot click '$1'"
}

filter_panel_pins()
{
    sed -e 's/^ *[0-9][0-9]* /OWNER /' -e "s/ $PV_NAME\./ PANEL./"
}

# gen_config FIXTURE [NAME]: the fixture with this test's component name and device.
gen_config()
{
    local out=$T/${2:-$1}
    sed -e "s|@COMP@|$COMP|g" -e "s|@DEVICE@|$LINK|g" "$FIXTURES/gen/$1" >"$out"
    echo "$out"
}

# The real-time part, for a test that runs in a HAL of its own. rtapi_app runs as
# RTAPI_UID and binds its socket in the folder of RTAPI_FIFO_PATH, which must be that user's.
rt_env()
{
    RTAPI_UID=65534 RTAPI_FIFO_PATH=$RT_DIR/rtapi_fifo "$@"
}

rt_run()
{
    rt_env halcmd "$@"
}

# The rtapi_app of this test's HAL: the one in the same IPC namespace.
rt_app_pids()
{
    local pid
    for pid in $(pgrep -x rtapi_app); do
        [ "$(readlink "/proc/$pid/ns/ipc")" = "$(readlink /proc/$$/ns/ipc)" ] && echo "$pid"
    done
}

rt_start()
{
    [ -z "$(rt_app_pids)" ] || fail "an rtapi_app is already running: $(rt_app_pids)"
    RT_DIR=$(mktemp -d /tmp/tornix-rt-XXXXXX)
    chown 65534 "$RT_DIR"
    rt_run loadrt threads name1=servo-thread period1=1000000 ||
        fail "loadrt threads failed"
    RT_LOADED=(threads)
    RT_APP_PID=$(rt_app_pids)
    [ -n "$RT_APP_PID" ] || fail "loadrt threads left no rtapi_app running"
}

# rt_teardown: the oneshot of the postgui file and the threads, by name; rtapi_app ends by
# itself once its last module is gone.
rt_teardown()
{
    [ -n "${RT_DIR:-}" ] || return 0
    if [ ${#RT_LOADED[@]} -gt 0 ]; then
        rt_run stop
        comp_loaded oneshot && rt_run unload oneshot
        rt_run unload threads
        RT_LOADED=()
    fi
    if [ -n "$RT_APP_PID" ]; then
        wait_until 10 pid_gone "$RT_APP_PID" || kill -KILL "$RT_APP_PID"
        RT_APP_PID=
    fi
    rm -rf "$RT_DIR"
    RT_DIR=
}

rt_stop()
{
    rt_teardown
    [ -z "$(rt_app_pids)" ] || fail "rtapi_app still runs after the teardown"
}

sig_exists()
{
    halcmd -s show sig "$1" | awk -v s="$1" '$3 == s { ok = 1 } END { exit !ok }'
}

postgui_run()
{
    PG_SIGNALS=($(awk '$1 == "net" { print $2 }' "$1"))
    local s
    for s in "${PG_SIGNALS[@]}"; do
        sig_exists "$s" && fail "a signal named $s is already in the HAL"
    done
    rt_run -f "$1" || fail "halcmd -f $1 failed"
}

postgui_undo()
{
    local s
    for s in "${PG_SIGNALS[@]}"; do
        sig_exists "$s" && halcmd delsig "$s"
    done
    PG_SIGNALS=()
}

# One line per signal, "<type> <name>", with its pins indented below it; the component names
# of the panel and of tornix replaced.
filter_postgui_sigs()
{
    awk -v list="${PG_SIGNALS[*]}" '
        BEGIN { n = split(list, names, " "); for (i = 1; i <= n; i++) mine[names[i]] = 1 }
        NF == 3 && $1 ~ /^(bit|float|s32|u32)$/ { keep = ($3 in mine); if (keep) print $1, $3; next }
        NF == 2 && ($1 == "<==" || $1 == "==>" || $1 == "<=>") { if (keep) print "    " $1, $2; next }
        { keep = 0 }' | sed -e "s/ $COMP\./ COMP./"
}
