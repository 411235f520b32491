# tornix-sim's HY drive against a client that was not written here: LinuxCNC's own hy_vfd
# reads the drive's set-up at its start, then runs the spindle forward, reverse and stop, and
# reads the speed and the control status back.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin hy-vfd

command -v hy_vfd >/dev/null || fail "hy_vfd (linuxcnc-uspace) is not installed"
config=$(make_config hy.ini)
sim_start "$config" --protocol hy --accel 30000
VFD=${COMP}vfd
# Cleaned up as tornix would be, should the test fail half-way.
LOADED=$VFD
halcmd loadusr -Wn "$VFD" hy_vfd -n "$VFD" -d "$LINK" -r 19200 -p none -t 1 \
    >"$T/vfd.out" 2>"$T/vfd.err" || fail "hy_vfd did not start"
vget()
{
    halcmd getp "$VFD.$1"
}
vfd_is()
{
    [ "$(vget "$1")" = "$2" ]
}
# The speed read back, within the 0.1 % that hy_vfd's own arithmetic of the frequency costs
# (it sends 14998 for 9000 rpm).
fb_is()
{
    awk -v fb="$(vget spindle-speed-fb)" -v want="$1" 'BEGIN { d = fb - want; t = want / 1000 + 1; exit !(d <= t && d >= -t) }'
}

# Enabled, it reads the drive's set-up: PD005 and PD011 in Hz, PD143.
halcmd setp "$VFD.enable" TRUE
wait_until 10 vfd_is max-freq 400 || fail "hy_vfd's max-freq is $(vget max-freq), never 400"
expect_eq "hy_vfd's freq-lower-limit" 120 "$(vget freq-lower-limit)"
expect_eq "hy_vfd's motor-poles" 2 "$(vget motor-poles)"

# Each row: run pin | rpm | the sim's line | rpm read back | CNST-running-rf.
while IFS='|' read -r -u 3 pin rpm line fb reverse; do
    halcmd setp "$VFD.spindle-forward" FALSE
    halcmd setp "$VFD.spindle-reverse" FALSE
    halcmd setp "$VFD.speed-command" "$rpm"
    if [ "$pin" = none ]; then
        halcmd setp "$VFD.spindle-on" FALSE
    else
        halcmd setp "$VFD.$pin" TRUE
        halcmd setp "$VFD.spindle-on" TRUE
    fi
    wait_sim_log "^$line\$"
    wait_until 10 fb_is "$fb" || fail "hy_vfd reads $(vget spindle-speed-fb) rpm, never $fb"
    wait_until 5 vfd_is CNST-running-rf "$reverse" || fail "CNST-running-rf never $reverse"
    wait_until 5 vfd_is hycomm-ok TRUE || fail "hycomm-ok is $(vget hycomm-ok)"
done 3<<'ROWS'
spindle-forward|12000|run forward|12000|FALSE
spindle-reverse|9000|run reverse|9000|TRUE
none|9000|run stop|0|FALSE
ROWS
halcmd unload "$VFD"
LOADED=
wait_until 10 eval '! comp_loaded "$VFD"' || fail "hy_vfd did not end after unload"
sim_stop
