# tornix-sim playing each drive model against the drive's own LinuxCNC driver, a client that
# was not written here: gs2_vfd, wj200_vfd, vfdb_vfd (Delta), hy_gt_vfd and vfs11_vfd (Toshiba)
# run the spindle forward, reverse and stop on tornix-sim --strict --model PROFILE, playing the
# profile's file; the spindle follows, the driver reads the speed and the drive's status back
# into its pins, and no request of it gets an exception.
#
# mitsub_vfd has no row: it speaks Mitsubishi's computer-link protocol (ASCII frames after an
# ENQ byte, 8N2), not Modbus RTU, so it cannot talk to a Modbus drive at all.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin peers

PROFILES=$E2E_DIR/../../configs/drives

# The example spindle of the profiles: 24000 rpm at 400 Hz, 60 rpm a hertz.
# peer_start PEER: the driver on $LINK at the profile's line settings, named $VFD, its pins
# $PINS.NAME, made to take rpm as the profiles' spindle does.
peer_start()
{
    VFD=${COMP}$1
    PINS=$VFD
    case $1 in
    gs2)
        halcmd loadusr -Wn "$VFD" gs2_vfd -n "$VFD" -d "$LINK" -r 9600 -p none -s 2 -t 1 \
            >"$T/vfd.out" 2>"$T/vfd.err" || fail "gs2_vfd did not start"
        # It sets its nameplate parameters once the drive has taken its set-up writes, and
        # holds nameplate-RPM to 1800 at most: 60 rpm a hertz is 30 Hz at 1800 rpm.
        wait_until 10 vfd_is initialized TRUE || fail "gs2_vfd never initialized"
        halcmd setp "$VFD.nameplate-HZ" 30
        halcmd setp "$VFD.nameplate-RPM" 1800
        # It writes the run register when spindle-on changes after its first own write of it:
        # a command before that would never reach the drive.
        wait_sim_log '^write register 0x091B = '
        ;;
    wj200)
        # One drive, named by the program; it polls nothing until it has a slave address.
        VFD=wj200_vfd
        PINS=wj200-vfd.0
        halcmd loadusr -Wn "$VFD" wj200_vfd --device "$LINK" --baud 9600 --parity n \
            >"$T/vfd.out" 2>"$T/vfd.err" || fail "wj200_vfd did not start"
        halcmd setp "$PINS.mbslaveaddr" 1
        ;;
    vfdb | vfs11)
        local section=VFD-B program=vfdb_vfd hz=400 rpm=24000
        if [ "$1" = vfs11 ]; then
            # vfs11_vfd keeps nameplate-RPM at 1410 whatever it is given: its hertz per rpm
            # come from nameplate-HZ alone, 1410 / 60.
            section=VFS11 program=vfs11_vfd hz=23.5 rpm=1410
        fi
        printf '[%s]\nTYPE=rtu\nDEVICE=%s\nBAUD=19200\nBITS=8\nPARITY=Even\nSTOPBITS=1\nTARGET=1\nMOTOR_HZ=%s\nMOTOR_RPM=%s\n' \
            "$section" "$LINK" "$hz" "$rpm" >"$T/vfd.ini"
        halcmd loadusr -Wn "$VFD" "$program" -n "$VFD" -S "$section" -I "$T/vfd.ini" \
            >"$T/vfd.out" 2>"$T/vfd.err" || fail "$program did not start"
        halcmd setp "$VFD.nameplate-HZ" "$hz"
        halcmd setp "$VFD.nameplate-RPM" "$rpm"
        halcmd setp "$VFD.rpm-limit" 24000
        ;;
    hygt)
        # One drive, named by the program.
        VFD=hy_gt_vfd
        PINS=$VFD
        halcmd loadusr -Wn "$VFD" hy_gt_vfd -d "$LINK" -r 38400 -p none -t 1 -S 24000 -F 400 \
            -f 100 >"$T/vfd.out" 2>"$T/vfd.err" || fail "hy_gt_vfd did not start"
        ;;
    esac
    # Cleaned up as tornix would be, should the test fail half-way.
    LOADED=$VFD
    # hy_gt_vfd has no enable pin.
    [ "$1" = hygt ] || halcmd setp "$PINS.enable" TRUE
}

vset()
{
    halcmd setp "$PINS.$1" "$2" || fail "setp $PINS.$1 $2"
}

vget()
{
    halcmd getp "$PINS.$1"
}

vfd_is()
{
    [ "$(vget "$1")" = "$2" ]
}

# pin_near PIN VALUE: within 0.5 % and 0.05 of VALUE (the drivers turn rpm into hertz and back
# in floating point).
pin_near()
{
    awk -v got="$(vget "$1")" -v want="$2" 'BEGIN { d = got - want; t = (want < 0 ? -want : want) / 200 + 0.05
        exit !(got != "" && d <= t && d >= -t) }'
}

