# The generated postgui file in a real HAL for pin names with every printable character that the
# loader accepts, first and last: halcmd reads each of its lines as the one command it is (a
# name that ended in a backslash once joined its line to the next), and every net is made.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin postgui-names

# The panel's pins, as PyVCP would make them, by a component of the HAL's own Python module.
PANEL_PID=
panel_pins_gone()
{
    pid_gone "$PANEL_PID"
}
panel_pins_ready()
{
    panel_pins_gone && fail "the panel's pins ended at start: $(cat "$T/panel.log")"
    halcmd show comp pyvcp | awk '$3 == "pyvcp" && $5 == "ready" { ok = 1 } END { exit !ok }'
}
stop_panel_pins()
{
    [ -n "$PANEL_PID" ] || return 0
    kill -TERM "$PANEL_PID"
    wait_until 5 panel_pins_gone || fail "the panel's pins did not end on SIGTERM"
    PANEL_PID=
}
trap 'status=$?; [ -z "$PANEL_PID" ] || kill -TERM "$PANEL_PID"; (exit $status); cleanup' EXIT

config=$(make_config register.ini Control.FaultResetValue)
# probe NAME VALUE: whether the loader takes PinName=VALUE without a word and lists it as NAME.
probe()
{
    { cat "$config"; printf '[probe]\nAddress=1\nPinType=float\nPinName=%s\n' "$2"; } >"$T/probe.ini"
    "$TORNIX" --check "$T/probe.ini" >"$T/probe.out" 2>"$T/probe.err" && [ ! -s "$T/probe.err" ] &&
        [ "$(grep '^PinName' "$T/probe.out" | tail -n 1)" = "PinName"$'\t\t\t'": $1" ]
}

# The drive's device is there for the check (it warns of one that is not), not the drive.
: >"$LINK"
names=()
for code in $(seq 33 126); do
    c=$(printf "\\$(printf %03o "$code")")
    pair=("p$c")
    [ "$c" = p ] || pair+=("${c}p")
    # As written, or quoted: a quote keeps a ';' or a ',' in the value.
    for name in "${pair[@]}"; do
        for value in "$name" "\"$name\""; do
            probe "$name" "$value" || continue
            names+=("$name")
            printf '[n%d-%d]\nAddress=0x%04X\nPinType=float\nPinName=%s\n' "$code" \
                ${#names[@]} ${#names[@]} "$value" >>"$config"
            break
        done
    done
done
rm -f "$LINK"
# The loader's rule, as its tests give it: printable ASCII but for # " ' $ [ ] and \: 87
# characters, first and last, and "pp" once.
expect_eq "names taken" 173 "${#names[@]}"

"$TORNIX" -P "$config" >"$T/postgui.hal" 2>"$T/postgui.err" || fail "tornix -P failed"
expect_eq "tornix -P standard error" "" "$(cat "$T/postgui.err")"

{
    printf '%s float\n' rpm-out
    printf '%s bit\n' at-speed is-connected
    printf '%s s32\n' error-count last-error
    awk '$1 == "net" && $2 ~ /^pyvcp-/ && $3 ~ /\.parameters\./ { sub(/^pyvcp\./, "", $5); print $5 }' \
        "$T/postgui.hal" | while read -r pin; do
        case $pin in
        fault-code) echo "$pin u32" ;;
        torque) echo "$pin s32" ;;
        ready | alarm) echo "$pin bit" ;;
        *) echo "$pin float" ;;
        esac
    done
} >"$T/panel-pins"
/usr/bin/python3 - "$T/panel-pins" >"$T/panel.log" 2>&1 </dev/null <<'PY' &
import signal, sys
import hal
types = {"bit": hal.HAL_BIT, "float": hal.HAL_FLOAT, "s32": hal.HAL_S32, "u32": hal.HAL_U32}
panel = hal.component("pyvcp")
for line in open(sys.argv[1]):
    name, kind = line.split()
    panel.newpin(name, types[kind], hal.HAL_IN)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
panel.ready()
try:
    while True:
        signal.pause()
finally:
    panel.exit()
PY
PANEL_PID=$!
wait_until 10 panel_pins_ready || fail "the panel's pins never became ready: $(cat "$T/panel.log")"

sim_start "$config"
tornix_start "$config"
halcmd -f "$T/postgui.hal" >"$T/halcmd.out" 2>&1 || fail "halcmd -f failed: $(cat "$T/halcmd.out")"

# Every signal of the file with the pins it names, as the HAL holds them: "signal pin" lines.
awk '$1 == "net" { for (i = 3; i <= NF; i++) if ($i != "=>" && $i != "<=") print $2, $i }' \
    "$T/postgui.hal" | sort >"$T/nets.expected"
# halcmd -s gives a signal on one line: type, value, name, then an arrow and a pin for each pin.
halcmd -s show sig | awk '$1 ~ /^(bit|float|s32|u32)$/ { for (i = 5; i <= NF; i += 2) print $3, $i }' |
    sort >"$T/nets.all"
grep -Fxf "$T/nets.expected" "$T/nets.all" >"$T/nets.made"
expect_file "$T/nets.expected" "$T/nets.made"
expect_eq "user nets" "$((${#names[@]} + 5))" \
    "$(grep -c '^net pyvcp-.* [^ ]*\.parameters\.' "$T/postgui.hal")"

tornix_stop
expect_orderly_stop
stop_panel_pins
sim_stop