# peer_command PEER forward|reverse|stop RPM: the driver's pins for that command. A stop
# only switches the spindle off, as a machine does: the speed and the direction stay.
peer_command()
{
    local peer=$1 command=$2 rpm=$3 on=spindle-on
    [ "$peer" != wj200 ] || on=run
    if [ "$command" = stop ]; then
        vset "$on" FALSE
        return
    fi
    case $peer in
    gs2 | vfs11)
        vset speed-command "$rpm"
        vset spindle-fwd "$([ "$command" = forward ] && echo TRUE || echo FALSE)"
        vset spindle-rev "$([ "$command" = reverse ] && echo TRUE || echo FALSE)"
        ;;
    wj200)
        # In hertz.
        vset commanded-frequency "$((rpm / 60))"
        vset reverse "$([ "$command" = reverse ] && echo TRUE || echo FALSE)"
        ;;
    vfdb)
        # The sign of the speed is the direction.
        vset speed-command "$([ "$command" = reverse ] && echo "-$rpm" || echo "$rpm")"
        ;;
    hygt)
        # It runs forward only.
        vset speed-cmd "$rpm"
        ;;
    esac
    vset "$on" TRUE
}

# The driver's own count of failed requests.
peer_errors()
{
    case $1 in
    gs2) halcmd getp "$VFD.error-count" ;;
    # wj200_vfd keeps no count: the sim's exceptions are its check.
    wj200) echo 0 ;;
    vfdb | vfs11) vget error-count ;;
    hygt) echo $(($(vget modbus-errors))) ;;
    esac
}

peer_stop()
{
    halcmd unload "$VFD"
    LOADED=
    wait_until 10 eval '! comp_loaded "$VFD"' || fail "$VFD did not end after unload"
    # What it wrote on its way out left the spindle stopped.
    expect_eq "the sim's last run line after $VFD ended" "run stop" \
        "$(grep -E '^run ' "$SIM_LOG" | tail -n 1)"
    ! grep -E '^exception ' "$SIM_LOG" >&2 || fail "$VFD's requests got exceptions"
    sim_stop
}

for program in gs2_vfd wj200_vfd vfdb_vfd hy_gt_vfd vfs11_vfd; do
    command -v "$program" >/dev/null || fail "$program (linuxcnc-uspace) is not installed"
done

# Each row: peer | model, the profile it plays | command | rpm | the sim's speed | the pins
# that the driver then shows (PIN=VALUE, numbers within 0.5 %).
#   gs2_vfd: motor-RPM from 2107H, frequency-out from 2103H, status-2 is 2101H.
#   wj200_vfd: the status coils (running 000Fh, FA1 at speed 0014h), no speed pin.
#   vfdb_vfd: motor-RPM from 210CH, frequency-out from 2103H, status is 2101H (bits 1-0 run,
#     4-3 direction, 8 and 10 from the line); its at-speed holds only forward.
#   hy_gt_vfd: speed-fb from 3005H, freq-fb from 3000H; no reverse.
#   vfs11_vfd: frequency-out from FD00, status is FD01 (bit 10 running,
#     bit 9 reverse).
previous=
while IFS='|' read -r -u 3 peer model command rpm speed pins; do
    if [ "$peer" != "$previous" ]; then
        [ -z "$previous" ] || peer_stop
        previous=$peer
        sim_start "$PROFILES/$model.ini" --strict --model "$model" --accel 30000
        peer_start "$peer"
    fi
    peer_command "$peer" "$command" "$rpm"
    wait_sim_log "^run $command\$"
    wait_sim_log "^speed reached $speed rpm\$"
    for pin in $pins; do
        name=${pin%%=*} value=${pin#*=}
        case $value in
        TRUE | FALSE) wait_until 10 vfd_is "$name" "$value" ;;
        *) wait_until 10 pin_near "$name" "$value" ;;
        esac || fail "$peer $command: $PINS.$name is $(vget "$name"), never $value"
    done
    expect_eq "$peer's failed requests after $command" 0 "$(peer_errors "$peer")"
done 3<<'ROWS'
gs2|automationdirect-gs2|forward|12000|12000|motor-RPM=12000 frequency-out=200 at-speed=TRUE status-2=3
gs2|automationdirect-gs2|reverse|9000|-9000|motor-RPM=9000 frequency-out=150 at-speed=TRUE status-2=27
gs2|automationdirect-gs2|stop|9000|0|motor-RPM=0 frequency-out=0 is-stopped=TRUE status-2=0
wj200|hitachi-wj200|forward|12000|12000|is-running=TRUE is-at-speed=TRUE is-ready=TRUE
wj200|hitachi-wj200|reverse|9000|-9000|is-running=TRUE is-at-speed=TRUE
wj200|hitachi-wj200|stop|9000|0|is-running=FALSE is-at-speed=FALSE
vfdb|delta-vfd|forward|12000|12000|motor-RPM=12000 frequency-out=200 at-speed=TRUE status=1283 modbus-ok=TRUE
vfdb|delta-vfd|reverse|9000|-9000|motor-RPM=9000 frequency-out=150 status=1307
vfdb|delta-vfd|stop|9000|0|motor-RPM=0 frequency-out=0 is-stopped=TRUE status=1304
hygt|huanyang-gt|forward|12000|12000|speed-fb=12000 freq-fb=200 at-speed=TRUE
hygt|huanyang-gt|stop|12000|0|speed-fb=0 freq-fb=0
vfs11|toshiba-vf-s11|forward|12000|12000|frequency-out=200 at-speed=TRUE status=1024 modbus-ok=TRUE
vfs11|toshiba-vf-s11|reverse|9000|-9000|frequency-out=150 at-speed=TRUE status=1536
vfs11|toshiba-vf-s11|stop|9000|0|frequency-out=0 is-stopped=TRUE status=0
ROWS
peer_stop
